/*
 * Keeps, by instance id, the running game, its captured output, its last exit, a mark that it was
 * stopped and a claim while a launch is prepared. Each of these five has its own lock, and readers
 * get copies, though a copied RunningGame still shares its process pointer. begin_launch and
 * is_busy read the running games while they hold launching_lock_, so that lock must come before
 * games_lock_ wherever both are taken. The free functions at the end build JSON or judge an exit
 * without touching the registry.
 */
#include "services/launch/running_games.hpp"

#include <charconv>
#include <cmath>
#include <mutex>

namespace tolvar::launch {

std::optional<RunningGame> RunningGames::get_running_game(const std::string& instance_id) const {
  std::shared_lock lock(games_lock_);
  auto it = games_.find(instance_id);
  if (it == games_.end()) return std::nullopt;
  return it->second;
}

std::vector<RunningGame> RunningGames::list() const {
  std::shared_lock lock(games_lock_);
  std::vector<RunningGame> out;
  out.reserve(games_.size());
  for (const auto& [id, game] : games_) out.push_back(game);
  return out;
}

void RunningGames::put_running_game(RunningGame game) {
  std::unique_lock lock(games_lock_);
  auto id = game.instance_id;
  games_[id] = std::move(game);
}

void RunningGames::remove_running_game(const std::string& instance_id) {
  std::unique_lock lock(games_lock_);
  games_.erase(instance_id);
}

std::vector<CapturedLogLine> RunningGames::get_captured_log(const std::string& instance_id) const {
  std::shared_lock lock(logs_lock_);
  auto it = logs_.find(instance_id);
  if (it == logs_.end()) return {};
  return {it->second.lines.begin(), it->second.lines.end()};
}

void RunningGames::append_captured_log(const std::string& instance_id, std::string line, std::string stream) {
  std::unique_lock lock(logs_lock_);
  auto& log = logs_[instance_id];
  // The size is added before the move, since a moved-from string no longer tells it. The stream
  // name isn't counted, here or in the loop below. With three lines of 2 MiB the total of 6 MiB is
  // over 4 MiB, so the oldest goes and two stay.
  log.bytes += line.size();
  log.lines.push_back({std::move(line), std::move(stream)});
  // The newest line stays, whatever its size.
  while (log.lines.size() > kCapturedLogLimit || (log.bytes > kCapturedLogBytes && log.lines.size() > 1)) {
    log.bytes -= log.lines.front().line.size();
    log.lines.pop_front();
  }
}

void RunningGames::reset_captured_log(const std::string& instance_id) {
  std::unique_lock lock(logs_lock_);
  logs_[instance_id] = CapturedLog{};
}

bool RunningGames::log_has_crash_banner(const std::string& instance_id) const {
  std::shared_lock lock(logs_lock_);
  auto it = logs_.find(instance_id);
  if (it == logs_.end()) return false;
  for (const auto& entry : it->second.lines) {
    if (entry.line.find("#@!@# Game crashed!") != std::string::npos ||
        entry.line.find("---- Minecraft Crash Report ----") != std::string::npos)
      return true;
  }
  return false;
}

std::optional<LastExit> RunningGames::get_last_exit(const std::string& instance_id) const {
  std::shared_lock lock(exits_lock_);
  auto it = exits_.find(instance_id);
  if (it == exits_.end()) return std::nullopt;
  return it->second;
}

void RunningGames::put_last_exit(const std::string& instance_id, LastExit exit) {
  std::unique_lock lock(exits_lock_);
  exits_[instance_id] = exit;
}

void RunningGames::mark_stopped(const std::string& instance_id) {
  std::unique_lock lock(stopped_lock_);
  stopped_.insert(instance_id);
}

// Tests and clears the mark under one lock, so one mark gives true to a single caller.
bool RunningGames::remove_stopped_mark(const std::string& instance_id) {
  std::unique_lock lock(stopped_lock_);
  return stopped_.erase(instance_id) > 0;
}

// The check and the insert share one lock, so of two simultaneous calls for an idle instance just
// one gets true. The running game must be stored before end_launch, or is_busy answers false in
// between.
bool RunningGames::begin_launch(const std::string& instance_id) {
  std::lock_guard lock(launching_lock_);
  if (launching_.count(instance_id) || get_running_game(instance_id)) return false;
  launching_.insert(instance_id);
  return true;
}

bool RunningGames::is_busy(const std::string& instance_id) {
  std::lock_guard lock(launching_lock_);
  return launching_.count(instance_id) > 0 || get_running_game(instance_id).has_value();
}

void RunningGames::end_launch(const std::string& instance_id) {
  std::lock_guard lock(launching_lock_);
  launching_.erase(instance_id);
}

Json to_json(const RunningGame& game) {
  Json out = Json::object();
  // `secrets` must stay out of this object, as it holds the access token.
  out["instance_id"] = game.instance_id;
  out["started_at"] = game.started_at;
  out["pid"] = game.pid ? Json(*game.pid) : Json(nullptr);
  return out;
}

Json to_json(const std::vector<CapturedLogLine>& lines) {
  Json out = Json::array();
  for (const auto& l : lines) out.push_back(Json{{"line", l.line}, {"stream", l.stream}});
  return out;
}

Json cpu_percent_to_json(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  char text[32];
  // Widening 12.3f straight to double would show 12.300000190734863. Its shortest text, "12.3",
  // read back as a double gives 12.3.
  const auto written = std::to_chars(text, text + sizeof text, value);
  double shortest = value;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, shortest);
  return Json(shortest);
}

// A banner counts as a crash even with code 0, while a missing code without a banner does not.
bool decide_crashed(bool banner, std::optional<std::int32_t> code, bool stopped_by_user) {
  if (stopped_by_user) return false;
  return banner || (code && *code != 0);
}

}  // namespace tolvar::launch
