// A game printing long lines through the real tolvar-devhost: the stand-in game (machine Java 17) prints
// --lines lines of --line-bytes bytes (2,000 of 1 MiB) while one event stream, asked for as the pages ask
// (batch=1), is never read and another reads everything. Against it, the same game run by hand with its
// output read through a pipe by wc -l; alternating rounds (--rounds, 3), medians. Reported: the time from
// the launch to the exit event on the stream that reads everything, the devhost's peak resident size
// (VmHWM of /proc/<pid>/status, get_instance_log answered in every round) against the 300 MB goal, its
// resident size once the games have ended, and the get_instance_log answer, checked every round to be the
// newest lines as kept. Judges no figure; exits 1 when a side failed.
// Usage: bench_output_flood [--lines N] [--line-bytes N] [--rounds N]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
#include "services/launch/game_session.hpp"
#include "services/launch/running_games.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_mojang.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;
constexpr long kGoalMb = 300;
constexpr const char* kJava17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// A release whose client is the stand-in game and whose one library is the class it calls.
Json version_file() {
  return Json::parse(R"({
    "id": "1.20.6", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "flood-index", "sha1": "", "size": 0, "url": "x"}, "assets": "flood-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {"jvm": ["-cp", "${classpath}"], "game": ["--username", "${auth_player_name}"]},
    "libraries": [{"name": "org.tolvar:greeting:1.0", "downloads": {"artifact": {
      "path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}]
  })");
}

double mb(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// Reads a devhost's event stream to its end without keeping it: counts the game lines and the exits, and
// wakes waiters at each exit. The stream ends with the devhost, which must go first.
class EventStreamReader {
 public:
  EventStreamReader(int port, const std::string& token) {
    auto opened = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    thread_ = std::thread([this, port, token, opened, once] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(600, 0);
      client.Get(
          "/__tolvar/events?token=" + token,
          [&](const httplib::Response&) {
            std::call_once(*once, [&] { opened->set_value(); });
            return true;
          },
          [&](const char* data, std::size_t size) {
            take(std::string_view(data, size));
            return true;
          });
      std::call_once(*once, [&] { opened->set_value(); });
    });
    opened->get_future().wait_for(std::chrono::seconds(10));
  }
  ~EventStreamReader() { thread_.join(); }
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  std::size_t exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  std::size_t lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Whether `n` exits have arrived within `limit`.
  bool wait_for_exits(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return exits_ >= n; });
  }

 private:
  // Frames are "event: <name>\ndata: <json>\n\n"; only the part after the last whole frame is held.
  void take(std::string_view data) {
    pending_ += data;
    std::size_t at = 0;
    std::size_t exits = 0, lines = 0;
    for (std::size_t end; (end = pending_.find("\n\n", at)) != std::string::npos; at = end + 2) {
      const std::string_view frame(pending_.data() + at, end - at);
      if (frame.starts_with("event: launch://log\n")) ++lines;
      if (frame.starts_with("event: launch://exit\n")) ++exits;
    }
    pending_.erase(0, at);
    if (exits + lines == 0) return;
    std::lock_guard lock(mutex_);
    exits_ += exits;
    lines_ += lines;
    cv_.notify_all();
  }

  std::string pending_;  // the reading thread's own
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t exits_ = 0;
  std::size_t lines_ = 0;
  std::thread thread_;
};

// The text the devhost keeps of flood line `n`: the line as printed, or its beginning and the cut mark.
std::string kept_text(int n, int line_bytes) {
  std::string line = "flood line " + std::to_string(n) + " of the game's output";
  if (static_cast<int>(line.size()) < line_bytes) line.resize(static_cast<std::size_t>(line_bytes), 'x');
  if (line.size() <= launch::kMaxLineBytes) return line;
  const std::string mark = std::string(launch::kCutLineMark) + std::to_string(line.size()) + " bytes]";
  return line.substr(0, launch::kMaxLineBytes - mark.size()) + mark;
}

// The get_instance_log answer must end in the game's newest lines as kept: as many as fit the captured
// log's bounds, in order, each as kept_text; when every flood line fits, the game's opening lines may come
// before them.
void check_kept_lines(const Json& log, int lines, int line_bytes) {
  std::size_t fit = 0;
  for (std::size_t bytes = 0; fit < static_cast<std::size_t>(lines) && fit < launch::kCapturedLogLimit;
       ++fit) {
    bytes += kept_text(lines - static_cast<int>(fit), line_bytes).size();
    if (fit > 0 && bytes > launch::kCapturedLogBytes) break;
  }
  const bool all_fit = fit == static_cast<std::size_t>(lines);
  if (!log.is_array() || log.size() < fit || (!all_fit && log.size() != fit))
    throw bench::SideFailed("get_instance_log answered " + std::to_string(log.size()) + " lines, not " +
                            std::to_string(fit) + " flood lines");
  for (std::size_t i = 0; i < fit; ++i) {
    const int n = lines - static_cast<int>(fit) + 1 + static_cast<int>(i);
    const Json& kept = log[log.size() - fit + i];
    if (kept.value("stream", "") != "stdout" || kept.value("line", "") != kept_text(n, line_bytes))
      throw bench::SideFailed("kept line " + std::to_string(log.size() - fit + i + 1) +
                              " is not flood line " + std::to_string(n) + " as kept");
  }
}

int run(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--lines", "--line-bytes", "--rounds"}, {},
                     "bench_output_flood [--lines N] [--line-bytes N] [--rounds N]");
  const int lines = bench::int_flag(argc, argv, "--lines", 2000);
  const int line_bytes = bench::int_flag(argc, argv, "--line-bytes", 1 << 20);
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 3));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto& game = test::stand_in_game();
  if (!game || !std::filesystem::exists(kJava17)) {
    std::printf("skipped: needs a JDK to build the stand-in game and %s\n", kJava17);
    return 0;
  }
  test::FakeMojang fake;
  fake.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.add_version(version_file());
  fake.publish_manifest();

  const bench::ScratchDir home("tolvar-output-flood-");
  // Made after the devhost, gone after it: the stream ends when the devhost does.
  std::optional<EventStreamReader> stream;
  const Endpoints endpoints = fake.endpoints();
  test::DevhostProcess host(home.path(), Json{{"mojang_meta", endpoints.mojang_meta},
                                              {"mojang_resources", endpoints.mojang_resources}});
  if (!host.ready()) throw bench::SideFailed("the devhost did not start");
  test::UnreadEventStream stalled(host.port(), host.token());
  auto& reader = stream.emplace(host.port(), host.token());
  host.value("login_offline", {{"username", "Bench"}});
  Json instance =
      host.value("create_instance",
                 {{"request", {{"name", "Flood"}, {"minecraft_version", "1.20.6"}, {"loader", "vanilla"}}}});
  const std::string id = instance["id"];
  const std::string flood_flags = "-Dtolvar.mode=flood -Dtolvar.lines=" + std::to_string(lines) +
                                  " -Dtolvar.line_bytes=" + std::to_string(line_bytes);
  instance["java_args"] = flood_flags;
  host.value("update_instance", {{"instance", instance}});
  // Installing the version happens before the game starts; the flood's figures start from here.
  const long before_kib = bench::status_value("VmRSS:", host.pid());

  // Ours: the launch to the exit event on the stream that reads everything. The peer: the same game run
  // by hand with its output read through a pipe by wc -l.
  std::size_t launches = 0;
  Json log;
  const std::string counted = (home / "count").string();
  const std::string peer = std::string(kJava17) + " " + flood_flags + " -cp " +
                           bench::shell_quote(game->library_jar.string() + ":" + game->client_jar.string()) +
                           " Game 2>/dev/null | wc -l > " + bench::shell_quote(counted);
  const auto times = bench::median_rounds(
      rounds, {{"ours",
                [&](int) {
                  const auto began = bench::Clock::now();
                  const Json launched = host.invoke("launch_instance", {{"instanceId", id}});
                  if (launched["ok"] != true)
                    throw bench::SideFailed("launch_instance failed: " + launched.dump());
                  if (!reader.wait_for_exits(++launches, std::chrono::minutes(10)))
                    throw bench::SideFailed("the game did not end within 10 minutes");
                  const double took = bench::seconds_since(began);
                  log = host.value("get_instance_log", {{"instanceId", id}});
                  check_kept_lines(log, lines, line_bytes);
                  return took;
                }},
               {"java | wc -l", [&](int) {
                  const auto run = bench::run_program({"bash", "-c", "set -o pipefail; " + peer});
                  std::size_t count = 0;
                  std::ifstream(counted) >> count;
                  // The game's four opening lines, then the flood.
                  if (!run.ok || count != static_cast<std::size_t>(lines) + 4)
                    throw bench::SideFailed("java | wc -l counted " + std::to_string(count) + " lines, not " +
                                            std::to_string(lines + 4));
                  return run.wall;
                }}});
  const long after_kib = bench::status_value("VmRSS:", host.pid());
  const long peak_kib = bench::status_value("VmHWM:", host.pid());
  const std::size_t answer_bytes = json::dump_compact(log).size();

  std::printf("output flood: %d lines of %d bytes through the devhost, one event stream never read\n", lines,
              line_bytes);
  std::printf("  game ended after        %8.2f s (the game alone into wc -l %.2f s; medians of %d rounds)\n",
              times[0].median(), times[1].median(), rounds);
  std::printf("  game lines a round on the stream that reads everything: %zu (the %d and the game's own)\n",
              reader.lines() / launches, lines);
  std::printf("  resident before launch  %8.1f MB\n", mb(before_kib));
  std::printf("  resident after the game %8.1f MB\n", mb(after_kib));
  std::printf("  get_instance_log        %8.1f MB, %zu lines, the newest as kept: checked\n",
              static_cast<double>(answer_bytes) / (1 << 20), log.size());
  std::printf("  peak resident (VmHWM)   %8.1f MB, goal under %ld MB: %s\n", mb(peak_kib), kGoalMb,
              mb(peak_kib) < kGoalMb ? "ok" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
