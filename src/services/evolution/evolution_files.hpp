// What instance evolution keeps per instance in <data>/evolution/<instance id>: the snapshot list
// (snapshots.json), the in-progress marker (in_progress.json) and the migration history (history.json), with
// their readers and writers, and the lock that keeps the changing operations of one instance apart.
// Blocking file work on the caller's thread; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"
#include "util/json.hpp"

namespace tolvar::evolution {

// <data>/evolution/<sanitize_file_name(instance id)>; touches nothing.
std::filesystem::path evolution_folder(const std::filesystem::path& data_dir, std::string_view instance_id);
std::filesystem::path snapshots_file(const std::filesystem::path& data_dir, std::string_view instance_id);
std::filesystem::path marker_file(const std::filesystem::path& data_dir, std::string_view instance_id);
std::filesystem::path history_file(const std::filesystem::path& data_dir, std::string_view instance_id);

// A random UUID v4 as 32 lower-case hex digits.
std::string new_evolution_id();

// Held by snapshot creation, restore, deletion, migration and recovery of one instance (instances sharing an
// evolution folder share it). Recursive, so a migration holding it may take a snapshot.
std::unique_lock<std::recursive_mutex> lock_evolution(const std::filesystem::path& data_dir,
                                                      std::string_view instance_id);

// Writes `text` whole (atomically) to `file`, making its folder. When a file stands there that `readable`
// refuses, it is first kept aside as <name>.invalid-<UTC time>, so no record it held is lost. Throws
// CommandError (file).
void write_evolution_file(const std::filesystem::path& file, const std::string& text,
                          bool (*readable)(std::string_view));

// ---- snapshots.json ----

struct SnapshotRecord {
  std::string id;
  std::uint64_t created_at = 0;
  std::string reason;
  std::string minecraft_version;
  instance::LoaderKind loader = instance::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::string zip_path;
  std::uint64_t size_bytes = 0;
  bool operator==(const SnapshotRecord&) const = default;
};

Json serialize_snapshot_record(const SnapshotRecord& record);
Json serialize_snapshot_list(const std::vector<SnapshotRecord>& records);
// The whole file: an array of records, all or nothing. Throws JsonError.
std::vector<SnapshotRecord> parse_snapshot_records(std::string_view text);
// File order; a missing, unreadable or malformed file reads as empty.
std::vector<SnapshotRecord> read_snapshot_records(const std::filesystem::path& file);
// Newest first (stable by created_at).
std::vector<SnapshotRecord> load_snapshot_records(const std::filesystem::path& data_dir,
                                                  std::string_view instance_id);
// Writes the list whole ("[]" when empty, no final line break). Throws CommandError.
void save_snapshot_records(const std::filesystem::path& file, const std::vector<SnapshotRecord>& records);

// ---- in_progress.json ----

struct InProgressMarker {
  std::uint64_t started_at = 0;
  std::string source_version;
  std::string target_version;
  std::string snapshot_id;
  bool operator==(const InProgressMarker&) const = default;
};

Json serialize_in_progress_marker(const InProgressMarker& marker);
InProgressMarker parse_in_progress_marker(std::string_view text);  // throws JsonError
// Nothing for a missing, unreadable or malformed file.
std::optional<InProgressMarker> read_in_progress_marker(const std::filesystem::path& data_dir,
                                                        std::string_view instance_id);
// Replaces any marker. Throws CommandError.
void write_in_progress_marker(const std::filesystem::path& data_dir, std::string_view instance_id,
                              const InProgressMarker& marker);
// Removes the marker; failures are logged and passed over.
void remove_in_progress_marker(const std::filesystem::path& data_dir, std::string_view instance_id);

// ---- history.json ----

struct MigrationReport {
  std::uint32_t mods_unchanged = 0;
  std::uint32_t mods_updated = 0;
  std::uint32_t mods_disabled = 0;
  std::uint32_t mods_unknown = 0;
  std::uint32_t resourcepacks_compatible = 0;
  std::uint32_t resourcepacks_unknown = 0;
  std::uint32_t shaders_compatible = 0;
  std::uint32_t shaders_unknown = 0;
  std::uint32_t worlds_preserved = 0;
  std::string snapshot_id;
  bool operator==(const MigrationReport&) const = default;
};

struct MigrationHistoryEntry {
  std::string id;
  std::uint64_t timestamp = 0;
  std::string source_version;
  std::string target_version;
  instance::LoaderKind source_loader = instance::LoaderKind::vanilla;
  instance::LoaderKind target_loader = instance::LoaderKind::vanilla;
  std::string snapshot_id;
  MigrationReport report;
  bool operator==(const MigrationHistoryEntry&) const = default;
};

Json serialize_migration_report(const MigrationReport& report);
Json serialize_history_entry(const MigrationHistoryEntry& entry);
std::vector<MigrationHistoryEntry> parse_migration_history(std::string_view text);  // throws JsonError
// File order; a missing, unreadable or malformed file reads as empty.
std::vector<MigrationHistoryEntry> load_migration_history(const std::filesystem::path& file);
// Newest first (stable by timestamp).
std::vector<MigrationHistoryEntry> list_instance_migration_history(const std::filesystem::path& data_dir,
                                                                   std::string_view instance_id);
// Reads the list, appends `entry` and writes it back; an unreadable file is kept aside first. Throws
// CommandError.
void append_migration_history(const std::filesystem::path& data_dir, std::string_view instance_id,
                              const MigrationHistoryEntry& entry);

}  // namespace tolvar::evolution
