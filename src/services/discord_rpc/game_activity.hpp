// What the running game is doing, for rich presence, and the rules that follow it from the game's standard
// output. The rules are pure functions on an activity the caller holds under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/instance/minecraft_instance.hpp"

namespace tolvar::discord_rpc {

struct ActivityState {
  enum class Kind { Starting, MainMenu, Singleplayer, Multiplayer };
  Kind kind = Kind::Starting;
  std::string address;  // Multiplayer only
  bool operator==(const ActivityState&) const = default;
};

struct GameActivity {
  std::string instance_id;
  std::string instance_name;
  std::string minecraft_version;
  std::string game_dir;
  std::string player_name;
  std::string avatar_url;
  std::optional<std::string> world_name;
  std::optional<std::string> server_name;
  std::optional<std::string> last_advancement;
  ActivityState activity_state;
  std::uint64_t started_at = 0;
  instance::LoaderKind loader{};
  bool hidden = false;
};

// The player's advancement title in a chat line, at most 64 characters; never from a player's message.
std::optional<std::string> advancement_from_line(std::string_view line, std::string_view player_name);
// The state a line shows, given the current one; none when no rule applies.
std::optional<ActivityState> state_from_line(std::string_view line, const ActivityState& current);

// True for every line holding a phrase the rules look for (and for a few others); a line it answers false
// for changes nothing. One quick pass over the line.
bool may_change_activity(std::string_view line);

enum class PresenceChange { none, advancement, state };
// Applies one standard-output line to the activity; says what changed (each change is worth a send). Chat
// lines never change the state.
PresenceChange apply_log_line(GameActivity& activity, std::string_view line);

// The activity of the game being played, shared by the launch (which replaces it) and the game's
// standard-output reader (which changes it in place). Hold `mutex` only while looking at one line.
struct GameActivitySlot {
  std::mutex mutex;
  std::optional<GameActivity> activity;
};

// Sends the presence of an activity; empty until the presence service provides one. Called on a pool task.
using PresenceSender = std::function<void(const GameActivity&)>;

// The reader's presence step: applies `line` to the slot's activity when it belongs to `instance_id` and
// hands a copy to `send` when something changed; answers what changed. Never throws.
PresenceChange update_presence_from_log_line(GameActivitySlot& slot, const std::string& instance_id,
                                             std::string_view line, const PresenceSender& send);

}  // namespace tolvar::discord_rpc
