// What the health checks, their fixes, the repair and the performance boost use. Bound once to the run's own
// members; every member is borrowed.
#pragma once

#include <filesystem>
#include <memory>

#include "services/launch/launch_context.hpp"
#include "services/mods/content_context.hpp"

namespace tolvar::health {

struct HealthContext {
  launch::LaunchContext launch;  // validation and the Java runtime
  mods::ContentContext content;  // missing dependencies and content updates
  const std::filesystem::path& data_dir;
  settings::SettingsStore& settings_store;
  const std::shared_ptr<instance::InstanceStore>& instance_store;
  minecraft::MinecraftService& minecraft_service;
  LoaderProviders& loaders;
  const java::JavaSearchRoots& java_search;
  const std::shared_ptr<launch::RunningGames>& running_games;
  const std::shared_ptr<providers::ModrinthProvider>& modrinth;
};

}  // namespace tolvar::health
