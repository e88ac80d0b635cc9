// What installing, checking and updating an instance's content uses: the instance store, the providers and
// the download manager. Bound once to the run's own members; every member is borrowed.
#pragma once

#include <memory>

#include "services/download/download_manager.hpp"
#include "services/instance/instance_store.hpp"

namespace tolvar::providers {
class ModrinthProvider;
class CurseForgeProvider;
}  // namespace tolvar::providers

namespace tolvar::mods {

struct ContentContext {
  const std::shared_ptr<instance::InstanceStore>& instance_store;
  const std::shared_ptr<providers::ModrinthProvider>& modrinth;
  const std::shared_ptr<providers::CurseForgeProvider>& curseforge;
  download::DownloadManager& download_manager;
};

}  // namespace tolvar::mods
