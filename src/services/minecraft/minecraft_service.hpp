// The game-metadata service held by the application state: the version-manifest part, a handle to the shared
// download manager and the data folder. Built once at start-up; copies are cheap handles to the same client,
// download registry and permits, so background work can outlive the call that started it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/endpoints.hpp"
#include "services/download/download_manager.hpp"
#include "services/minecraft/manifest.hpp"

namespace tolvar::minecraft {

struct MinecraftService {
  MojangMetaService meta;
  download::DownloadManager downloads;
  std::filesystem::path data_dir;
  std::string resources_base;  // Mojang's asset object service
};

// Makes cache/mojang (a failure is ignored) and builds the service. `always_offline` reads the setting.
MinecraftService make_minecraft_service(const std::filesystem::path& data_dir, const Endpoints& endpoints,
                                        download::DownloadManager downloads,
                                        std::function<bool()> always_offline);

}  // namespace tolvar::minecraft
