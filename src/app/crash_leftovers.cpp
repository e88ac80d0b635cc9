// What a killed run leaves behind, cleared once at start-up before any command runs.
#include <set>
#include <string_view>
#include <system_error>

#include "app/startup.hpp"
#include "base/paths.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/instance_leftovers.hpp"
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

// A world backup's part file: "<world>-<seconds>[-<n>].zip.part".
bool is_backup_part_name(std::string_view name) {
  if (!name.ends_with(".zip.part")) return false;
  std::string_view stem = name.substr(0, name.size() - 9);
  for (int numbers = 0; numbers < 2; ++numbers) {
    const auto dash = stem.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == stem.size()) return numbers == 1;
    const std::string_view digits = stem.substr(dash + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return numbers == 1;
    stem = stem.substr(0, dash);
  }
  return true;
}

bool is_leftover_file_name(std::string_view name) {
  return fs::is_atomic_temp_name(name) || is_download_part_name(name);
}

bool remove_one(const stdfs::path& path, bool tree) {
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

// Removes the leftover files at any depth below `dir` without following links. `enter` decides for each
// folder (by its path) whether it is walked.
template <typename Enter>
std::size_t remove_leftover_files(const stdfs::path& dir, Enter&& enter) {
  std::size_t removed = 0;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == stdfs::file_type::directory) {
      if (!enter(it->path())) it.disable_recursion_pending();
      continue;
    }
    if (type == stdfs::file_type::regular && is_leftover_file_name(it->path().filename().native()) &&
        remove_one(it->path(), false))
      ++removed;
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::debug("startup", "leftover walk of " + dir.string() + " ended early: " + ec.message());
  return removed;
}

// A game folder: everything but the worlds, of which only their data packs are walked, and the backups,
// whose part files are removed here.
std::size_t clear_game_folder(const stdfs::path& game_dir) {
  const stdfs::path saves = game_dir / "saves";
  const stdfs::path backups = game_dir / "backups";
  std::size_t removed = remove_leftover_files(game_dir, [&](const stdfs::path& folder) {
    if (folder == backups) return false;
    if (folder.parent_path() == saves) return false;
    return true;
  });
  std::error_code ec;
  for (stdfs::directory_iterator it(saves, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != stdfs::file_type::directory) continue;
    removed += remove_leftover_files(it->path() / "datapacks", [](const stdfs::path&) { return true; });
  }
  for (stdfs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == stdfs::file_type::regular &&
        is_backup_part_name(it->path().filename().native()) && remove_one(it->path(), false))
      ++removed;
  }
  return removed;
}

// The Java runtime's half-unpacked and replaced folders directly inside the java folder.
std::size_t clear_java_folders(const stdfs::path& java) {
  std::size_t removed = 0;
  std::error_code ec;
  for (stdfs::directory_iterator it(java, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != stdfs::file_type::directory) continue;
    const std::string name = it->path().filename().string();
    std::string_view rest = name;
    if (rest.starts_with(".unpack-")) {
      rest.remove_prefix(8);
    } else if (rest.starts_with(".old-")) {
      rest.remove_prefix(5);
    } else {
      continue;
    }
    if (is_uuid_text(rest) && remove_one(it->path(), true)) ++removed;
  }
  return removed;
}

}  // namespace

void remove_crash_leftovers(const AppState& state) {
  const stdfs::path& data = state.data_dir;
  // First, so a game folder a killed restore left moved aside is back before anything looks at it.
  if (state.instance_store) {
    for (const auto& instance : state.instance_store->all())
      evolution::recover_interrupted_restores(instance.game_dir);
  }
  const stdfs::path instances = instances_dir(data);
  std::set<stdfs::path> game_dirs;
  if (state.instance_store) {
    for (const auto& instance : state.instance_store->all())
      game_dirs.insert(stdfs::path(instance.game_dir).lexically_normal());
  }
  std::size_t removed = clear_java_folders(java_dir(data));
  // Instance folders hold the user's files: the top of each, and the stored game folders below.
  removed += remove_leftover_files(data, [&](const stdfs::path& folder) {
    const stdfs::path normal = folder.lexically_normal();
    return normal != instances.lexically_normal() && !game_dirs.contains(normal);
  });
  removed += remove_leftover_files(
      instances, [&](const stdfs::path& folder) { return folder.parent_path() == instances; });
  for (const auto& game_dir : game_dirs) removed += clear_game_folder(game_dir);
  if (removed > 0) log::info("startup", "removed " + std::to_string(removed) + " leftovers of a killed run");
  if (state.instance_store) instance::remove_unstored_instance_folders(*state.instance_store);
}

}  // namespace tolvar
