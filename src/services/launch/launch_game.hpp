// The last stretch of a launch, once the instance's files, session and Java are in place: refuse a second
// start of a running instance, the graphics environment, the natives, the command line and the start.
// Called by the launch command on its pool task.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "services/launch/game_session.hpp"
#include "services/launch/launch_context.hpp"

namespace tolvar::launch {

inline constexpr const char* kAlreadyRunning =
    "This instance is already running. Stop it before starting it again.";

struct PreparedLaunch {
  instance::MinecraftInstance instance;
  minecraft::VersionDetail version;  // merged with its parents
  accounts::AuthSession session;
  std::string java_path;
  std::map<std::string, std::string> game_env{};  // graphics adapter choice
  std::optional<std::string> target_server{};
};

// Throws CommandError: kAlreadyRunning when its game runs, or the error of a step.
// The access token never appears in an error text or in the hooks' INST_JAVA_ARGS.
void start_prepared_launch(LaunchContext& ctx, const PreparedLaunch& launch, GameHooks hooks = {});

}  // namespace tolvar::launch
