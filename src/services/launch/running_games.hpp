// The registry of games started in this run: running games, their last output lines, how each
// instance's last game ended and which games the user stopped. Held in the command context; every member has
// its own lock and no operation holds two at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json.hpp"

namespace tolvar {
class ChildProcess;
}  // namespace tolvar

namespace tolvar::launch {

// The captured log of an instance keeps its last 5000 lines, and of those no more than the newest that fit in
// 4 MiB (lines of at most kMaxLineBytes): at the usual few hundred bytes a line the count is what binds; a
// flood of long lines keeps the last 4 MiB, twice what the crash analysis reads of a game's latest.log.
inline constexpr std::size_t kCapturedLogLimit = 5000;
inline constexpr std::size_t kCapturedLogBytes = 4 * 1024 * 1024;

struct RunningGame {
  std::string instance_id;
  std::uint64_t started_at = 0;
  std::optional<std::uint32_t> pid{};
  std::shared_ptr<ChildProcess> process{};  // null only in tests
  std::vector<std::string> secrets{};       // the access token it was launched with; never answered
};

struct CapturedLogLine {
  std::string line;
  std::string stream;  // "stdout" or "stderr"
};

struct LastExit {
  std::optional<std::int32_t> code{};
  std::optional<std::uint32_t> pid{};
  std::uint64_t started_at = 0;
  bool crashed = false;
  std::vector<std::string> secrets{};  // the running game's secrets, kept for redacting shared logs
};

class RunningGames {
 public:
  std::optional<RunningGame> get_running_game(const std::string& instance_id) const;
  std::vector<RunningGame> list() const;
  void put_running_game(RunningGame game);
  void remove_running_game(const std::string& instance_id);

  std::vector<CapturedLogLine> get_captured_log(const std::string& instance_id) const;
  void append_captured_log(const std::string& instance_id, std::string line, std::string stream);
  void reset_captured_log(const std::string& instance_id);
  // True when a kept line carries a crash banner.
  bool log_has_crash_banner(const std::string& instance_id) const;

  std::optional<LastExit> get_last_exit(const std::string& instance_id) const;
  void put_last_exit(const std::string& instance_id, LastExit exit);

  void mark_stopped(const std::string& instance_id);
  bool remove_stopped_mark(const std::string& instance_id);

  // Claims the instance for one launch preparation; false when it is being launched or its game runs.
  bool begin_launch(const std::string& instance_id);
  // True while a launch of the instance is being prepared or its game runs.
  bool is_busy(const std::string& instance_id);
  void end_launch(const std::string& instance_id);

 private:
  mutable std::shared_mutex games_lock_;
  std::unordered_map<std::string, RunningGame> games_;
  struct CapturedLog {
    std::deque<CapturedLogLine> lines;
    std::size_t bytes = 0;  // of every kept line's text
  };
  mutable std::shared_mutex logs_lock_;
  std::unordered_map<std::string, CapturedLog> logs_;
  mutable std::shared_mutex exits_lock_;
  std::unordered_map<std::string, LastExit> exits_;
  mutable std::shared_mutex stopped_lock_;
  std::unordered_set<std::string> stopped_;
  std::mutex launching_lock_;
  std::unordered_set<std::string> launching_;
};

Json to_json(const RunningGame& game);
Json to_json(const std::vector<CapturedLogLine>& lines);
// The shortest decimal that reads back as the same single-precision value (0.1f gives 0.1, zero 0.0); null
// when not finite.
Json cpu_percent_to_json(float value);

// Crash decision at exit: a banner or a non-zero code, unless the user stopped the game.
bool decide_crashed(bool banner, std::optional<std::int32_t> code, bool stopped_by_user);

}  // namespace tolvar::launch
