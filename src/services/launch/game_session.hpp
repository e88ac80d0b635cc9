// Starting the game and following it: launch hooks, the output reader (standard output and standard error in
// the order the game wrote them) and the exit tracker. Called by the launch preparation on its task; the
// reader and the tracker run as detached jobs on the shared pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/launch/launch_arguments.hpp"
#include "services/launch/running_games.hpp"

namespace tolvar {
class ThreadPool;
}  // namespace tolvar

namespace tolvar::launch {

// The event that carries each line of a running game to the pages.
inline constexpr std::string_view kGameLogEvent = "launch://log";

// The most a game line takes, in bytes, in the captured log and in its event; a longer line keeps its
// beginning and ends in kCutLineMark.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;
// Follows the kept beginning of a cut line, with the line's whole length: "… [line cut: 1048576 bytes]".
inline constexpr std::string_view kCutLineMark = "\u2026 [line cut: ";

struct GameLine {
  std::string text;          // decoded; of a cut line only its first bytes
  std::uint64_t length = 0;  // the line's bytes as the game wrote them, line end excluded
  bool cut = false;          // bytes past the splitter's limit were not kept
};

// Splits a byte stream into lines: "\n" ends a line and one "\r" before it is dropped; bytes that are not
// UTF-8 become U+FFFD. finish() gives the last line without line end, unchanged. Of each line only the first
// `keep` bytes are held (a character split there is dropped whole), so a line without end costs no more.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t keep = kMaxLineBytes) : keep_(keep) {}
  std::vector<GameLine> feed(std::string_view bytes);
  std::optional<GameLine> finish();

 private:
  void take(std::string_view part);
  GameLine close(bool line_end);

  std::size_t keep_;
  std::string pending_;
  std::uint64_t length_ = 0;
  char last_ = 0;
};

// The text kept and sent for `line`: `masked` texts replaced by "********", then at most kMaxLineBytes bytes.
// A cut line loses a masked text's beginning left at its end and gets kCutLineMark.
std::string finish_line(GameLine line, const std::vector<std::string>& masked);

// Valid UTF-8 as is; each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

struct GameHooks {
  // Called by the tracker with the whole seconds played (only when more than zero).
  std::function<void(const std::string& instance_id, std::uint64_t seconds)> add_playtime;
  // Called by the output reader for every standard-output line before it is captured.
  std::function<void(const std::string& instance_id, const std::string& line)> on_stdout_line;
};

struct GameStart {
  LaunchCommand command;
  instance::MinecraftInstance instance;
  std::vector<std::string> hook_args;           // the arguments shown to hooks (access token masked)
  std::map<std::string, std::string> game_env;  // added to the game's environment (graphics preference)
  std::vector<std::string> masked_texts;        // replaced by "********" in the game's output (access token)
};

// `line` with every non-empty text of `masked` replaced by "********".
std::string mask_texts(std::string line, const std::vector<std::string>& masked);

// Runs the pre-launch hook, starts Java, records the game and starts its readers and tracker.
// Throws CommandError "Minecraft couldn't be started. ..." when Java cannot be started.
void start_game_process(const GameStart& start, std::shared_ptr<RunningGames> registry,
                        std::shared_ptr<EventSink> events, ThreadPool& pool, GameHooks hooks = {});

// Runs `command` through /bin/sh -c in the game folder with the INST_* variables in its environment and
// waits for it; never fails.
void run_launch_hook(const instance::MinecraftInstance& instance, const std::string& java,
                     const std::vector<std::string>& args, const std::string& command);

// SIGKILL to the game's process group after marking it stopped by the user. Throws CommandError.
void kill_running_game(RunningGames& registry, const std::string& instance_id);

}  // namespace tolvar::launch
