// The Discord presence's part in the settings commands and the launch, filled in when the presence is built.
// Each settings hook runs after the settings save with no settings lock held; failures stay inside. An empty
// hook does nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "services/discord_rpc/game_activity.hpp"

namespace tolvar::discord_rpc {

struct PresenceHooks {
  std::function<void()> start_presence;         // discord_rpc_enabled switched on
  std::function<void()> clear_presence;         // discord_rpc_enabled switched off
  std::function<void()> refresh_game_presence;  // discord_join_mode changed: rebuild a game's activity
  PresenceSender send_game_presence;            // a launched game's activity changed; runs on a pool task
  // A launched game's standard-output line (instance id, line); never waits.
  std::function<void(const std::string&, std::string_view)> observe_game_line;
};

}  // namespace tolvar::discord_rpc
