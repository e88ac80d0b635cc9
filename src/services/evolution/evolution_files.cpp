/*
 * Turns an instance's evolution records into JSON files and back. Readers go from path to text to
 * typed records through read_leniently, which makes a missing or malformed file an empty result,
 * while the parse functions throw. Writers serialize the whole list or marker and hand it to
 * write_evolution_file together with a check that decides whether the old file must be kept aside.
 * The read and write functions take no lock themselves, so a read followed by a write needs
 * lock_evolution held around both. Key names in the serializers and the record readers have to
 * stay equal.
 */
#include "services/evolution/evolution_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/folder_locks.hpp"
#include "base/paths.hpp"
#include "base/stored_files.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/json_cursor.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvar::evolution {

namespace stdfs = std::filesystem;
using instance::LoaderKind;

namespace {

// The position of a word is its LoaderKind value, because read_loader casts the index: "forge"
// stands at 2 and becomes the enumerator with value 2. Reordering this list alone would make
// stored records read as another loader.
constexpr std::array<std::string_view, 5> kLoaderWords{"vanilla", "fabric", "forge", "neoforge", "quilt"};

LoaderKind read_loader(json::Cursor& c) {
  return static_cast<LoaderKind>(json::word_index(c.read_string(), kLoaderWords));
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_whole(const stdfs::path& file) {
  try {
    return fs::read_file(file);
  } catch (const std::exception& e) {
    // symlink_status does not follow links, so a dangling link still counts as existing and is
    // logged. A file that is simply absent, the normal state before a first migration or snapshot,
    // stays silent.
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(file, ec)))
      log::warn("evolution", "cannot read " + file.string() + ": " + describe_failure(e));
    return std::nullopt;
  }
}

// Runs `parse` on the file's text and gives nothing when there is no text or `parse` throws
// JsonError. Other exceptions from `parse` pass through to the caller.
template <typename Parse>
auto read_leniently(const stdfs::path& file, Parse&& parse) -> std::optional<decltype(parse(""))> {
  auto text = read_whole(file);
  if (!text) return std::nullopt;
  try {
    return parse(*text);
  } catch (const JsonError& e) {
    log::warn("evolution", file.string() + " is not usable: " + e.describe_without_values());
    return std::nullopt;
  }
}

// The sort is stable, so records with equal keys keep their file order: keys 10, 20 (a), 20 (b)
// come out as 20 (a), 20 (b), 10.
template <typename Record, typename Key>
void sort_newest_first(std::vector<Record>& records, Key&& key) {
  std::stable_sort(records.begin(), records.end(),
                   [&](const Record& a, const Record& b) { return key(a) > key(b); });
}

SnapshotRecord read_snapshot_record(json::Cursor& c) {
  static constexpr std::array<std::string_view, 8> kKeys{
      "id",     "created_at",     "reason",   "minecraft_version",
      "loader", "loader_version", "zip_path", "size_bytes"};
  // The number list holds positions in kKeys that must be present. Position 5, loader_version, is
  // left out because it is the one optional member. The targets after it follow the order of
  // kKeys, so a new key has to be added at the same place in both.
  SnapshotRecord r;
  json::read_record(c, kKeys, {0, 1, 2, 3, 4, 6, 7}, r.id, r.created_at, r.reason, r.minecraft_version,
                    json::with(r.loader, read_loader), r.loader_version, r.zip_path, r.size_bytes);
  return r;
}

InProgressMarker read_marker(json::Cursor& c) {
  static constexpr std::array<std::string_view, 4> kKeys{"started_at", "source_version", "target_version",
                                                         "snapshot_id"};
  InProgressMarker m;
  json::read_record(c, kKeys, {0, 1, 2, 3}, m.started_at, m.source_version, m.target_version, m.snapshot_id);
  return m;
}

// Reads the report object nested in a history entry; read_history_entry hands it over as the
// reader of its last key, so a bad report makes the entry unusable too.
MigrationReport read_report(json::Cursor& c) {
  static constexpr std::array<std::string_view, 10> kKeys{"mods_unchanged",
                                                          "mods_updated",
                                                          "mods_disabled",
                                                          "mods_unknown",
                                                          "resourcepacks_compatible",
                                                          "resourcepacks_unknown",
                                                          "shaders_compatible",
                                                          "shaders_unknown",
                                                          "worlds_preserved",
                                                          "snapshot_id"};
  MigrationReport r;
  json::read_record(c, kKeys, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, r.mods_unchanged, r.mods_updated,
                    r.mods_disabled, r.mods_unknown, r.resourcepacks_compatible, r.resourcepacks_unknown,
                    r.shaders_compatible, r.shaders_unknown, r.worlds_preserved, r.snapshot_id);
  return r;
}

MigrationHistoryEntry read_history_entry(json::Cursor& c) {
  static constexpr std::array<std::string_view, 8> kKeys{
      "id",          "timestamp", "source_version", "target_version", "source_loader", "target_loader",
      "snapshot_id", "report"};
  MigrationHistoryEntry e;
  // Both loaders go through read_loader because they are stored as words, not numbers. All eight
  // keys are required here, unlike in a snapshot record.
  json::read_record(c, kKeys, {0, 1, 2, 3, 4, 5, 6, 7}, e.id, e.timestamp, e.source_version, e.target_version,
                    json::with(e.source_loader, read_loader), json::with(e.target_loader, read_loader),
                    e.snapshot_id, json::with(e.report, read_report));
  return e;
}

// Turns a throwing parser into the yes or no answer that write_evolution_file expects. Only
// JsonError means no.
template <typename Parse>
bool parses(std::string_view text, Parse&& parse) {
  try {
    parse(text);
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

}  // namespace

stdfs::path evolution_folder(const stdfs::path& data_dir, std::string_view instance_id) {
  return instance_evolution_dir(data_dir, instance_id);
}
stdfs::path snapshots_file(const stdfs::path& data_dir, std::string_view instance_id) {
  return evolution_folder(data_dir, instance_id) / "snapshots.json";
}
stdfs::path marker_file(const stdfs::path& data_dir, std::string_view instance_id) {
  return evolution_folder(data_dir, instance_id) / "in_progress.json";
}
stdfs::path history_file(const stdfs::path& data_dir, std::string_view instance_id) {
  return evolution_folder(data_dir, instance_id) / "history.json";
}

// A UUID has 36 characters, of which 4 are hyphens, so erasing them leaves 32.
std::string new_evolution_id() {
  std::string id = random_uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// The lock lasts as long as the returned object. A caller has to keep it in a named variable,
// since a discarded result unlocks at once, and release it on the thread that took it.
std::unique_lock<std::recursive_mutex> lock_evolution(const stdfs::path& data_dir,
                                                      std::string_view instance_id) {
  return lock_evolution_folder(data_dir, instance_id);
}

void write_evolution_file(const stdfs::path& file, const std::string& text,
                          bool (*readable)(std::string_view)) {
  // The callback answers whether the file now standing there is damaged and must be kept aside. It
  // also makes the folder, so that has to happen before anything is written.
  replace_keeping_damaged(
      file, text,
      [&] {
        fs::create_dirs(file.parent_path());
        std::error_code ec;
        // Nothing to keep when no regular file stands there; the error code form keeps a failed
        // check from throwing.
        if (!stdfs::is_regular_file(file, ec)) return false;
        const auto current = read_whole(file);
        // A file that cannot even be read counts as damaged, whatever `readable` would say.
        return !current || !readable(*current);
      },
      "evolution");
}

// ---- snapshots.json ----

Json serialize_snapshot_record(const SnapshotRecord& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["created_at"] = r.created_at;
  out["reason"] = r.reason;
  out["minecraft_version"] = r.minecraft_version;
  out["loader"] = instance::serialize_loader_field(r.loader);
  // An absent loader version is written as null, so the key is present in each record.
  out["loader_version"] = json::or_null(r.loader_version);
  out["zip_path"] = r.zip_path;
  out["size_bytes"] = r.size_bytes;
  return out;
}

Json serialize_snapshot_list(const std::vector<SnapshotRecord>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(serialize_snapshot_record(r));
  return out;
}

// One bad record makes the whole text fail, so callers never get a partial list that could then be
// saved over the full one.
std::vector<SnapshotRecord> parse_snapshot_records(std::string_view text) {
  return json::read_text(text, [](json::Cursor& c) { return json::read_list(c, read_snapshot_record); });
}

std::vector<SnapshotRecord> read_snapshot_records(const stdfs::path& file) {
  return read_leniently(file, parse_snapshot_records).value_or(std::vector<SnapshotRecord>{});
}

// Sorts only the returned copy; the file keeps its own order, which read_snapshot_records gives.
std::vector<SnapshotRecord> load_snapshot_records(const stdfs::path& data_dir, std::string_view instance_id) {
  auto records = read_snapshot_records(snapshots_file(data_dir, instance_id));
  sort_newest_first(records, [](const SnapshotRecord& r) { return r.created_at; });
  return records;
}

void save_snapshot_records(const stdfs::path& file, const std::vector<SnapshotRecord>& records) {
  // The check is the same parser the readers use, so a file they would show as empty is kept aside
  // instead of being overwritten. The lambda captures nothing, which lets it convert to the plain
  // function pointer.
  write_evolution_file(file, json::dump_pretty(serialize_snapshot_list(records)),
                       [](std::string_view text) { return parses(text, parse_snapshot_records); });
}

// ---- in_progress.json ----

Json serialize_in_progress_marker(const InProgressMarker& m) {
  Json out = Json::object();
  out["started_at"] = m.started_at;
  out["source_version"] = m.source_version;
  out["target_version"] = m.target_version;
  out["snapshot_id"] = m.snapshot_id;
  return out;
}

InProgressMarker parse_in_progress_marker(std::string_view text) {
  return json::read_text(text, read_marker);
}

std::optional<InProgressMarker> read_in_progress_marker(const stdfs::path& data_dir,
                                                        std::string_view instance_id) {
  return read_leniently(marker_file(data_dir, instance_id), parse_in_progress_marker);
}

void write_in_progress_marker(const stdfs::path& data_dir, std::string_view instance_id,
                              const InProgressMarker& marker) {
  // The check accepts any text, so a malformed old marker is overwritten without a copy: it
  // describes one run and holds no history.
  write_evolution_file(marker_file(data_dir, instance_id),
                       json::dump_pretty(serialize_in_progress_marker(marker)),
                       [](std::string_view) { return true; });
}

void remove_in_progress_marker(const stdfs::path& data_dir, std::string_view instance_id) {
  const auto file = marker_file(data_dir, instance_id);
  std::error_code ec;
  // A marker that is already gone is no error for this form of remove, so calling it twice logs
  // nothing.
  stdfs::remove(file, ec);
  if (ec) log::warn("evolution", "cannot remove " + file.string() + ": " + ec.message());
}

// ---- history.json ----

Json serialize_migration_report(const MigrationReport& r) {
  Json out = Json::object();
  out["mods_unchanged"] = r.mods_unchanged;
  out["mods_updated"] = r.mods_updated;
  out["mods_disabled"] = r.mods_disabled;
  out["mods_unknown"] = r.mods_unknown;
  out["resourcepacks_compatible"] = r.resourcepacks_compatible;
  out["resourcepacks_unknown"] = r.resourcepacks_unknown;
  out["shaders_compatible"] = r.shaders_compatible;
  out["shaders_unknown"] = r.shaders_unknown;
  out["worlds_preserved"] = r.worlds_preserved;
  out["snapshot_id"] = r.snapshot_id;
  return out;
}

Json serialize_history_entry(const MigrationHistoryEntry& e) {
  Json out = Json::object();
  out["id"] = e.id;
  out["timestamp"] = e.timestamp;
  out["source_version"] = e.source_version;
  out["target_version"] = e.target_version;
  out["source_loader"] = instance::serialize_loader_field(e.source_loader);
  out["target_loader"] = instance::serialize_loader_field(e.target_loader);
  out["snapshot_id"] = e.snapshot_id;
  // The report carries its own snapshot_id beside the one of the entry; both are required when the
  // entry is read back.
  out["report"] = serialize_migration_report(e.report);
  return out;
}

std::vector<MigrationHistoryEntry> parse_migration_history(std::string_view text) {
  return json::read_text(text, [](json::Cursor& c) { return json::read_list(c, read_history_entry); });
}

std::vector<MigrationHistoryEntry> load_migration_history(const stdfs::path& file) {
  return read_leniently(file, parse_migration_history).value_or(std::vector<MigrationHistoryEntry>{});
}

std::vector<MigrationHistoryEntry> list_instance_migration_history(const stdfs::path& data_dir,
                                                                   std::string_view instance_id) {
  auto entries = load_migration_history(history_file(data_dir, instance_id));
  sort_newest_first(entries, [](const MigrationHistoryEntry& e) { return e.timestamp; });
  return entries;
}

// Rewrites the whole file for each entry: three stored entries and a new one give a list of four
// with the new one last. Two unlocked calls at once could both read three, and the later write
// would drop the other's entry.
void append_migration_history(const stdfs::path& data_dir, std::string_view instance_id,
                              const MigrationHistoryEntry& entry) {
  const auto file = history_file(data_dir, instance_id);
  // A malformed file gives an empty list here, so the new file would hold just `entry`. The check
  // passed to write_evolution_file below fails on that same old file and has it kept aside.
  auto entries = load_migration_history(file);
  entries.push_back(entry);
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(serialize_history_entry(e));
  write_evolution_file(file, json::dump_pretty(list),
                       [](std::string_view text) { return parses(text, parse_migration_history); });
}

}  // namespace tolvar::evolution
