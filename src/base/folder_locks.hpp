// The folder locks that work of several areas on one instance shares: one recursive mutex per folder (by its
// absolute, lexically normal path), made on first use and kept for the run, and the start-up work a game
// folder must have had before anything takes its lock. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// Held around every read-change-write of a file in a game folder (tolvar_mods.json, tolvar_mod_profiles.json,
// options.txt) and around the removal of the folder with its instance. A folder that still waits for its
// start-up work (GameDirPreparation) gets it first, under the lock, before the caller goes on.
std::unique_lock<std::recursive_mutex> lock_game_dir(const std::filesystem::path& game_dir);
// The folder's absolute, lexically normal path without a trailing separator: what names its lock.
std::string folder_lock_key(const std::filesystem::path& folder);
// Waits until the game folder's start-up work is done (doing it here when it has not started) and no change
// under its lock is under way: for work that reads the folder without its lock (a copy, an archive).
inline void await_game_dir(const std::filesystem::path& game_dir) {
  lock_game_dir(game_dir);
}

// Work each of some game folders must have had before anything else works on them (start-up's removal of
// what a killed run left). From its making until it is dropped, each folder's `work` runs exactly once and
// under that folder's lock: at the first lock_game_dir of the folder, or from run(), whichever comes first.
// What `work` throws is logged. Dropping it (its end) lets the folders whose work has not run go without it.
class GameDirPreparation {
 public:
  using Work = std::function<void(const std::filesystem::path& game_dir)>;
  GameDirPreparation() = default;
  GameDirPreparation(std::vector<std::filesystem::path> game_dirs, Work work);
  GameDirPreparation(GameDirPreparation&& other) noexcept;
  GameDirPreparation& operator=(GameDirPreparation&& other) noexcept;
  ~GameDirPreparation();

  // Runs the work of every folder still waiting for it, in order; ends early once `stop` is requested.
  void run(std::stop_token stop = {});

 private:
  void drop();

  std::uint64_t id_ = 0;
  std::vector<std::filesystem::path> game_dirs_;
};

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
