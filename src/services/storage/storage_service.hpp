// The storage report and clean-up: measures the content of every instance, offers unused game versions, old
// logs, cache folders, world backups and the evolution folders of deleted instances (as backups) for
// removal, and removes what a fresh scan offers. Stateless; walks never follow a link. Called by the storage
// commands on their own pool task.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tolvar::storage {

// What the storage service reads of an instance record.
struct StorageInstance {
  std::string id;
  std::string name;
  std::string minecraft_version;
  std::string game_dir;
};

struct CleanupItem {
  std::string id;
  std::string category;  // "old_versions", "logs", "cache" or "backups"
  std::string label;
  std::string path;  // for "logs": the instance's id
  std::uint64_t size_bytes = 0;
  bool is_dir = false;
  bool default_selected = false;
};
Json cleanup_item_to_json(const CleanupItem& item);

struct StorageCategory {
  std::string id;
  std::string label;
  std::uint64_t size_bytes = 0;
  std::uint64_t cleanable_bytes = 0;
  std::uint32_t item_count = 0;
};

struct StorageReport {
  std::vector<StorageCategory> categories;
  std::uint64_t total_bytes = 0;
  std::uint64_t cleanable_bytes = 0;
};
Json storage_report_to_json(const StorageReport& report);

enum class ContentKind { mod, resourcepack, shader };

struct ScanOptions {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // A download is running: its temporary files and the download cache may be open, and an unlinked open file
  // would be lost, so those two cache items are shown as skipped and never removed.
  bool downloads_active = false;
};

// Bytes under `folder`, links counted as themselves; 0 when it cannot be listed.
std::uint64_t compute_dir_size(const std::filesystem::path& folder);
// Size and entry count of one kind of content over all instances (disabled items included).
std::pair<std::uint64_t, std::uint32_t> measure_content_folders(const std::vector<StorageInstance>& instances,
                                                                ContentKind kind);
std::vector<CleanupItem> scan_cleanup_items(const std::filesystem::path& data_dir,
                                            const std::vector<StorageInstance>& instances,
                                            const ScanOptions& options = {});
StorageReport build_storage_report(const std::filesystem::path& data_dir,
                                   const std::vector<StorageInstance>& instances,
                                   const ScanOptions& options = {});
// Removes the items of a fresh scan whose ids are in `item_ids`; answers the bytes freed by removals that
// succeeded. Unknown ids are ignored.
std::uint64_t clean_storage_items(const std::filesystem::path& data_dir,
                                  const std::vector<StorageInstance>& instances,
                                  const std::vector<std::string>& item_ids, const ScanOptions& options = {});

}  // namespace tolvar::storage
