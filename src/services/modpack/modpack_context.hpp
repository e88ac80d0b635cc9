// What the modpack installs and updates and the collection imports use. Bound once to the run's own members;
// every member is borrowed.
#pragma once

#include <filesystem>
#include <memory>

#include "base/endpoints.hpp"
#include "services/mods/content_context.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::modpack {

struct ModpackContext {
  mods::ContentContext content;  // a collection's projects
  const std::filesystem::path& data_dir;
  settings::SettingsStore& settings_store;
  const std::shared_ptr<instance::InstanceStore>& instance_store;
  download::DownloadManager& download_manager;
  const std::shared_ptr<providers::ModrinthProvider>& modrinth;
  const std::shared_ptr<providers::CurseForgeProvider>& curseforge;
  const Endpoints& endpoints;
};

}  // namespace tolvar::modpack
