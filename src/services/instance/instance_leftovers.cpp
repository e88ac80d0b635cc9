/*
 * Settles folders in the instances folder that a killed run left behind. One pass takes the
 * folders a delete had moved aside and puts them back or removes them, depending on whether the
 * record still exists; the other removes folders no record uses that hold nothing but the start
 * skeleton. The first pass has to run before the second, which would otherwise remove a moved,
 * skeleton-only folder whose record still stands. Doubt, such as a failed read or an unknown real
 * path, keeps a folder.
 */
#include "services/instance/instance_leftovers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "services/servers/server_list_file.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::instance {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kDeletedFolderPrefix = ".deleted-";

// The server list a new instance is seeded with (its one featured entry, at whatever address the endpoints
// gave; or none, when the seeding was cut short).
bool is_seeded_server_list(const stdfs::path& file) {
  try {
    auto read = fs::read_file_capped(file, 64 * 1024);
    if (read.status != fs::CappedFile::Status::ok) return false;
    if (read.bytes.empty()) return true;
    const auto entries = servers::parse_servers_dat(read.bytes);
    // A second entry, another name or an icon makes the list count as the user's own, and its
    // folder is kept.
    return entries.empty() ||
           (entries.size() == 1 && entries[0].name == servers::kFeaturedServerName && !entries[0].icon);
  } catch (const std::exception& e) {
    log::debug("instances", "server list of a leftover folder unreadable: " + describe_failure(e));
    return false;
  }
}

// Walks the tree and gives up at the first entry outside the skeleton: an empty "saves" passes,
// "saves/World" does not. A folder with no entries at all passes too.
bool holds_only_skeleton(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    // The type is that of the entry itself, so a link named "mods" counts as foreign even when it
    // leads to an empty folder.
    const auto type = it->symlink_status(ec).type();
    if (ec) return false;
    if (type == stdfs::file_type::directory &&
        std::find(kInstanceSkeletonFolders.begin(), kInstanceSkeletonFolders.end(), rel) !=
            kInstanceSkeletonFolders.end())
      continue;
    if (type == stdfs::file_type::regular && rel == "servers.dat" && is_seeded_server_list(it->path()))
      continue;
    return false;
  }
  // A failed increment turns the iterator into the end one and leaves the loop, so its error shows
  // only here.
  return !ec;
}

// The folder above `path` ("/a" for "/a/b", "/" for "/a"); none above a root or a single relative name.
std::optional<std::string_view> folder_above(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::nullopt;
  return path.substr(0, slash == 0 ? 1 : slash);
}

// The stored game folders, each in its written and its real form, and every folder above one. A folder is
// in use when it holds a stored game folder (or is one) or lies inside one; both are a few lookups.
class StoredFolders {
 public:
  explicit StoredFolders(const std::vector<MinecraftInstance>& stored) {
    std::vector<stdfs::path> written;
    for (const auto& instance : stored) written.emplace_back(instance.game_dir);
    for (const auto& dir : written) add(dir);
    for (const auto& dir : fs::real_paths(written)) add(dir);
  }

  bool in_use(const stdfs::path& dir) const {
    const std::string normal = lexically_normalised(dir).native();
    // For a stored /d/a/b, holding_ answers for /d/a/b, /d/a, /d and /; a folder below it, such as
    // /d/a/b/mods, is found by climbing until stored_ has /d/a/b.
    if (holding_.contains(normal)) return true;
    for (std::optional<std::string_view> up = normal; up; up = folder_above(*up)) {
      if (stored_.contains(std::string(*up))) return true;
    }
    return false;
  }

 private:
  void add(const stdfs::path& game_dir) {
    std::string normal = lexically_normalised(game_dir).native();
    if (normal.empty()) return;
    // The folders above one already held are held too.
    for (std::optional<std::string_view> up = normal; up; up = folder_above(*up)) {
      if (!holding_.emplace(*up).second) break;
    }
    // Moved only after the loop, whose views point into this string.
    stored_.insert(std::move(normal));
  }

  std::unordered_set<std::string> stored_;
  std::unordered_set<std::string> holding_;
};

}  // namespace

stdfs::path deleted_instance_folder(const stdfs::path& instances_dir, std::string_view instance_id) {
  return instances_dir / (std::string(kDeletedFolderPrefix) + std::string(instance_id));
}

std::size_t settle_unfinished_deletes(const std::vector<MinecraftInstance>& stored,
                                      const stdfs::path& instances_dir,
                                      const std::function<bool(const stdfs::path& dir)>& may_remove) {
  const std::vector<fs::FolderEntry> entries = fs::list_folder_or_none(instances_dir, "instances");
  std::size_t settled = 0;
  for (const auto& entry : entries) {
    const std::string_view name = entry.name;
    if (entry.type != stdfs::file_type::directory || !name.starts_with(kDeletedFolderPrefix) ||
        !is_uuid_v4_text(name.substr(kDeletedFolderPrefix.size())))
      continue;
    const std::string_view id = name.substr(kDeletedFolderPrefix.size());
    const stdfs::path dir = instances_dir / entry.name;
    const auto owner =
        std::find_if(stored.begin(), stored.end(), [&](const MinecraftInstance& i) { return i.id == id; });
    std::error_code ec;
    if (owner != stored.end()) {
      const stdfs::path game_dir(owner->game_dir);
      // A delete moves aside only a folder that stood directly in the instances folder, so a game
      // folder elsewhere cannot be where this one came from.
      if (lexically_normalised(game_dir).parent_path() != lexically_normalised(instances_dir)) {
        log::warn("instances", "left " + dir.string() + ": its instance's game folder lies elsewhere");
        continue;
      }
      // A rename would replace an empty folder standing there, so the place must be truly free; a
      // dangling link counts as taken, and so does a status that cannot be read.
      if (stdfs::symlink_status(game_dir, ec).type() != stdfs::file_type::not_found) {
        log::warn("instances", "left " + dir.string() + ": the game folder of its instance stands");
        continue;
      }
      stdfs::rename(dir, game_dir, ec);
      if (ec) {
        log::warn("instances", "cannot put back " + game_dir.string() + ": " + ec.message());
        continue;
      }
      log::info("instances", "put back the game folder of a delete a kill cut short: " + game_dir.string());
    } else {
      // Asked only before a removal; putting a folder back needs no leave. With no function given,
      // removal is allowed.
      if (may_remove && !may_remove(dir)) continue;
      stdfs::remove_all(dir, ec);
      if (ec) {
        log::warn("instances", "not all of " + dir.string() + " was removed: " + ec.message());
        continue;
      }
      log::info("instances", "finished the delete a kill cut short: " + dir.string());
    }
    ++settled;
  }
  return settled;
}

std::size_t remove_unstored_instance_folders(const InstanceStore& store) {
  return remove_unstored_instance_folders(store.all(), store.instances_dir());
}

std::size_t remove_unstored_instance_folders(const std::vector<MinecraftInstance>& stored_list,
                                             const stdfs::path& root,
                                             const std::function<bool(const stdfs::path& dir)>& may_remove) {
  const StoredFolders stored(stored_list);
  std::size_t removed = 0;
  const std::vector<fs::FolderEntry> entries = fs::list_folder_or_none(root, "instances");
  for (const auto& entry : entries) {
    if (entry.type != stdfs::file_type::directory) continue;
    const stdfs::path dir = (root / entry.name).lexically_normal();
    if (stored.in_use(dir)) continue;
    std::error_code canonical_ec;
    // A record may reach the same folder by another path: with /x a link to /y, a record of /y/a
    // does not match /x/a as written, but does match its real path.
    const stdfs::path real_dir = stdfs::weakly_canonical(dir, canonical_ec);
    if (canonical_ec || stored.in_use(real_dir)) continue;  // kept when its real path is unknown
    // A folder that a creation has just claimed still looks like a bare skeleton, so this refusal
    // is what keeps it.
    if (may_remove && !may_remove(dir)) continue;
    if (!holds_only_skeleton(dir)) continue;
    std::error_code remove_ec;
    stdfs::remove_all(dir, remove_ec);
    if (remove_ec) {
      log::warn("instances",
                "cannot remove the unused instance folder " + dir.string() + ": " + remove_ec.message());
      continue;
    }
    log::info("instances", "removed the unused instance folder " + dir.string());
    ++removed;
  }
  return removed;
}

}  // namespace tolvar::instance
