// What the Java default and the runtime provisioning use. Bound once to the run's own members; every member
// is borrowed.
#pragma once

#include <filesystem>

#include "base/endpoints.hpp"
#include "services/download/download_manager.hpp"
#include "services/java/java_discovery.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::java {

struct JavaContext {
  const std::filesystem::path& data_dir;
  download::DownloadManager& download_manager;
  const Endpoints& endpoints;
  settings::SettingsStore& settings_store;
  const JavaSearchRoots& java_search;  // where discovery looks
};

}  // namespace tolvar::java
