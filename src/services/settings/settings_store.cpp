/*
 * Keeps the in-memory record and its file in step: readers copy the record under a shared lock,
 * while a change edits, serializes and writes it under one exclusive lock, so saves reach the file
 * in the order the changes were made.
 */
#include "services/settings/settings_store.hpp"

#include <mutex>
#include <shared_mutex>

#include "util/fs.hpp"

namespace tolvar::settings {

SettingsStore::SettingsStore(std::filesystem::path path, LauncherSettings initial,
                             bool keep_aside_before_save)
    : shared_(std::make_shared<Shared>(std::move(path), std::move(initial), keep_aside_before_save)) {}

SettingsStore SettingsStore::open(const std::filesystem::path& path) {
  LoadedSettings loaded = load_settings(path);
  return SettingsStore(path, std::move(loaded.settings), loaded.keep_aside_before_save);
}

LauncherSettings read_settings(const SettingsStore& store) {
  std::shared_lock lock(store.shared_->lock);
  return store.shared_->record;
}

LauncherSettings update_settings(const SettingsStore& store,
                                 const std::function<void(LauncherSettings&)>& change) {
  auto& shared = *store.shared_;
  std::unique_lock lock(shared.lock);
  change(shared.record);
  const std::string text = serialize_settings_pretty(shared.record);
  // Must come before the write, which would replace an unusable file that still has to be kept
  // aside.
  shared.guard.before_save();
  // The file can carry API keys and client ids: readable by the user only.
  fs::write_atomic(shared.path, text, 0600);
  return shared.record;
}

}  // namespace tolvar::settings
