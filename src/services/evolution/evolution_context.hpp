// What the migration scan and its execution use. Bound once to the run's own members; every member is
// borrowed.
#pragma once

#include <filesystem>
#include <memory>

#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/mods/content_context.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::evolution {

struct EvolutionContext {
  mods::ContentContext content;  // the content moved to the new version
  const std::filesystem::path& data_dir;
  settings::SettingsStore& settings_store;
  const std::shared_ptr<instance::InstanceStore>& instance_store;
  minecraft::MinecraftService& minecraft_service;
  LoaderProviders& loaders;
  const std::shared_ptr<providers::ModrinthProvider>& modrinth;
  const std::shared_ptr<providers::CurseForgeProvider>& curseforge;
};

}  // namespace tolvar::evolution
