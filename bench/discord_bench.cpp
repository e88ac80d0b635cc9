// Presence figure: 1,000,000 lines of a game's output (a game recorded) read from a file and handed to
// observe_game_line one by one, against `grep -F -c` of the same phrases on the same file. Prints the figures
// and the target (at most 3x grep's time); judges none.
// Usage: bench_discord [--lines N] [--runs N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness/bench_harness.hpp"
#include "services/discord_rpc/presence.hpp"
#include "util/fs.hpp"

namespace {

using namespace tolvar;
using bench::seconds_since;

// The phrases the presence rules look for.
const char* kPhrases[] = {"[CHAT] ",
                          "Starting integrated minecraft server",
                          "Stopping singleplayer server as player logged out",
                          "Sound engine started",
                          "Connecting to ",
                          "has made the advancement [",
                          "has completed the challenge [",
                          "has reached the goal ["};

// A game's output: mostly loading, world and warning lines, some chat, and now and then a line that moves
// the state (every 10,000 lines).
std::string game_output(int lines) {
  std::mt19937 random(7);
  const char* ordinary[] = {
      "[Render thread/INFO]: Loaded 1284 recipes",
      "[Worker-Main-3/WARN]: Missing texture: minecraft:block/example_block_top for model example:block",
      "[Server thread/INFO]: Preparing spawn area: 47%",
      "[Render thread/INFO]: Reloading ResourceManager: vanilla, fabric, example-mod-1.20.1",
      "[Server thread/WARN]: Can't keep up! Is the server overloaded? Running 2042ms or 40 ticks behind",
      "[Render thread/INFO]: Created: 1024x1024x4 minecraft:textures/atlas/blocks.png-atlas",
      "[Server thread/INFO]: Steve lost connection: Disconnected",
      "[Render thread/INFO]: [CHAT] <Alex> anyone up for the nether later?",
      "[IO-Worker-12/INFO]: Saving chunks for level 'ServerLevel[world]'/minecraft:overworld",
  };
  const char* moving[] = {
      "[Render thread/INFO]: Sound engine started",
      "[Server thread/INFO]: Starting integrated minecraft server version 1.20.1",
      "[Render thread/INFO]: [CHAT] Steve has made the advancement [Stone Age]",
      "[Server thread/INFO]: Stopping singleplayer server as player logged out",
      "[Render thread/INFO]: Connecting to 192.168.1.5, 25565",
  };
  std::string out;
  out.reserve(static_cast<std::size_t>(lines) * 90);
  for (int i = 0; i < lines; ++i) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", (i / 3600) % 24, (i / 60) % 60, i % 60);
    out += stamp;
    out += i % 10000 == 5000 ? moving[(i / 10000) % 5] : ordinary[random() % 9];
    out += '\n';
  }
  return out;
}

// Reads the file in 64 KiB blocks and hands every line to the presence, as the game's output reader does.
double observe_file(discord_rpc::Presence& presence, const std::filesystem::path& file, std::size_t& lines) {
  const auto start = bench::Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::exit(2);
  lines = 0;
  const std::string instance_id = "bench";
  auto observe = [&](std::string_view line) {
    presence.observe_game_line(instance_id, line);
    ++lines;
  };
  std::string carry;
  char block[1 << 16];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) {
    std::string_view rest(block, static_cast<std::size_t>(n));
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      if (carry.empty()) {
        observe(rest.substr(0, end));
      } else {
        carry.append(rest.substr(0, end));
        observe(carry);
        carry.clear();
      }
      rest.remove_prefix(end + 1);
    }
    carry.append(rest);
  }
  ::close(fd);
  if (!carry.empty()) observe(carry);
  return seconds_since(start);
}

double grep_file(const std::filesystem::path& file) {
  std::string cmd = "grep -F -c";
  for (const char* p : kPhrases) cmd += std::string(" -e '") + p + "'";
  // Its count into a file: with its output at /dev/null GNU grep stops at the first match.
  cmd += " '" + file.string() + "' > '" + file.string() + ".count'";
  return bench::run_timed(cmd);
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = bench::int_flag(argc, argv, "--lines", 1000000);
  const int runs = bench::int_flag(argc, argv, "--runs", 5);
  const bench::ScratchDir scratch("bench_discord.");
  const auto& dir = scratch.path();
  const auto file = dir / "game-output.log";
  const std::string output = game_output(lines);
  const std::size_t bytes = output.size();
  fs::write_atomic(file, output);

  // Presence stays off, so the rare changes end their rebuild at the settings check.
  auto presence = discord_rpc::Presence::create(
      {.settings = settings::SettingsStore(dir / "settings.json", settings::LauncherSettings{})});
  {
    std::lock_guard lock(presence->state().current_activity->mutex);
    presence->state().current_activity->activity =
        discord_rpc::GameActivity{.instance_id = "bench", .instance_name = "Bench", .player_name = "Steve"};
  }

  std::size_t observed = 0;
  const auto times = bench::median_rounds(
      runs,
      {{"observe_game_line", [&](int) { return observe_file(*presence, file, observed); }},
       {"grep -F -c", [&](int) { return grep_file(file); }}},
      true);
  const double ours = times[0].median(), grep = times[1].median();
  presence->stop();

  const double ratio = ours / grep;
  std::printf("%zu lines (%.1f MB), medians of %d alternating rounds\n", observed,
              static_cast<double>(bytes) / 1e6, runs);
  std::printf("observe_game_line: %.3f s (%.0f lines/s)\n", ours, observed / ours);
  std::printf("grep -F -c:        %.3f s\n", grep);
  std::printf("ratio:             %.2fx (target at most 3x)\n", ratio);
  return 0;
}
