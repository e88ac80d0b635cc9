// What a killed run leaves behind: cleared at start-up beside the first commands, before any command of an
// instance runs, but for the stored game folders, each of which is cleared before anything works on it.
// Every writer answers where it leaves its unfinished files and in which form; only those are removed.
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/startup.hpp"
#include "base/folder_locks.hpp"
#include "base/paths.hpp"
#include "platform/self_install.hpp"
#include "platform/self_update.hpp"
#include "services/download/part_file.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/instance_copy.hpp"
#include "services/instance/instance_leftovers.hpp"
#include "services/java/java_provision.hpp"
#include "services/loaders/forgewrapper.hpp"
#include "services/modpack/pack_leftovers.hpp"
#include "services/mods/content_leftovers.hpp"
#include "services/servers/server_list_file.hpp"
#include "services/worlds/worlds.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/unfinished_files.hpp"

namespace tolvar {

namespace {

namespace stdfs = std::filesystem;

// Which leftovers may go. Work beside the commands removes only what last changed before the run started:
// nothing this run writes is touched.
struct Removal {
  std::optional<std::timespec> changed_before;
  std::stop_token stop;

  bool may_remove(const stdfs::path& path) const {
    return !changed_before || fs::status_changed_before(path, *changed_before);
  }
};

bool remove_one(const stdfs::path& path, bool tree, const Removal& removal = {}) {
  if (!removal.may_remove(path)) return false;
  std::error_code ec;
  if (tree) {
    stdfs::remove_all(path, ec);
  } else {
    stdfs::remove(path, ec);
  }
  if (!ec) return true;
  log::warn("startup", "cannot remove the leftover " + path.string() + ": " + ec.message());
  return false;
}

// The entries of `dir`; none when it cannot be listed (logged unless it is missing).
std::vector<fs::FolderEntry> entries_of(const stdfs::path& dir) {
  try {
    return fs::list_folder(dir);
  } catch (const stdfs::filesystem_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory && e.code() != std::errc::not_a_directory)
      log::debug("startup", "leftovers not looked for in " + dir.string() + ": " + e.code().message());
    return {};
  }
}

bool is_real_folder(const stdfs::path& dir) {
  std::error_code ec;
  return stdfs::symlink_status(dir, ec).type() == stdfs::file_type::directory;
}

// A folder the walk of another place must not enter (a stored game folder is a place of its own).
using Skip = std::function<bool(const stdfs::path& folder)>;

std::size_t remove_in(const UnfinishedFiles& files, const stdfs::path& dir, const std::string& relative,
                      const Removal& removal, const Skip& skip) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(dir)) {
    if (removal.stop.stop_requested()) break;
    const stdfs::path path = dir / entry.name;
    if (entry.type == stdfs::file_type::regular) {
      if (files.is_unfinished(entry.name) && remove_one(path, false, removal)) ++removed;
    } else if (entry.type == stdfs::file_type::directory && files.also_below) {
      const std::string below = relative.empty() ? entry.name : relative + "/" + entry.name;
      if (files.also_below(below) && !(skip && skip(path)))
        removed += remove_in(files, path, below, removal, skip);
    }
  }
  return removed;
}

// Removes the unfinished files a writer names, never following a link; then the folder when the writer made
// it for them and they were all it held.
std::size_t remove_unfinished(const UnfinishedFiles& files, const Removal& removal, const Skip& skip = {}) {
  if (!is_real_folder(files.folder)) return 0;
  // Judged before the removals below change the folder's own times.
  const bool folder_may_go = files.folder_made_for_them && removal.may_remove(files.folder);
  const std::size_t removed = remove_in(files, files.folder, "", removal, skip);
  std::error_code ec;
  if (removed > 0 && folder_may_go && stdfs::is_empty(files.folder, ec) && !ec)
    remove_one(files.folder, false);
  return removed;
}

bool is_stored_file_leftover(std::string_view name) {
  return fs::is_atomic_temp_name(name);
}

bool is_download_or_stored_file_leftover(std::string_view name) {
  return fs::is_atomic_temp_name(name) || download::is_part_file_name(name);
}

bool any_folder(const std::string&) {
  return true;
}

// The data folder's own files: the stored files' atomic writes at its top, and the downloads and stored
// files at any depth of the folders only the launcher writes (the folders made at every start but instances,
// and the evolution and unfinished-work folders). Nothing in any other folder of it.
std::vector<UnfinishedFiles> data_folder_files(const stdfs::path& data) {
  std::vector<UnfinishedFiles> out;
  out.push_back({data, is_stored_file_leftover});
  std::unordered_set<std::string> trees;
  for (const std::string_view sub : kDataSubfolders) {
    const std::string top(sub.substr(0, sub.find('/')));
    if (data / top != instances_dir(data) && trees.insert(top).second)
      out.push_back({data / top, is_download_or_stored_file_leftover, any_folder});
  }
  for (const auto& dir : {evolution_dir(data), unfinished_exports_dir(data), unfinished_copies_dir(data)})
    out.push_back({dir, is_download_or_stored_file_leftover, any_folder});
  // The downloads the launcher's writers keep there only while they run.
  out.push_back({download_temp_dir(data), [](std::string_view name) {
                   return java::is_unfinished_runtime_archive_name(name) ||
                          loaders::is_unfinished_installer_name(name) ||
                          modpack::is_unfinished_pack_download_name(name) ||
                          self_update::is_unfinished_package_name(name);
                 }});
  return out;
}

// The top of a game folder, or of an instance folder no stored instance uses: the atomic writes of the
// records kept there.
std::vector<UnfinishedFiles> folder_top_files(const stdfs::path& dir) {
  const std::string server_list = servers::servers_dat_path(dir).filename().native();
  return {mods::unfinished_record_files(dir), {dir, [server_list](std::string_view name) {
                                                 return fs::atomic_temp_target(name) == server_list;
                                               }}};
}

// A game folder: its top records, the content folders, the world backups, the worlds a delete moved aside
// and, for a pack's own instance, the pack's staged files.
std::size_t clear_game_folder(const stdfs::path& game_dir, const std::optional<UnfinishedFiles>& pack,
                              const Removal& removal) {
  std::vector<UnfinishedFiles> places = folder_top_files(game_dir);
  for (auto& files : mods::unfinished_content_files(game_dir)) places.push_back(std::move(files));
  places.push_back(worlds::unfinished_backup_files(game_dir));
  if (pack) places.push_back(*pack);
  std::size_t removed = 0;
  for (const auto& files : places) removed += remove_unfinished(files, removal);
  removed += worlds::remove_unfinished_world_deletes(
      game_dir, [&](const stdfs::path& folder) { return removal.may_remove(folder); });
  return removed;
}

// The top of each folder of the instances folder that is no stored game folder (those are swept whole).
// Adds to `old_folders` each of those folders that `removal` allowed to go before a removal in it changed
// its times.
std::size_t clear_unstored_instance_folders(const stdfs::path& instances,
                                            const std::unordered_set<std::string>& game_dirs,
                                            const Removal& removal,
                                            std::unordered_set<std::string>& old_folders) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(instances)) {
    const stdfs::path path = instances / entry.name;
    if (entry.type != stdfs::file_type::directory || game_dirs.contains(path.native())) continue;
    if (removal.may_remove(path)) old_folders.insert(path.native());
    for (const auto& files : folder_top_files(path)) removed += remove_unfinished(files, removal);
  }
  return removed;
}

// Each instance's evolution folder: the snapshots' unfinished archives, and archives no record lists.
std::size_t clear_evolution_folders(const stdfs::path& evolution, const Removal& removal) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(evolution)) {
    if (entry.type != stdfs::file_type::directory) continue;
    removed += remove_unfinished({evolution / entry.name, evolution::is_unfinished_snapshot_name, {}, true},
                                 removal);
    removed += evolution::remove_unlisted_snapshot_archives(
        evolution / entry.name, [&](const stdfs::path& archive) { return removal.may_remove(archive); });
  }
  return removed;
}

// The Java runtime's half-unpacked and replaced folders directly inside the java folder.
std::size_t clear_java_folders(const stdfs::path& java, const Removal& removal) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(java)) {
    if (entry.type == stdfs::file_type::directory && java::is_unfinished_runtime_folder_name(entry.name) &&
        remove_one(java / entry.name, true, removal))
      ++removed;
  }
  return removed;
}

}  // namespace

GameFolderSweep remove_crash_leftovers(const stdfs::path& data,
                                       const std::vector<instance::MinecraftInstance>& stored,
                                       const std::optional<std::timespec>& changed_before) {
  GameFolderSweep sweep;
  sweep.started = changed_before ? *changed_before : fs::file_clock_now();
  const Removal removal{changed_before, {}};
  std::vector<stdfs::path> stored_dirs;
  stored_dirs.reserve(stored.size());
  for (const auto& instance : stored) stored_dirs.emplace_back(instance.game_dir);
  const stdfs::path instances = lexically_normalised(instances_dir(data));
  // First, so a game folder a killed delete or restore left moved aside is back before anything looks at it.
  std::size_t removed = instance::settle_unfinished_deletes(
      stored, instances, [&](const stdfs::path& dir) { return removal.may_remove(dir); });
  evolution::recover_interrupted_restores(stored);
  std::unordered_set<std::string> game_dirs;  // normalised, as the folders below are walked
  for (const auto& instance : stored) {
    stdfs::path normal = lexically_normalised(instance.game_dir);
    if (!game_dirs.insert(normal.native()).second) continue;
    if (auto pack = modpack::unfinished_pack_files(instance, instances))
      sweep.pack_files.emplace(normal.native(), std::move(*pack));
    sweep.game_dirs.push_back(std::move(normal));
  }
  removed += instance::remove_unfinished_exports(data);
  removed += instance::settle_unfinished_copies(
      data, stored, [&](const stdfs::path& record) { return removal.may_remove(record); });
  removed += clear_java_folders(java_dir(data), removal);
  removed += self_update::remove_unfinished_installs(
      self_update::running_executable(), [&](const stdfs::path& file) { return removal.may_remove(file); });
  removed += clear_evolution_folders(evolution_dir(data), removal);
  const Skip stored_game_folder = [&](const stdfs::path& folder) {
    return game_dirs.contains(lexically_normalised(folder).native());
  };
  for (const auto& files : data_folder_files(data)) {
    if (!stored_game_folder(files.folder)) removed += remove_unfinished(files, removal, stored_game_folder);
  }
  std::unordered_set<std::string> old_folders;
  removed += clear_unstored_instance_folders(instances, game_dirs, removal, old_folders);
  if (removed > 0) log::info("startup", "removed " + std::to_string(removed) + " leftovers of a killed run");
  instance::remove_unstored_instance_folders(stored, instances, [&](const stdfs::path& dir) {
    return old_folders.contains(dir.native()) || removal.may_remove(dir);
  });
  return sweep;
}

GameFolderSweep remove_crash_leftovers(const AppState& state) {
  std::vector<instance::MinecraftInstance> stored;
  if (state.instance_store) stored = state.instance_store->all();
  return remove_crash_leftovers(state.data_dir, stored, std::nullopt);
}

GameFolderSweeper::GameFolderSweeper(GameFolderSweep sweep, std::stop_token stop)
    : removed_(std::make_shared<std::atomic<std::size_t>>(0)), stop_(stop) {
  auto shared = std::make_shared<const GameFolderSweep>(std::move(sweep));
  held_ =
      GameDirPreparation(shared->game_dirs, [shared, stop, removed = removed_](const stdfs::path& game_dir) {
        const Removal removal{shared->started, stop};
        const auto pack = shared->pack_files.find(lexically_normalised(game_dir).native());
        *removed += clear_game_folder(
            game_dir, pack == shared->pack_files.end() ? std::nullopt : std::optional(pack->second), removal);
      });
}

void GameFolderSweeper::run() {
  try {
    held_.run(stop_);
    if (const std::size_t removed = *removed_; removed > 0)
      log::info("startup",
                "removed " + std::to_string(removed) + " leftovers of a killed run in game folders");
  } catch (const std::exception& e) {
    log::error("startup", "the sweep of the game folders stopped: " + describe_failure(e));
  }
}

void sweep_game_folders(const GameFolderSweep& sweep, std::stop_token stop) {
  GameFolderSweeper(sweep, stop).run();
}

}  // namespace tolvar
