// Snapshots of an instance's game folder: taking one (a ZIP archive in the evolution folder plus its record),
// restoring one (everything but saves/, screenshots/ and backups/, and the version fields), and deleting one.
// Blocking; run on a pool thread. The changing operations hold the instance's evolution lock. Throw
// CommandError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/evolution/evolution_files.hpp"
#include "services/instance/instance_store.hpp"
#include "services/instance/minecraft_instance.hpp"

namespace tolvar::evolution {

inline constexpr std::string_view kManualBackupReason = "Manual backup";

// Archives the instance's game folder as <created_at>-<id>.zip in its evolution folder and appends the
// record. A failed snapshot leaves nothing of itself: no archive (also when the record cannot be saved) and
// none of the evolution folders this call made.
SnapshotRecord take_snapshot(const std::filesystem::path& data_dir,
                             const instance::MinecraftInstance& instance, std::string_view reason);

// True for a file a snapshot killed part way leaves in an evolution folder: the archive writer's unfinished
// file of a "<created_at>-<id>.zip".
bool is_unfinished_snapshot_name(std::string_view file_name);

// Removes the archives directly in the evolution folder `folder` (of exactly the "<created_at>-<id>.zip"
// form) that its snapshots.json does not list, when `may_remove` allows: what a kill between an archive and
// its record, or between a record's removal and its archive's, left. Nothing goes while snapshots.json exists
// but does not read. Answers how many were removed; never throws.
std::size_t remove_unlisted_snapshot_archives(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& archive)>& may_remove = {});

// Finds the instance, then take_snapshot with "Manual backup".
SnapshotRecord create_instance_snapshot(const std::filesystem::path& data_dir,
                                        const instance::InstanceStore& store, std::string_view instance_id);

// The relative path an archive entry may be written to ("/" and "\" both separate; "." and an inner ".."
// resolved), or nothing for a name holding NUL, starting with a root, drive or UNC prefix, or climbing above
// the top.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// Bomb limits of a restore: bytes of all unpacked files together (the kept folders not counted) and
// entries of the archive (all of them).
struct RestoreLimits {
  std::uint64_t max_total_bytes = 64ULL << 30;
  std::uint64_t max_entries = 1'000'000;
};

// The version a restore stores on its instance once the snapshot's entries are in place, and the step that
// stores it (it throws on failure).
struct RestoreCommit {
  std::string instance_id;
  std::string minecraft_version;
  instance::LoaderKind loader = instance::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::function<void()> store;
};

// Replaces everything of `game_dir` but its saves, screenshots and backups folders (any letter case) by the
// archive's entries. The archive is unpacked whole into a folder beside `game_dir` first (runs of zero bytes
// left as holes); only then are the top-level entries swapped by rename, with a journal beside the game
// folder that says which entries came in and, once all are in place, that they are; `commit` (when given)
// then stores the version, and only after that are the old entries removed. A failure, `commit`'s included,
// leaves `game_dir` as it was. Going over a limit throws CommandError (kind parse) "The archive unpacks to
// more than the launcher allows." and removes the unpacked folder; an archive that is not a regular file is
// a file error.
void extract_snapshot_archive(const std::filesystem::path& archive, const std::filesystem::path& game_dir,
                              const RestoreLimits& limits = {}, const RestoreCommit* commit = nullptr);

// Settles what a restore killed part way left beside each stored game folder, so the restore is wholly
// undone or wholly done. With its journal: once every new entry was in place and the instance (named in the
// journal) carries the version the restore stores, the old entries and the unpack folder are removed;
// otherwise the entries that came in go back out (only while the old-entries folder stands, never a kept
// folder: an entry with a named identity is otherwise one made since) and the old ones back in. Without one:
// an unpack folder (".<name>.restore-<12 hex>") is removed; an old-entries folder (".<name>.replaced-<12
// hex>") of an earlier build is removed when an emptied unpack folder stands beside it (its swap was
// complete), else its entries go back where the game folder holds no entry of that name (the whole folder
// when the game folder is gone).
// Nothing else is touched. Answers how many restores were settled; never throws.
std::size_t recover_interrupted_restores(const std::vector<instance::MinecraftInstance>& stored);

// Restores the snapshot into the instance's game folder and stores the snapshot's version, loader and loader
// version on the instance; answers the stored instance. An archive outside the instance's evolution folder
// counts as missing. `once_stored` (when given) runs right after the version is stored, before the old
// entries are removed: a kill before it leaves the restore undone at the next start, after it done.
instance::MinecraftInstance restore_snapshot(const std::filesystem::path& data_dir,
                                             instance::InstanceStore& store, std::string_view instance_id,
                                             std::string_view snapshot_id,
                                             const std::function<void()>& once_stored = {});

// Takes the record out of snapshots.json (written first), then removes its archive when that lies in the
// instance's evolution folder.
void delete_instance_snapshot(const std::filesystem::path& data_dir, std::string_view instance_id,
                              std::string_view snapshot_id);

// Settles a marker left by an interrupted migration: without `restore` removes it; with `restore` restores
// the snapshot it names and removes the marker once the restored version is stored, or when the restore fails
// (a failed restore is not offered again; the snapshot stays listed), so a kill part-way leaves the
// migration marked. Answers the restored instance.
// Throws the not-found error of "An interrupted migration" when there is no marker.
std::optional<instance::MinecraftInstance> resolve_interrupted_migration(
    const std::filesystem::path& data_dir, instance::InstanceStore& store, std::string_view instance_id,
    bool restore);

}  // namespace tolvar::evolution
