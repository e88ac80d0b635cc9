// The settings store: the one shared LauncherSettings behind a read-write lock, mirrored in settings.json.
// Copies of a SettingsStore are handles to the same record. read_settings/update_settings are safe from any
// thread; update_settings holds the write lock across the change and the file write.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/stored_files.hpp"
#include "services/settings/launcher_settings.hpp"
#include "util/sync.hpp"

namespace tolvar::settings {

class SettingsStore {
 public:
  // A store on `path` holding `initial`; `keep_aside_before_save` when the file there was unusable at
  // start-up.
  SettingsStore(std::filesystem::path path, LauncherSettings initial, bool keep_aside_before_save = false);
  // Loads settings.json at `path` (load_settings) and builds the store from it.
  static SettingsStore open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return shared_->path; }

 private:
  friend LauncherSettings read_settings(const SettingsStore& store);
  friend LauncherSettings update_settings(const SettingsStore& store,
                                          const std::function<void(LauncherSettings&)>& change);

  struct Shared {
    Shared(std::filesystem::path p, LauncherSettings r, bool keep_aside)
        : path(std::move(p)), record(std::move(r)), guard(path, keep_aside) {}
    std::filesystem::path path;
    LauncherSettings record;
    mutable RwLock lock;
    FirstSaveGuard guard;
  };
  std::shared_ptr<Shared> shared_;
};

// A copy of the record taken under the read lock.
LauncherSettings read_settings(const SettingsStore& store);

// The one way the settings change: under the write lock, apply `change` to the record, rewrite settings.json
// whole (atomically, mode 0600) and answer a copy. A failed save throws std::filesystem::filesystem_error and
// leaves the change in memory; the next successful save writes it.
LauncherSettings update_settings(const SettingsStore& store,
                                 const std::function<void(LauncherSettings&)>& change);

}  // namespace tolvar::settings
