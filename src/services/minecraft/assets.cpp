/*
 * Brings a version's asset index, asset objects and log configuration to disk and answers where
 * they lie. install_assets fetches the index if it is missing, collects the objects not yet
 * stored, downloads them, and only then links them under their names for games that look assets up
 * by name. Objects that may wait go to a task on the shared pool, and their index id stays in
 * g_deferred_indexes until that task ends. Parsed indexes are shared read-only through a small
 * cache. The id list and the cache each have their own mutex.
 */
#include "services/minecraft/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/paths.hpp"
#include "util/command_error.hpp"
#include "util/file_identity.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/thread_pool.hpp"

namespace tolvar::minecraft {
namespace {

// Index ids with a background batch running; at most one batch per id.
std::mutex g_deferred_mutex;
std::vector<std::string> g_deferred_indexes;

// Letters and digits only, so a hash from the index cannot bring a separator or dots into a path;
// at least two, because the first two name the object's subfolder.
bool valid_hash(std::string_view hash) {
  return hash.size() >= 2 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// Links are followed, so a dangling link counts as missing, and so does a path whose status cannot
// be read.
bool exists_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Looks at paths below one folder opened once, so each look walks only the names under it; when the folder
// cannot be opened, whole paths are looked at. A look that fails counts as nothing being there.
class FolderLooks {
 public:
  // Members are initialised in the order of their declaration and fd_ is opened from dir_, so dir_
  // must stay declared first.
  explicit FolderLooks(std::filesystem::path dir)
      : dir_(std::move(dir)), fd_(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderLooks() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLooks(const FolderLooks&) = delete;
  FolderLooks& operator=(const FolderLooks&) = delete;

  // Anything at `relative`, links followed.
  bool exists(const std::string& relative) const {
    struct stat st {};
    return look(relative, st, 0);
  }
  // A regular file itself at `relative`, not a link.
  bool is_plain_file(const std::string& relative) const {
    struct stat st {};
    return look(relative, st, AT_SYMLINK_NOFOLLOW) && S_ISREG(st.st_mode);
  }

 private:
  bool look(const std::string& relative, struct stat& st, int flags) const {
    if (fd_ >= 0) return ::fstatat(fd_, relative.c_str(), &st, flags) == 0;
    return ::fstatat(AT_FDCWD, (dir_ / relative).c_str(), &st, flags) == 0;
  }
  std::filesystem::path dir_;
  int fd_;
};

// Parsed indexes kept by path and file identity: one launch reads its index several times, and every launch
// reads it again. The most recently used few are kept.
constexpr std::size_t kKeptIndexes = 4;
struct KeptIndex {
  std::string path;
  FileIdentity file;
  std::shared_ptr<const AssetIndex> index;
};
std::mutex g_index_mutex;
// Least recently used first; guarded by g_index_mutex.
std::vector<KeptIndex> g_kept_indexes;

struct ObjectPlan {
  std::uint64_t size = 0;
  bool held_back = true;  // stays true only while every name using the hash is held back
};

// An id that stays one name inside its folder: no separator, colon or NUL, not "." or "..".
bool plain_id(std::string_view id) {
  // The length 4 makes the NUL part of the set instead of its end. An empty id passes;
  // named_assets_dir and log_config_path test for that themselves.
  return id != "." && id != ".." && id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> asset_index_path(const std::filesystem::path& base,
                                                      std::string_view id) {
  if (!plain_id(id)) return std::nullopt;
  return asset_indexes_dir(base) / (std::string(id) + ".json");
}

std::filesystem::path asset_object_path(const std::filesystem::path& base, std::string_view hash) {
  return asset_objects_dir(base) / std::string(hash.substr(0, 2)) / std::string(hash);
}

bool is_deferred_asset(std::string_view name) {
  return name.starts_with("minecraft/sounds/music/") || name.starts_with("minecraft/sounds/records/") ||
         (name.starts_with("minecraft/lang/") && name != "minecraft/lang/en_us.json");
}

std::shared_ptr<const AssetIndex> load_asset_index(const std::filesystem::path& path) {
  // Taken before the read: a file replaced meanwhile is kept under the old identity and read again next time.
  const auto file = settled_file_identity(path);
  if (file) {
    std::lock_guard lock(g_index_mutex);
    for (auto it = g_kept_indexes.begin(); it != g_kept_indexes.end(); ++it) {
      if (it->path != path.native() || !(it->file == *file)) continue;
      auto index = it->index;
      // Moves the hit to the back, the most recently used end: a hit on A turns A, B, C into B, C,
      // A. The index is copied out first because `it` refers to another entry afterwards.
      std::rotate(it, it + 1, g_kept_indexes.end());
      return index;
    }
  }
  // Read and parsed without the lock, so a slow read holds up no other caller; two threads may
  // both parse the same file.
  auto index = std::make_shared<const AssetIndex>(read_asset_index(path));
  if (file) {
    std::lock_guard lock(g_index_mutex);
    // Drops an outdated entry, or one that another thread added meanwhile, so a path is held once.
    // If four others remain, the front one goes; callers that hold its shared_ptr keep that index
    // alive.
    std::erase_if(g_kept_indexes, [&](const KeptIndex& kept) { return kept.path == path.native(); });
    if (g_kept_indexes.size() >= kKeptIndexes) g_kept_indexes.erase(g_kept_indexes.begin());
    g_kept_indexes.push_back({path.native(), *file, index});
  }
  return index;
}

AssetIndex read_asset_index(const std::filesystem::path& path) {
  std::string text;
  try {
    text = fs::read_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
  try {
    return parse_asset_index(text);
  } catch (const JsonError& e) {
    throw error_from_json(e);
  }
}

std::optional<std::filesystem::path> named_assets_dir(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& game_dir,
                                                      std::string_view index_id, const AssetIndex& index) {
  // Resources win when both flags are set. An empty game_dir gives the relative path "resources",
  // so install_assets checks that it has a game folder before placing anything there.
  if (index.map_to_resources) return game_dir / "resources";
  if (index.is_virtual && plain_id(index_id) && !index_id.empty())
    return asset_virtual_dir(data_dir) / std::string(index_id);
  return std::nullopt;
}

void place_named_assets(const std::filesystem::path& data_dir, const AssetIndex& index,
                        const std::filesystem::path& folder) {
  namespace stdfs = std::filesystem;
  try {
    fs::create_dirs(folder);
    const FolderLooks looks(folder);
    for (const auto& [name, object] : index.objects) {
      if (!valid_hash(object.hash)) continue;
      // The quick look is limited to names that plainly stay below the folder: an absolute name
      // would make fstatat ignore the opened folder, and ".." could climb out of it.
      std::error_code ec;
      // A plain name already in place costs one look; everything else goes through the guard.
      if (!name.empty() && !name.starts_with('/') && name.find('\\') == std::string::npos &&
          name.find("..") == std::string::npos && looks.is_plain_file(name))
        continue;
      const auto target = join_within_base(folder, name);
      if (!target) {
        log::warn("minecraft", "asset name left out, it would leave its folder: " + name);
        continue;
      }
      if (exists_at(*target)) continue;
      const auto source = asset_object_path(data_dir, object.hash);
      fs::create_dirs(target->parent_path());
      // The link and the stored object are one file, so writing into either in place changes both.
      // With the error code, a failed link, as across file systems, leads to the copy instead of
      // the catch below.
      stdfs::create_hard_link(source, *target, ec);
      if (ec) {
        log::debug("minecraft", "asset " + name + " copied, no hard link: " + ec.message());
        fs::write_atomic(*target, fs::read_file(source));
      }
    }
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
}

std::filesystem::path game_assets_dir(const std::filesystem::path& data_dir,
                                      const std::filesystem::path& game_dir, const VersionDetail& version) {
  const std::string id = version.asset_index ? version.asset_index->id : version.assets.value_or("legacy");
  if (version.asset_index) {
    if (const auto path = asset_index_path(data_dir, id); path && exists_at(*path)) {
      try {
        if (auto folder = named_assets_dir(data_dir, game_dir, id, *load_asset_index(*path))) return *folder;
      } catch (const CommandError& e) {
        // Logged and not thrown on, so an unreadable index still yields the fallback folder.
        log::warn("minecraft", "asset index " + id + " unreadable at launch: " + describe_failure(e));
      }
    }
  }
  // The id may have been refused by asset_index_path above, so it is sanitized before it names a
  // folder.
  return asset_virtual_dir(data_dir) / sanitize_file_name(id);
}

void install_assets(const MinecraftService& service, const VersionDetail& version,
                    const std::optional<std::string>& instance_id, bool defer_assets,
                    const std::optional<std::filesystem::path>& game_dir) {
  if (!version.asset_index) return;
  const AssetIndexRef& ref = *version.asset_index;
  const auto index_path = asset_index_path(service.data_dir, ref.id);
  if (!index_path) return;
  if (!exists_at(*index_path)) {
    download::download_file(
        service.downloads, "assets (" + ref.id + ")", instance_id,
        download::DownloadRequest{ref.url, *index_path, download::FileHash{ref.sha1, {}, {}}, std::nullopt});
  }
  // Must live until the function ends: `order` and `plans` hold views of its hash strings, and the
  // cache may drop its own reference at any time.
  const auto kept_index = load_asset_index(*index_path);
  const AssetIndex& index = *kept_index;
  // Assets found by name are placed right after the batch: none of them can wait for a later one.
  const auto named_dir = named_assets_dir(service.data_dir, game_dir.value_or(""), ref.id, index);
  if (index.is_virtual || index.map_to_resources) defer_assets = false;

  // One plan per content: a hash shared by several names is fetched once, and held back only when every
  // name that uses it would be held back.
  std::vector<std::string_view> order;
  // The map has no order of its own; `order` keeps the hashes in the sequence of the index.
  std::unordered_map<std::string_view, ObjectPlan> plans;
  plans.reserve(index.objects.size());
  for (const auto& [name, object] : index.objects) {
    if (!valid_hash(object.hash)) continue;
    auto [it, fresh] = plans.try_emplace(object.hash, ObjectPlan{object.size, true});
    if (fresh) order.push_back(object.hash);
    // Once cleared it is never set again: a hash used by both minecraft/sounds/music/a.ogg and
    // minecraft/textures/b.png goes to the main batch, whichever name comes first.
    if (!defer_assets || !is_deferred_asset(name)) it->second.held_back = false;
  }

  std::vector<download::DownloadRequest> main, held_back;
  const FolderLooks objects(asset_objects_dir(service.data_dir));
  std::string relative;
  for (std::string_view hash : order) {
    // "abcd" gives "ab/abcd", the place asset_object_path names, relative to the objects folder.
    relative.assign(hash.substr(0, 2)).append("/").append(hash);
    if (objects.exists(relative)) continue;
    const auto destination = asset_object_path(service.data_dir, hash);
    const ObjectPlan& plan = plans[hash];
    download::DownloadRequest request{
        url_join(service.resources_base, std::string(hash.substr(0, 2)) + "/" + std::string(hash)),
        destination, download::FileHash{std::string(hash), {}, {}}, plan.size};
    (plan.held_back ? held_back : main).push_back(std::move(request));
  }

  // Comes before the placing below, which links from the stored objects.
  download::download_batch(service.downloads, "Game assets (" + ref.id + ")", std::move(main), instance_id);
  if (named_dir && (!index.map_to_resources || game_dir))
    place_named_assets(service.data_dir, index, *named_dir);
  if (held_back.empty()) return;
  {
    std::lock_guard lock(g_deferred_mutex);
    // Test and entry share one lock, so two installations cannot both start a batch for the same
    // id. The later one drops its own requests.
    if (std::find(g_deferred_indexes.begin(), g_deferred_indexes.end(), ref.id) != g_deferred_indexes.end())
      return;
    // Entered before the submit: a quick task could otherwise remove the id first, and the late
    // entry would then block later batches for it.
    g_deferred_indexes.push_back(ref.id);
  }
  // Captured by value because the task may outlive this call and `service`; `mutable` lets the
  // captures be moved on.
  ThreadPool::shared().submit([manager = service.downloads, id = ref.id, requests = std::move(held_back),
                               instance_id]() mutable {
    download_deferred_assets(std::move(manager), std::move(id), std::move(requests), std::move(instance_id));
  });
}

void download_deferred_assets(download::DownloadManager manager, std::string index_id,
                              std::vector<download::DownloadRequest> requests,
                              std::optional<std::string> instance_id) {
  try {
    download_batch(manager, "Music & languages (" + index_id + ")", std::move(requests), instance_id);
  } catch (...) {
    // The batch's task has announced its failure in its final progress event; nothing waits for this one.
    log::warn("minecraft",
              "music and languages for " + index_id + " not fetched: " + describe_current_failure());
  }
  // Reached after a failure too, because the catch takes everything; an id left behind would keep
  // install_assets from starting another batch for it.
  std::lock_guard lock(g_deferred_mutex);
  std::erase(g_deferred_indexes, index_id);
}

// Also true while the task still waits for a pool thread, since the id is listed before the
// submit.
bool deferred_assets_running(std::string_view index_id) {
  std::lock_guard lock(g_deferred_mutex);
  return std::find(g_deferred_indexes.begin(), g_deferred_indexes.end(), index_id) !=
         g_deferred_indexes.end();
}

std::optional<std::filesystem::path> log_config_path(const std::filesystem::path& data_dir,
                                                     const VersionDetail& version) {
  if (!version.logging_client) return std::nullopt;
  const std::string& id = version.logging_client->file.id;
  // An empty id would name the folder itself.
  if (id.empty() || !plain_id(id)) return std::nullopt;
  return log_configs_dir(data_dir) / id;
}

void install_log_config(const MinecraftService& service, const VersionDetail& version,
                        const std::optional<std::string>& instance_id) {
  const auto path = log_config_path(service.data_dir, version);
  // A version without a log configuration is passed over silently, one with an unusable id gets a
  // warning; neither raises an error.
  if (!path) {
    if (version.logging_client)
      log::warn("minecraft", "log configuration of " + version.id + " left out: its id names no plain file");
    return;
  }
  if (exists_at(*path)) return;
  const LoggingFile& file = version.logging_client->file;
  download::download_file(
      service.downloads, "Log configuration", instance_id,
      download::DownloadRequest{file.url, *path, download::FileHash{file.sha1, {}, {}}, file.size});
}

}  // namespace tolvar::minecraft
