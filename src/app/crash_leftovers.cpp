// What a killed run leaves behind: cleared at start-up beside the first commands, before any command of an
// instance runs, but for the stored game folders, which a sweep of their own clears after that.
#include <ctime>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/startup.hpp"
#include "base/paths.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/instance_leftovers.hpp"
#include "services/worlds/worlds.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar {

namespace {

namespace stdfs = std::filesystem;

bool is_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The form random_uuid_v4 writes: 8-4-4-4-12 lower-case hex digits.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text.substr(i, 1))) return false;
  }
  return true;
}

// A download's part file: ".<uuid>.part".
bool is_download_part_name(std::string_view name) {
  return name.size() == 1 + 36 + 5 && name.front() == '.' && name.ends_with(".part") &&
         is_uuid_text(name.substr(1, 36));
}

bool is_leftover_file_name(std::string_view name) {
  return fs::is_atomic_temp_name(name) || is_download_part_name(name);
}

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

// Removes the leftover files at any depth below `dir` without following links. `enter` decides for each
// folder (by its path) whether it is walked.
template <typename Enter>
std::size_t remove_leftover_files(const stdfs::path& dir, const Removal& removal, Enter&& enter) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(dir)) {
    if (removal.stop.stop_requested()) break;
    const stdfs::path path = dir / entry.name;
    if (entry.type == stdfs::file_type::directory) {
      if (enter(path)) removed += remove_leftover_files(path, removal, enter);
    } else if (entry.type == stdfs::file_type::regular && is_leftover_file_name(entry.name) &&
               remove_one(path, false, removal)) {
      ++removed;
    }
  }
  return removed;
}

// Removes the regular files directly in `dir` that `unfinished` names, and then `dir` itself when they were
// all it held (a folder made for a first archive that was never finished).
std::size_t remove_unfinished_files(const stdfs::path& dir, bool (*unfinished)(std::string_view),
                                    const Removal& removal = {}) {
  std::size_t removed = 0;
  std::error_code ec;
  if (stdfs::symlink_status(dir, ec).type() != stdfs::file_type::directory) return 0;
  // Judged before the removals below change the folder's own times.
  const bool folder_may_go = removal.may_remove(dir);
  for (const auto& entry : entries_of(dir)) {
    if (entry.type == stdfs::file_type::regular && unfinished(entry.name) &&
        remove_one(dir / entry.name, false, removal))
      ++removed;
  }
  if (removed > 0 && folder_may_go && stdfs::is_empty(dir, ec) && !ec) remove_one(dir, false);
  return removed;
}

// A game folder: everything but the worlds, of which only their data packs are walked, and the backups,
// whose unfinished archives are removed here.
std::size_t clear_game_folder(const stdfs::path& game_dir, const Removal& removal) {
  const stdfs::path saves = game_dir / "saves";
  const stdfs::path backups = game_dir / "backups";
  std::size_t removed = remove_leftover_files(game_dir, removal, [&](const stdfs::path& folder) {
    return folder != backups && folder.parent_path() != saves;
  });
  for (const auto& entry : entries_of(saves)) {
    if (entry.type != stdfs::file_type::directory) continue;
    removed += remove_leftover_files(saves / entry.name / "datapacks", removal,
                                     [](const stdfs::path&) { return true; });
  }
  removed += remove_unfinished_files(backups, worlds::is_unfinished_backup_name, removal);
  return removed;
}

// The instances folder: its own files, and the top of each folder in it that is no stored game folder (those
// are swept whole). Adds to `old_folders` each of those folders that `removal` allowed to go before a removal
// in it changed its times.
std::size_t clear_instances_folder(const stdfs::path& instances,
                                   const std::unordered_set<std::string>& game_dirs, const Removal& removal,
                                   std::unordered_set<std::string>& old_folders) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(instances)) {
    const stdfs::path path = instances / entry.name;
    if (entry.type == stdfs::file_type::regular) {
      if (is_leftover_file_name(entry.name) && remove_one(path, false, removal)) ++removed;
    } else if (entry.type == stdfs::file_type::directory && !game_dirs.contains(path.native())) {
      if (removal.may_remove(path)) old_folders.insert(path.native());
      removed += remove_leftover_files(path, removal, [](const stdfs::path&) { return false; });
    }
  }
  return removed;
}

// Each instance's evolution folder: the snapshots' unfinished archives.
std::size_t clear_evolution_folders(const stdfs::path& evolution, const Removal& removal) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(evolution)) {
    if (entry.type == stdfs::file_type::directory)
      removed +=
          remove_unfinished_files(evolution / entry.name, evolution::is_unfinished_snapshot_name, removal);
  }
  return removed;
}

// The Java runtime's half-unpacked and replaced folders directly inside the java folder.
std::size_t clear_java_folders(const stdfs::path& java, const Removal& removal) {
  std::size_t removed = 0;
  for (const auto& entry : entries_of(java)) {
    if (entry.type != stdfs::file_type::directory) continue;
    std::string_view rest = entry.name;
    if (rest.starts_with(".unpack-")) {
      rest.remove_prefix(8);
    } else if (rest.starts_with(".old-")) {
      rest.remove_prefix(5);
    } else {
      continue;
    }
    if (is_uuid_text(rest) && remove_one(java / entry.name, true, removal)) ++removed;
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
  // First, so a game folder a killed restore left moved aside is back before anything looks at it.
  evolution::recover_interrupted_restores(stored);
  const stdfs::path instances = lexically_normalised(instances_dir(data));
  std::unordered_set<std::string> game_dirs;  // normalised, as the folders below are walked
  for (const auto& dir : stored_dirs) {
    stdfs::path normal = lexically_normalised(dir);
    if (game_dirs.insert(normal.native()).second) sweep.game_dirs.push_back(std::move(normal));
  }
  std::size_t removed = instance::remove_unfinished_exports(data);
  removed += clear_java_folders(java_dir(data), removal);
  removed += clear_evolution_folders(evolution_dir(data), removal);
  // Instance folders hold the user's files: the top of each, and the stored game folders below.
  removed += remove_leftover_files(data, removal, [&](const stdfs::path& folder) {
    const stdfs::path normal = lexically_normalised(folder);
    return normal != instances && !game_dirs.contains(normal.native());
  });
  std::unordered_set<std::string> old_folders;
  removed += clear_instances_folder(instances, game_dirs, removal, old_folders);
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

void sweep_game_folders(const GameFolderSweep& sweep, std::stop_token stop) {
  try {
    const Removal removal{sweep.started, stop};
    std::size_t removed = 0;
    for (const auto& game_dir : sweep.game_dirs) {
      if (stop.stop_requested()) return;
      removed += clear_game_folder(game_dir, removal);
    }
    if (removed > 0)
      log::info("startup",
                "removed " + std::to_string(removed) + " leftovers of a killed run in game folders");
  } catch (const std::exception& e) {
    log::error("startup", "the sweep of the game folders stopped: " + describe_failure(e));
  }
}

}  // namespace tolvar
