/*
 * Takes, restores and deletes snapshots of an instance's game folder, keeping the archives and
 * their list in snapshots.json in step. Taking one writes the archive before its record, and
 * deleting one rewrites the list before removing the archive, so a stop in between leaves an
 * unlisted archive for the clean-up to find. A restore looks up the record, checks where its
 * archive lies and hands the extraction a commit step that stores the recorded version during the
 * swap. Some operations call others while holding the evolution lock, so the same thread must be
 * able to take that lock again.
 */
#include "services/evolution/snapshots.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/folder_locks.hpp"
#include "base/paths.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/folder_archive.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"

namespace tolvar::evolution {

namespace stdfs = std::filesystem;

namespace {

// The archive a record names, when it lies directly in the instance's evolution folder; a record pointing
// anywhere else is not acted on.
std::optional<stdfs::path> trusted_archive(const stdfs::path& data_dir, std::string_view instance_id,
                                           const SnapshotRecord& record) {
  // Both paths are compared as normalized text, without touching the disk: with the folder /d/i, a
  // record naming /d/i/../j/a.zip becomes /d/j/a.zip and is refused. A path ending in a separator
  // has the right parent but no file name, hence the second test.
  const stdfs::path archive = stdfs::path(record.zip_path).lexically_normal();
  const stdfs::path folder = evolution_folder(data_dir, instance_id).lexically_normal();
  if (archive.parent_path() != folder || archive.filename().empty()) {
    log::warn("evolution", "snapshot " + record.id + " names an archive outside its evolution folder");
    return std::nullopt;
  }
  return archive;
}

// Runs `work`; a failure that is not a CommandError becomes one with `message`.
template <typename Work>
void guarded(std::string_view message, Work&& work) {
  try {
    work();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    log::error("evolution", std::string(message) + " " + describe_failure(e));
    throw make_command_error(ErrorKind::other, message, e.what());
  }
}

}  // namespace

SnapshotRecord take_snapshot(const stdfs::path& data_dir, const instance::MinecraftInstance& instance,
                             std::string_view reason) {
  // Held until the return, so reading the list, appending to it and saving it cannot interleave
  // with another holder of the lock.
  auto lock = lock_evolution(data_dir, instance.id);
  SnapshotRecord record;
  record.id = new_evolution_id();
  record.created_at = unix_seconds_now();
  const stdfs::path folder = evolution_folder(data_dir, instance.id);
  // The clean-up recognises archives by this form, so a change here needs the same change in
  // is_snapshot_archive_name.
  const stdfs::path archive = folder / (std::to_string(record.created_at) + "-" + record.id + ".zip");
  // The evolution folders this call makes, innermost first, so a failure takes them away again.
  std::vector<stdfs::path> made;
  // Only notes which folders are missing; nothing is created here. It climbs until it meets an
  // existing one, or has noted the evolution folder itself, so the data folder is never a
  // candidate for removal.
  for (stdfs::path dir = folder; !dir.empty() && dir != data_dir; dir = dir.parent_path()) {
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(dir, ec))) break;
    made.push_back(dir);
    if (dir == evolution_dir(data_dir)) break;
  }
  const auto remove_made = [&] {
    for (const auto& dir : made) {
      // rmdir takes only empty folders, so one that has gained other contents stays. That case,
      // reported as ENOTEMPTY or EEXIST, and a folder that was never made are expected and not
      // logged.
      if (::rmdir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
        log::warn("evolution", "the folder " + dir.string() +
                                   " of a failed snapshot stays: " + std::string(std::strerror(errno)));
    }
  };

  try {
    guarded("Couldn't create a backup snapshot.", [&] {
      // A game folder that holds the evolution folders must not pack its own snapshots.
      FolderArchiveOptions options;
      options.large_files = true;
      const stdfs::path source(instance.game_dir);
      // What start-up clears in the folder goes before the archive walks it.
      await_game_dir(source);
      const stdfs::path evolution = evolution_dir(data_dir);
      // For a source /g and an evolution folder /g/data/evolution the relative part is
      // data/evolution, which is appended to the source path as the instance spells it.
      if (lexically_within(source, evolution))
        options.skip.push_back(source /
                               evolution.lexically_normal().lexically_relative(source.lexically_normal()));
      write_world_zip(source, archive, options);
    });
  } catch (...) {
    remove_made();
    throw;
  }

  std::error_code ec;
  const auto size = stdfs::file_size(archive, ec);
  if (ec) log::warn("evolution", "cannot read the size of " + archive.string() + ": " + ec.message());
  // On an error file_size does not return a usable number, so 0 is recorded. The snapshot is still
  // kept, since the size is not needed to restore it.
  record.size_bytes = ec ? 0 : size;
  record.reason = std::string(reason);
  // These are the versions at the time of the snapshot; restore_snapshot writes them back to the
  // instance together with the files.
  record.minecraft_version = instance.minecraft_version;
  record.loader = instance.loader;
  record.loader_version = instance.loader_version;
  record.zip_path = utf8::lossy(archive.string());

  const stdfs::path list_file = folder / "snapshots.json";
  auto records = read_snapshot_records(list_file);
  records.push_back(record);
  try {
    save_snapshot_records(list_file, records);
  } catch (...) {
    // No record lists the archive, so nothing would ever show or remove it.
    std::error_code remove_ec;
    stdfs::remove(archive, remove_ec);
    if (remove_ec) log::warn("evolution", "cannot remove " + archive.string() + ": " + remove_ec.message());
    // Comes after the archive is removed, because the folders can only go once they are empty.
    remove_made();
    throw;
  }
  return record;
}

namespace {

// "<created_at>-<32 hex>.zip", as take_snapshot names an archive.
bool is_snapshot_archive_name(std::string_view name) {
  // Strict on purpose, since a match may lead to deletion: "world-backup.zip" fails because
  // "world" is not all digits. The split is at the first dash; a further dash lands in the id and
  // fails the hex test.
  if (!name.ends_with(".zip")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  const auto dash = stem.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  const std::string_view seconds = stem.substr(0, dash), id = stem.substr(dash + 1);
  return seconds.find_first_not_of("0123456789") == std::string_view::npos && is_lower_hex(id, 32);
}

}  // namespace

bool is_unfinished_snapshot_name(std::string_view file_name) {
  // Two conditions: the name must be one the archive writer gives an unfinished file, and the
  // archive name derived from it must have the snapshot form.
  const auto archive = archive_of_unfinished_name(file_name);
  return archive && is_snapshot_archive_name(*archive);
}

// Works in two passes: collect the names the list mentions, then remove matching files that are
// not among them. An error in the first pass returns before anything is removed, since an
// incomplete set would make listed archives look unlisted. It takes no lock itself.
std::size_t remove_unlisted_snapshot_archives(
    const stdfs::path& folder, const std::function<bool(const stdfs::path& archive)>& may_remove) {
  std::unordered_set<std::string> listed;
  try {
    const stdfs::path list_file = folder / "snapshots.json";
    std::error_code ec;
    // A list that does not exist leaves `listed` empty, so every archive of the right form becomes
    // a candidate. If the status cannot be determined the type is not `not_found`, and the read is
    // attempted.
    if (stdfs::symlink_status(list_file, ec).type() != stdfs::file_type::not_found) {
      for (const auto& record : parse_snapshot_records(fs::read_file(list_file))) {
        const stdfs::path archive = stdfs::path(record.zip_path).lexically_normal();
        // A record pointing into another folder does not protect a file here that happens to share
        // its name.
        if (archive.parent_path() == folder.lexically_normal()) listed.insert(archive.filename().string());
      }
    }
  } catch (const std::exception& e) {
    log::debug("evolution",
               "unlisted archives not looked for in " + folder.string() + ": " + describe_failure(e));
    return 0;
  }
  std::size_t removed = 0;
  try {
    for (const auto& entry : fs::list_folder(folder)) {
      if (entry.type != stdfs::file_type::regular || !is_snapshot_archive_name(entry.name) ||
          listed.contains(entry.name))
        continue;
      const stdfs::path archive = folder / entry.name;
      // An empty `may_remove` permits everything. It is asked last, only about regular files that
      // have the snapshot form and are not listed.
      if (may_remove && !may_remove(archive)) continue;
      std::error_code ec;
      // Answers false without an error when the file has already gone; that is neither counted nor
      // logged.
      if (stdfs::remove(archive, ec)) {
        log::info("evolution", "removed the snapshot archive no record lists: " + archive.string());
        ++removed;
      } else if (ec) {
        log::warn("evolution", "cannot remove " + archive.string() + ": " + ec.message());
      }
    }
  } catch (const std::exception& e) {
    log::debug("evolution", "cannot list " + folder.string() + ": " + describe_failure(e));
  }
  // If listing the folder fails part way, this still counts the archives removed before that.
  return removed;
}

SnapshotRecord create_instance_snapshot(const stdfs::path& data_dir, const instance::InstanceStore& store,
                                        std::string_view instance_id) {
  // Found under the lock a deletion takes to remove the folder, so a deleted instance gets no snapshot.
  auto lock = lock_evolution(data_dir, instance_id);
  const auto instance = instance::find_instance(store, instance_id);
  // Takes the evolution lock a second time, inside the one held here.
  return take_snapshot(data_dir, instance, kManualBackupReason);
}

instance::MinecraftInstance restore_snapshot(const stdfs::path& data_dir, instance::InstanceStore& store,
                                             std::string_view instance_id, std::string_view snapshot_id,
                                             const std::function<void()>& once_stored) {
  auto lock = lock_evolution(data_dir, instance_id);
  const auto records = load_snapshot_records(data_dir, instance_id);
  const auto it = std::find_if(records.begin(), records.end(),
                               [&](const SnapshotRecord& r) { return r.id == snapshot_id; });
  if (it == records.end()) throw not_found_error("This snapshot");
  // A copy, which the commit step below reads while the restore runs.
  const SnapshotRecord record = *it;
  const auto instance = instance::find_instance(store, instance_id);

  const auto archive = trusted_archive(data_dir, instance_id, record);
  if (!archive)
    throw error_from_io(std::make_error_code(std::errc::no_such_file_or_directory), record.zip_path);
  // The version is stored once every entry of the snapshot is in place and before the old ones go, so a
  // kill leaves both as they were or both restored.
  std::optional<instance::MinecraftInstance> restored;
  // Filled by position, so the order must follow the fields of RestoreCommit. The lambda captures
  // locals by reference, which is sound because the extraction runs it before this function
  // returns.
  RestoreCommit commit{instance.id, record.minecraft_version, record.loader, record.loader_version, [&] {
                         restored = instance::update_stored_instance(
                             store, instance.id, [&](instance::MinecraftInstance& stored) {
                               // Changes just these three fields of the stored instance; its other
                               // settings stay as they are now rather than going back to the time
                               // of the snapshot.
                               stored.minecraft_version = record.minecraft_version;
                               stored.loader = record.loader;
                               stored.loader_version = record.loader_version;
                             });
                         if (once_stored) once_stored();
                       }};
  // The swap requires its caller to hold the game-folder lock. It is taken after the evolution
  // lock and kept until the function returns, so it covers both unpacking and swapping.
  const auto held = instance::lock_stored_game_dir(store, instance);
  guarded("Couldn't restore this snapshot.",
          [&] { extract_snapshot_archive(*archive, instance.game_dir, {}, &commit); });
  // Set by the commit step, which has run whenever the extraction returns without throwing.
  return *restored;
}

void delete_instance_snapshot(const stdfs::path& data_dir, std::string_view instance_id,
                              std::string_view snapshot_id) {
  auto lock = lock_evolution(data_dir, instance_id);
  const stdfs::path list_file = snapshots_file(data_dir, instance_id);
  auto records = read_snapshot_records(list_file);
  const auto it = std::find_if(records.begin(), records.end(),
                               [&](const SnapshotRecord& r) { return r.id == snapshot_id; });
  if (it == records.end()) throw not_found_error("This snapshot");
  // Copied before the erase, which invalidates `it`; the archive path is still needed after the
  // list has been saved.
  const SnapshotRecord record = *it;
  records.erase(it);
  // The list first: a failed write leaves the snapshot listed with its archive still there.
  save_snapshot_records(list_file, records);

  // When the record names a path outside the evolution folder, only the record goes and the file
  // is left alone.
  if (const auto archive = trusted_archive(data_dir, instance_id, record)) {
    std::error_code ec;
    // Either an error or a file already missing gives just a warning: the list is saved by now, so
    // the deletion counts as done.
    if (!stdfs::remove(*archive, ec) || ec)
      log::warn("evolution", "snapshot archive " + archive->string() +
                                 " not removed: " + (ec ? ec.message() : std::string("already gone")));
  }
}

std::optional<instance::MinecraftInstance> resolve_interrupted_migration(const stdfs::path& data_dir,
                                                                         instance::InstanceStore& store,
                                                                         std::string_view instance_id,
                                                                         bool restore) {
  auto lock = lock_evolution(data_dir, instance_id);
  const auto marker = read_in_progress_marker(data_dir, instance_id);
  if (!marker) throw not_found_error("An interrupted migration");
  // Declining the restore drops the marker alone; the game folder and the stored version stay as
  // the interruption left them, and the empty answer tells the caller that nothing was restored.
  if (!restore) {
    remove_in_progress_marker(data_dir, instance_id);
    return std::nullopt;
  }
  // The marker stays until the restored version is stored: a restore a kill cuts short is undone at the next
  // start and still offered. A failed restore is settled too (the snapshot stays listed for a rollback).
  const auto unmark = [&] { remove_in_progress_marker(data_dir, instance_id); };
  try {
    // `unmark` travels as `once_stored`, so it runs inside the commit step, after the version is
    // stored and before the old entries are removed.
    return restore_snapshot(data_dir, store, instance_id, marker->snapshot_id, unmark);
  } catch (...) {
    // Also covers failures before any unpacking, such as a marker whose snapshot is no longer
    // listed; the original error is then passed on.
    unmark();
    throw;
  }
}

}  // namespace tolvar::evolution
