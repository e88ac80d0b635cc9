/*
 * Finds the per-user data folder, makes it with its start-up sub-folders, and builds the paths
 * inside it. The path functions take the data folder as an argument and touch no disk, so they
 * work for a folder that does not exist yet. Their names are spelled apart from kDataSubfolders: a
 * folder renamed in one place must be renamed in the other, or start-up makes a folder nobody
 * uses.
 */
#include "base/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "util/fs.hpp"
#include "util/path_guard.hpp"

namespace tolvar {

std::filesystem::path resolve_data_dir() {
  // An unset, empty or relative value is passed over and HOME is tried, so the result never
  // depends on the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
  throw std::runtime_error(
      "app data dir must be resolvable: neither XDG_DATA_HOME nor HOME is an absolute path");
}

void ensure_data_dirs(const std::filesystem::path& data_dir) {
  // Parents above the data folder are the user's (e.g. ~/.local/share); only our own folders are private.
  if (data_dir.has_parent_path()) fs::create_dirs(data_dir.parent_path(), 0755);
  // Comes after the parents, which would otherwise be made with the private mode too.
  fs::create_dirs(data_dir, 0700);
  // A folder made by an older build or by hand may be open to others: narrow it when it is ours.
  struct stat st {};
  // The tests run left to right, and chmod is reached only for a folder of the effective user with
  // some group or other bits set. Mode 0755 gives 055 and is narrowed; 0700 gives 0 and is left
  // alone. The body runs only when chmod itself fails.
  if (::stat(data_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0 && ::chmod(data_dir.c_str(), 0700) != 0) {
    fs::throw_errno("cannot make the data folder private", data_dir, errno);
  }
  for (std::string_view sub : kDataSubfolders) fs::create_dirs(data_dir / sub, 0700);
}

std::filesystem::path settings_file(const std::filesystem::path& d) {
  return d / "settings.json";
}
std::filesystem::path instances_file(const std::filesystem::path& d) {
  return d / "instances.json";
}
std::filesystem::path accounts_file(const std::filesystem::path& d) {
  return d / "auth.json";
}
std::filesystem::path instances_dir(const std::filesystem::path& d) {
  return d / "instances";
}
std::filesystem::path modrinth_cache_dir(const std::filesystem::path& d) {
  return d / "cache" / "modrinth";
}
std::filesystem::path curseforge_cache_dir(const std::filesystem::path& d) {
  return d / "cache" / "curseforge";
}
// Not among kDataSubfolders, so ensure_data_dirs does not make it.
std::filesystem::path mojang_cache_dir(const std::filesystem::path& d) {
  return d / "cache" / "mojang";
}
std::filesystem::path image_cache_dir(const std::filesystem::path& d) {
  return d / "cache" / "images";
}
std::filesystem::path download_temp_dir(const std::filesystem::path& d) {
  return d / "downloads" / "temp";
}
std::filesystem::path download_cache_dir(const std::filesystem::path& d) {
  return d / "downloads" / "cache";
}
std::filesystem::path java_dir(const std::filesystem::path& d) {
  return d / "java";
}
std::filesystem::path libraries_dir(const std::filesystem::path& d) {
  return d / "meta" / "libraries";
}
// Root of the four folders below, which follow when it changes. Start-up makes it only as the
// parent of indexes and objects; virtual and log_configs are not made then.
std::filesystem::path assets_dir(const std::filesystem::path& d) {
  return d / "meta" / "assets";
}
std::filesystem::path asset_indexes_dir(const std::filesystem::path& d) {
  return assets_dir(d) / "indexes";
}
std::filesystem::path asset_objects_dir(const std::filesystem::path& d) {
  return assets_dir(d) / "objects";
}
std::filesystem::path asset_virtual_dir(const std::filesystem::path& d) {
  return assets_dir(d) / "virtual";
}
std::filesystem::path log_configs_dir(const std::filesystem::path& d) {
  return assets_dir(d) / "log_configs";
}
std::filesystem::path versions_dir(const std::filesystem::path& d) {
  return d / "meta" / "versions";
}
std::filesystem::path skins_dir(const std::filesystem::path& d) {
  return d / "skins";
}

std::filesystem::path evolution_dir(const std::filesystem::path& d) {
  return d / "evolution";
}
// The id is sanitized so that it can serve as a single folder name. lock_evolution_folder derives
// its key from this path, so ids that sanitize alike share both the folder and the lock.
std::filesystem::path instance_evolution_dir(const std::filesystem::path& d, std::string_view instance_id) {
  return evolution_dir(d) / sanitize_file_name(instance_id);
}

std::filesystem::path unfinished_exports_dir(const std::filesystem::path& d) {
  return d / "unfinished-exports";
}

std::filesystem::path unfinished_copies_dir(const std::filesystem::path& d) {
  return d / "unfinished-copies";
}

}  // namespace tolvar
