// The folder locks that work of several areas on one instance shares: one recursive mutex per folder (by its
// absolute, lexically normal path), made on first use and kept for the run. Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvar {

// Held around every read-change-write of a file in a game folder (tolvar_mods.json, tolvar_mod_profiles.json,
// options.txt) and around the removal of the folder with its instance.
std::unique_lock<std::recursive_mutex> lock_game_dir(const std::filesystem::path& game_dir);
// The folder's absolute, lexically normal path without a trailing separator: what names its lock.
std::string folder_lock_key(const std::filesystem::path& folder);

// Held by snapshot creation, restore, deletion, migration and recovery of one instance and by the removal of
// its evolution folder (instances whose ids name one evolution folder share it).
std::unique_lock<std::recursive_mutex> lock_evolution_folder(const std::filesystem::path& data_dir,
                                                             std::string_view instance_id);

// Taken by long work around each step that makes an entry in a game folder (a folder, a temporary file, a
// rename into place); throws CommandError to refuse the step. An empty one takes nothing.
using FolderHold = std::function<std::unique_lock<std::recursive_mutex>()>;
inline std::unique_lock<std::recursive_mutex> take_hold(const FolderHold& hold) {
  return hold ? hold() : std::unique_lock<std::recursive_mutex>();
}

}  // namespace tolvar
