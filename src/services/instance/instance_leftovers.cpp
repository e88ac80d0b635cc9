#include "services/instance/instance_leftovers.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "services/servers/server_list_file.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::instance {
namespace {

namespace stdfs = std::filesystem;

// The server list a new instance is seeded with (its one featured entry, at whatever address the endpoints
// gave; or none, when the seeding was cut short).
bool is_seeded_server_list(const stdfs::path& file) {
  try {
    auto read = fs::read_file_capped(file, 64 * 1024);
    if (read.status != fs::CappedFile::Status::ok) return false;
    if (read.bytes.empty()) return true;
    const auto entries = servers::parse_servers_dat(read.bytes);
    return entries.empty() ||
           (entries.size() == 1 && entries[0].name == servers::kFeaturedServerName && !entries[0].icon);
  } catch (const std::exception& e) {
    log::debug("instances", "server list of a leftover folder unreadable: " + describe_failure(e));
    return false;
  }
}

bool holds_only_skeleton(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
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
  return !ec;
}

}  // namespace

std::size_t remove_unstored_instance_folders(const InstanceStore& store) {
  std::set<stdfs::path> used;
  for (const auto& instance : store.all()) {
    std::error_code canonical_ec;
    used.insert(stdfs::weakly_canonical(instance.game_dir, canonical_ec));
    used.insert(stdfs::path(instance.game_dir).lexically_normal());
  }
  std::size_t removed = 0;
  std::error_code ec;
  const stdfs::path root = store.instances_dir();
  stdfs::directory_iterator it(root, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != stdfs::file_type::directory) continue;
    const stdfs::path dir = it->path().lexically_normal();
    std::error_code canonical_ec;
    const stdfs::path real_dir = stdfs::weakly_canonical(dir, canonical_ec);
    bool in_use = false;
    for (const auto& u : used) {
      if (u.empty()) continue;
      for (const auto& d : {dir, real_dir}) {
        if (lexically_within(d, u) || lexically_within(u, d)) in_use = true;
      }
    }
    if (in_use || !holds_only_skeleton(dir)) continue;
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
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::warn("instances", "cannot list " + root.string() + ": " + ec.message());
  return removed;
}

}  // namespace tolvar::instance
