// The last stretch of a launch, once the instance's files, session and Java are in place: refuse a second
// start of a running instance, the graphics environment, the natives, the command line and the start.
// Called by the launch command on its pool task.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "services/minecraft/launch/game_session.hpp"

namespace tolvar::minecraft {

struct PreparedLaunch {
  MinecraftInstance instance;
  VersionDetail version;  // merged with its parents
  AuthSession session;
  std::string java_path;
  std::string gpu_preference = "auto";
  std::optional<std::string> target_server{};
};

// Throws CommandError: "This instance is already running." when its game runs, or the error of a step.
// The access token never appears in an error text or in the hooks' INST_JAVA_ARGS.
void start_prepared_launch(AppState& state, const PreparedLaunch& launch, GameHooks hooks = {});

}  // namespace tolvar::minecraft
