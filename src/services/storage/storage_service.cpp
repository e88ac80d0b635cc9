/*
 * Measures launcher and game folders through one directory lister and turns what can be removed
 * into cleanup items. The report adds these items to the measured content sizes, and cleaning runs
 * the same scan again and acts on the items whose ids were asked for, so the paths it deletes come
 * from the scan and not from the caller. An item's category decides how it is removed: logs are
 * looked up again file by file, the rest go by path. No state is kept between calls.
 */
#include "services/storage/storage_service.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/paths.hpp"
#include "util/utf8.hpp"

namespace tolvar::storage {

namespace {

using std::filesystem::path;

// Seven days: 7 * 24 * 3600 = 604800.
constexpr std::int64_t kOldAfterSeconds = 604800;

// One directory entry with its lstat result. Because the link itself was examined, real_dir() is
// false for a link to a folder, which keeps the recursive walk inside the tree.
struct Entry {
  std::string name;  // raw bytes
  path full;
  struct stat st;
  bool real_dir() const { return S_ISDIR(st.st_mode); }
};

// One level of `folder`, by name; entries that cannot be examined are skipped, a folder that cannot be listed
// gives nothing. lstat: a link is an entry of its own and is never followed.
std::vector<Entry> list_dir(const path& folder) {
  std::vector<Entry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* de = ::readdir(dir)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    Entry e{name, folder / name, {}};
    if (::lstat(e.full.c_str(), &e.st) != 0) continue;
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  // readdir promises no order; sorting by raw bytes gives the items the same order on each scan of
  // an unchanged folder.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// The file's length, not the disk blocks it occupies; for a link it is the length of the stored
// target.
std::uint64_t entry_size(const Entry& e) {
  return static_cast<std::uint64_t>(e.st.st_size);
}

// Path names are raw bytes, while ids, labels and JSON need valid text. The result is for display
// and for comparison with other converted paths.
std::string text(const path& p) {
  return utf8::lossy_per_byte(p.native());
}

// A modification time in the future is never old. An age of exactly 604800 seconds already counts
// as old, 604799 does not.
bool is_old(const Entry& e, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto mtime = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(e.st.st_mtim.tv_sec) + nanoseconds(e.st.st_mtim.tv_nsec)));
  return mtime <= now && now - mtime >= seconds(kOldAfterSeconds);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The length test must come first: the unsigned subtraction would wrap for a name shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The part after the last dot; none when the only dot is the first character or there is no dot.
bool has_zip_extension(std::string_view name) {
  // "world.zip" passes; ".zip", "world.zip.part" and "world.ZIP" do not, as the comparison is
  // case-sensitive.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "zip";
}

// The old log and crash-report files of a game folder as they are at this moment.
std::vector<Entry> old_log_files(const path& game_dir, std::chrono::system_clock::time_point now) {
  // In logs only names ending in ".log.gz" qualify, so a plain "latest.log" is never offered
  // whatever its age. In crash-reports any old entry that is not a folder does.
  std::vector<Entry> out;
  for (auto& e : list_dir(game_dir / "logs")) {
    if (!e.real_dir() && ends_with(e.name, ".log.gz") && is_old(e, now)) out.push_back(std::move(e));
  }
  for (auto& e : list_dir(game_dir / "crash-reports")) {
    if (!e.real_dir() && is_old(e, now)) out.push_back(std::move(e));
  }
  return out;
}

// A cache location, found by calling `place` with the data folder. download_owned marks the
// folders that must be left alone while a download runs.
struct CacheFolder {
  const char* label;
  path (*place)(const path&);
  bool download_owned;
};
const std::array<CacheFolder, 5> kCacheFolders{{
    {"Modrinth cache", modrinth_cache_dir, false},
    {"CurseForge cache", curseforge_cache_dir, false},
    {"Image cache", image_cache_dir, false},
    {"Download temp files", download_temp_dir, true},
    {"Download cache", download_cache_dir, true},
}};

// Finds the table row behind a scanned item, or null for other categories. It compares paths
// because the item's label may carry the "skipped" suffix.
const CacheFolder* cache_folder_of(const path& data_dir, const CleanupItem& item) {
  if (item.category != "cache") return nullptr;
  for (const auto& c : kCacheFolders) {
    if (text(c.place(data_dir)) == item.path) return &c;
  }
  return nullptr;
}

const char* content_folder_name(ContentKind kind) {
  switch (kind) {
    case ContentKind::mod:
      return "mods";
    case ContentKind::resourcepack:
      return "resourcepacks";
    case ContentKind::shader:
      return "shaderpacks";
  }
  // Reached only for a value outside the enumerators.
  return "mods";
}

// The evolution folders (snapshots, migration history) that no stored instance owns: left by an instance
// deleted without its files, or by a build that kept them on delete.
std::vector<CleanupItem> deleted_instance_snapshots(const path& data_dir,
                                                    const std::vector<StorageInstance>& instances) {
  std::set<std::string> owned;
  // Takes the folder name from the same function that places an instance's folder, so the names
  // compare exactly. `instances` must be complete: an instance left out would have its folder
  // listed as deleted.
  for (const auto& i : instances) owned.insert(instance_evolution_dir(data_dir, i.id).filename().native());
  std::vector<CleanupItem> out;
  for (const auto& e : list_dir(evolution_dir(data_dir))) {
    if (!e.real_dir() || owned.count(e.name)) continue;
    std::size_t archives = 0;
    for (const auto& inner : list_dir(e.full))
      if (!inner.real_dir() && has_zip_extension(inner.name)) ++archives;
    // Offered even with no archives or zero bytes, and not preselected, as it may hold the last
    // copy of a world. The label reads "1 snapshot" but "0 snapshots".
    out.push_back(
        {"snapshots:" + utf8::lossy_per_byte(e.name), "backups",
         "Deleted instance \u2014 " + std::to_string(archives) + " snapshot" + (archives == 1 ? "" : "s"),
         text(e.full), compute_dir_size(e.full), true, false});
  }
  return out;
}

}  // namespace

Json cleanup_item_to_json(const CleanupItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["category"] = item.category;
  out["label"] = item.label;
  out["path"] = item.path;
  out["size_bytes"] = item.size_bytes;
  out["is_dir"] = item.is_dir;
  out["default_selected"] = item.default_selected;
  return out;
}

Json storage_report_to_json(const StorageReport& report) {
  Json categories = Json::array();
  for (const auto& c : report.categories) {
    Json entry = Json::object();
    entry["id"] = c.id;
    entry["label"] = c.label;
    entry["size_bytes"] = c.size_bytes;
    entry["cleanable_bytes"] = c.cleanable_bytes;
    entry["item_count"] = c.item_count;
    categories.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["categories"] = std::move(categories);
  out["total_bytes"] = report.total_bytes;
  out["cleanable_bytes"] = report.cleanable_bytes;
  return out;
}

std::uint64_t compute_dir_size(const path& folder) {
  std::uint64_t total = 0;
  // Folders add only what they contain, not their own directory size: files of 10 and 20 bytes
  // plus a subfolder holding 5 give 35.
  for (const auto& e : list_dir(folder)) total += e.real_dir() ? compute_dir_size(e.full) : entry_size(e);
  return total;
}

std::pair<std::uint64_t, std::uint32_t> measure_content_folders(const std::vector<StorageInstance>& instances,
                                                                ContentKind kind) {
  std::uint64_t size = 0;
  std::uint32_t count = 0;
  for (const auto& instance : instances) {
    const path folder = path(instance.game_dir) / content_folder_name(kind);
    // Covers the whole tree, ".disabled" included, so the loop below only counts and must not add
    // sizes again.
    size += compute_dir_size(folder);
    for (const auto& e : list_dir(folder)) {
      // Disabled entries count one by one in place of their folder: three mods beside a
      // ".disabled" folder with two more give 5. Other subfolders count as one.
      if (e.name == ".disabled" && e.real_dir()) {
        count += static_cast<std::uint32_t>(list_dir(e.full).size());
      } else {
        ++count;
      }
    }
  }
  return {size, count};
}

std::vector<CleanupItem> scan_cleanup_items(const path& data_dir,
                                            const std::vector<StorageInstance>& instances,
                                            const ScanOptions& options) {
  std::vector<CleanupItem> items;

  // Version names in use by at least one instance. A folder named like one of them is not offered.
  std::set<std::string> used_versions;
  for (const auto& i : instances) used_versions.insert(i.minecraft_version);
  for (const auto& e : list_dir(versions_dir(data_dir))) {
    std::error_code ec;
    if (!std::filesystem::is_directory(e.full, ec)) continue;
    // Only folders holding a client.jar are treated as game versions; others under the versions
    // folder are left out.
    if (!std::filesystem::exists(e.full / "client.jar", ec)) continue;
    if (used_versions.count(e.name)) continue;
    const std::uint64_t size = compute_dir_size(e.full);
    if (size == 0) continue;
    const std::string name = utf8::lossy_per_byte(e.name);
    items.push_back({"old_version:" + name, "old_versions", "Minecraft " + name + " (unused)", text(e.full),
                     size, true, true});
  }

  for (const auto& instance : instances) {
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    // All old files of an instance become one item, so `path` carries the instance id in place of
    // a file path, and cleaning must list the files again.
    for (const auto& e : old_log_files(instance.game_dir, options.now)) {
      total += entry_size(e);
      ++count;
    }
    // Also drops the item when every matching file is empty.
    if (total == 0) continue;
    items.push_back(
        {"logs:" + instance.id, "logs",
         instance.name + " \u2014 " + std::to_string(count) + " old log file" + (count == 1 ? "" : "s"),
         instance.id, total, false, true});
  }

  for (const auto& c : kCacheFolders) {
    const path folder = c.place(data_dir);
    const std::uint64_t size = compute_dir_size(folder);
    if (size == 0) continue;
    // The id uses the plain table label, so it stays the same when the visible label gains the
    // suffix below.
    CleanupItem item{std::string("cache:") + c.label, "cache", c.label, text(folder), size, true, true};
    if (c.download_owned && options.downloads_active) {
      item.label += " (skipped while a download is running)";
      item.default_selected = false;
    }
    items.push_back(std::move(item));
  }

  for (const auto& instance : instances) {
    for (const auto& e : list_dir(path(instance.game_dir) / "backups")) {
      // Only zip files directly inside the folder are listed, each as its own item and none
      // preselected.
      if (e.real_dir() || !has_zip_extension(e.name)) continue;
      const std::string name = utf8::lossy_per_byte(e.name);
      items.push_back({"backup:" + instance.id + ":" + name, "backups", instance.name + " \u2014 " + name,
                       text(e.full), entry_size(e), false, false});
    }
  }

  for (auto& item : deleted_instance_snapshots(data_dir, instances)) items.push_back(std::move(item));
  return items;
}

StorageReport build_storage_report(const path& data_dir, const std::vector<StorageInstance>& instances,
                                   const ScanOptions& options) {
  StorageReport report;
  const auto mods = measure_content_folders(instances, ContentKind::mod);
  const auto packs = measure_content_folders(instances, ContentKind::resourcepack);
  const auto shaders = measure_content_folders(instances, ContentKind::shader);
  report.categories = {
      {"mods", "Mods", mods.first, 0, mods.second},
      {"resourcepacks", "Resource Packs", packs.first, 0, packs.second},
      {"shaders", "Shaders", shaders.first, 0, shaders.second},
      {"old_versions", "Old Versions", 0, 0, 0},
      {"logs", "Logs", 0, 0, 0},
      {"cache", "Cache", 0, 0, 0},
      {"backups", "Backups", 0, 0, 0},
  };
  // Adds each item to the category with the same id. The four lower categories start at zero, so
  // they show only what can be removed: with 500 bytes of mods and a 200-byte cache, the total is
  // 700 and the cleanable part 200.
  for (const auto& item : scan_cleanup_items(data_dir, instances, options)) {
    for (auto& c : report.categories) {
      if (c.id != item.category) continue;
      c.size_bytes += item.size_bytes;
      c.cleanable_bytes += item.size_bytes;
      ++c.item_count;
    }
  }
  for (const auto& c : report.categories) {
    report.total_bytes += c.size_bytes;
    report.cleanable_bytes += c.cleanable_bytes;
  }
  return report;
}

std::uint64_t clean_storage_items(const path& data_dir, const std::vector<StorageInstance>& instances,
                                  const std::vector<std::string>& item_ids, const ScanOptions& options) {
  // A set, so an id given twice is handled once.
  const std::set<std::string> wanted(item_ids.begin(), item_ids.end());
  std::uint64_t freed = 0;
  for (const auto& item : scan_cleanup_items(data_dir, instances, options)) {
    if (!wanted.count(item.id)) continue;
    if (item.category == "logs") {
      auto owner =
          std::find_if(instances.begin(), instances.end(), [&](const auto& i) { return i.id == item.path; });
      if (owner == instances.end()) continue;
      // Listed afresh with the same `now` as the scan. Each file counts by itself, so one failed
      // unlink does not lose the bytes of the others.
      for (const auto& e : old_log_files(owner->game_dir, options.now)) {
        if (::unlink(e.full.c_str()) == 0) freed += entry_size(e);
      }
      continue;
    }
    const CacheFolder* cache = cache_folder_of(data_dir, item);
    // Checked here as well as in the scan, because a caller can ask for an item that was not
    // preselected.
    if (cache && cache->download_owned && options.downloads_active) continue;
    std::error_code ec;
    if (item.is_dir) {
      std::filesystem::remove_all(item.path, ec);
    } else if (::unlink(item.path.c_str()) != 0) {
      ec = std::error_code(errno, std::system_category());
    }
    // All or nothing: a folder removed only in part reports an error and adds no bytes, even
    // though some files are gone.
    if (!ec) freed += item.size_bytes;
    // Writers of a cache folder expect it to exist for the rest of the run.
    if (cache) ::mkdir(item.path.c_str(), 0700);
  }
  return freed;
}

}  // namespace tolvar::storage
