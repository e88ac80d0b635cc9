/*
 * Takes, lists, restores and deletes snapshots of a game instance on real files, and checks that
 * failed or interrupted work leaves nothing behind. Most tests share a fixture that stores one
 * instance whose game folder is instances/inst inside a temporary data folder. A test fills that
 * folder, calls the snapshot functions, then compares the tree below it with an expected map and
 * lists the parent folder to catch stray work folders. Failures are caught as command errors and
 * checked by message. Full disks are played out on a small file system, where the body reports its
 * outcome as a number that the test checks afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "base/paths.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/instance_service.hpp"
#include "support/archive_builder.hpp"
#include "support/command_errors.hpp"
#include "support/full_disk.hpp"
#include "support/sandbox.hpp"
#include "support/zip_listing.hpp"

namespace tolvar::evolution {
namespace {

namespace stdfs = std::filesystem;

// Sorted because directory iteration has no fixed order and the callers compare whole vectors. Dot
// names are included, so a leftover such as .inst.restore-… shows up. It does not descend, and it
// throws if the folder is missing.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so records and files of one test do not reach the
// next. Tests change the stored record through update_stored_instance and leave inst as the value
// it was stored with, which is why some compare the store against inst.
class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    store = instance::open_instance_store(data.path());
    inst.id = "inst";
    inst.name = "Survival";
    inst.minecraft_version = "1.20.1";
    inst.loader = instance::LoaderKind::fabric;
    inst.loader_version = "0.15.0";
    inst.memory_mb = 4096;
    inst.game_dir = (data / "instances" / "inst").string();
    // The game folder has to exist before a snapshot is taken: SnapshotFailuresRecordNothing shows
    // that a missing one is an error.
    stdfs::create_directories(inst.game_dir);
    instance::upsert_instance(*store, inst);
  }
  stdfs::path game() const { return inst.game_dir; }
  // Not created by SetUp. Tests that write an archive by hand create it first, and others check
  // that it is still absent after a failure.
  stdfs::path folder() const { return evolution_folder(data.path(), inst.id); }

  // A record for an archive written by hand, listed in snapshots.json.
  SnapshotRecord list_archive(const stdfs::path& archive) {
    // Version and loader differ from the instance's 1.20.1 with fabric, so after a restore it is
    // plain whether the record's values or the old ones were stored.
    SnapshotRecord r{new_evolution_id(), 1, "crafted", "1.19.2", instance::LoaderKind::vanilla, std::nullopt,
                     archive.string(),   0};
    // Appends to what is listed, so repeated calls in one test keep the earlier records. The
    // archive is not opened here, which lets tests list paths that are missing, damaged or outside
    // the evolution folder.
    auto records = read_snapshot_records(snapshots_file(data.path(), inst.id));
    records.push_back(r);
    save_snapshot_records(snapshots_file(data.path(), inst.id), records);
    return r;
  }

  // Declared before the store because members are destroyed in reverse order: the fixture lets go
  // of the store first, while the folder is still there.
  test::TempDir data;
  std::shared_ptr<instance::InstanceStore> store;
  instance::MinecraftInstance inst;
};

TEST_F(Snapshots, RollbackBringsBackEverythingButWorldsScreenshotsAndBackups) {
  test::write_text(game() / "options.txt", "fov:70");
  test::write_text(game() / "mods" / "a.jar", "jar a");
  test::write_text(game() / "saves" / "World" / "level.dat", "world 1");
  // No file lies below this folder, so it can come back only if the archive has an entry for the
  // folder itself, config/empty/.
  stdfs::create_directories(game() / "config" / "empty");

  const SnapshotRecord rec = take_snapshot(data.path(), inst, "Manual backup");
  EXPECT_EQ(rec.reason, "Manual backup");
  EXPECT_EQ(rec.minecraft_version, "1.20.1");
  EXPECT_EQ(rec.loader_version, std::optional<std::string>("0.15.0"));
  const stdfs::path zip = rec.zip_path;
  // The name is made of creation time and id, for example 1700000000-<id>.zip. The leftover test
  // at the end of the snapshot cases relies on the same shape.
  EXPECT_EQ(zip, folder() / (std::to_string(rec.created_at) + "-" + rec.id + ".zip"));
  EXPECT_EQ(rec.size_bytes, stdfs::file_size(zip));
  EXPECT_EQ(load_snapshot_records(data.path(), inst.id), std::vector<SnapshotRecord>{rec});
  // A second reader, the unzip command, tests the entries against their checksums, so the archive
  // is not judged by the launcher's own code alone.
  EXPECT_EQ(test::run_quietly("unzip -t '" + zip.string() + "'"), 0);
  std::vector<std::string> entries;
  for (const auto& e : test::read_zip_listing(zip)) entries.push_back(e.name);
  // Worlds are packed even though a restore leaves the current ones alone, so
  // saves/World/level.dat must be in the listing.
  for (const char* name : {"saves/World/level.dat", "config/empty/", "mods/a.jar", "options.txt"})
    EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;

  // One change of each kind follows: a file edited, a folder removed, a file added, and new
  // content in the folders a restore keeps. Backups has a capital letter on purpose, since kept
  // names match in either case.
  test::write_text(game() / "options.txt", "fov:110");
  stdfs::remove_all(game() / "config");
  test::write_text(game() / "mods" / "b.jar", "jar b");
  test::write_text(game() / "screenshots" / "new.png", "png");
  test::write_text(game() / "Backups" / "World-1.zip", "a world backup");
  test::write_text(game() / "saves" / "World" / "level.dat", "world 2");
  test::write_text(game() / "saves" / "New" / "level.dat", "new world");
  // A restore must set the version, loader and loader version back but take the other fields from
  // the current record, so notes written after the snapshot has to survive.
  instance::update_stored_instance(*store, inst.id, [](instance::MinecraftInstance& i) {
    i.minecraft_version = "1.21";
    i.loader = instance::LoaderKind::quilt;
    i.loader_version.reset();
    i.notes = "kept";
  });

  const auto restored = restore_snapshot(data.path(), *store, inst.id, rec.id);
  EXPECT_EQ(restored.minecraft_version, "1.20.1");
  EXPECT_EQ(restored.loader, instance::LoaderKind::fabric);
  EXPECT_EQ(restored.loader_version, std::optional<std::string>("0.15.0"));
  EXPECT_EQ(restored.notes, std::optional<std::string>("kept"));
  EXPECT_EQ(restored.memory_mb, std::optional<std::uint32_t>(4096));
  EXPECT_EQ(instance::find_instance(*store, inst.id), restored);
  // Folders end in a slash and map to empty text. mods/b.jar is absent because it came after the
  // snapshot, options.txt is back at fov:70, while level.dat keeps "world 2" and saves/New stays.
  const std::map<std::string, std::string> expected{
      {"Backups/", ""},
      {"Backups/World-1.zip", "a world backup"},
      {"config/", ""},
      {"config/empty/", ""},
      {"mods/", ""},
      {"mods/a.jar", "jar a"},
      {"options.txt", "fov:70"},
      {"saves/", ""},
      {"saves/New/", ""},
      {"saves/New/level.dat", "new world"},
      {"saves/World/", ""},
      {"saves/World/level.dat", "world 2"},
      {"screenshots/", ""},
      {"screenshots/new.png", "png"},
  };
  EXPECT_EQ(test::tree_below(game()), expected);
  EXPECT_EQ(names_in(game().parent_path()), std::vector<std::string>{"inst"});  // nothing left beside it

  // Still listed, and a second restore gives the same folder.
  EXPECT_EQ(load_snapshot_records(data.path(), inst.id).size(), 1u);
  // A file the snapshot does not know must vanish again, which shows that the second restore
  // replaces the folder's content and does not just add to it.
  test::write_text(game() / "extra.txt", "x");
  restore_snapshot(data.path(), *store, inst.id, rec.id);
  EXPECT_EQ(test::tree_below(game()), expected);
}

// Entries that would leave the game folder are dropped one by one and the rest is restored; such a
// name does not make the whole restore fail.
TEST_F(Snapshots, CraftedArchivesWriteOnlySafeEntries) {
  test::write_text(game() / "old.txt", "old");
  test::write_text(game() / "Saves" / "w" / "level.dat", "mine");
  const stdfs::path zip = folder() / "crafted.zip";
  stdfs::create_directories(folder());
  // Names are judged after their dots and backslashes are resolved. "a/../../evil2" enters a,
  // returns to the root, then climbs out and is dropped, while "a/../b" ends as b and
  // "dir\\sub\\f" as dir/sub/f. Entries below saves, screenshots and backups are skipped in any
  // case, so the archive cannot change kept folders.
  test::write_zip(zip, {{"../evil1", "x"},
                        {"a/../../evil2", "x"},
                        {"..\\evil3", "x"},
                        {"/abs", "x"},
                        {"\\\\server\\share\\evil4", "x"},
                        {"C:x", "x"},
                        {"c:\\evil5", "x"},
                        {"nul#x", "x"},
                        {"a/../b", "b"},
                        {"dir\\sub\\f", "f"},
                        {"./ok.txt", "ok"},
                        {"empty/", ""},
                        {"saves/x/level.dat", "theirs"},
                        {"SAVES/y", "theirs"},
                        {"screenshots/theirs.png", "theirs"},
                        {"backups/w-1.zip", "theirs"}});
  // A NUL inside a stored name (local header and central directory alike).
  std::string bytes = test::read_text(zip);
  // The helper is given '#' as a placeholder at index 3 of "nul#x". Swapping one byte for another
  // keeps the name length and the offsets in the archive valid. The loop ends because a patched
  // name no longer matches.
  for (std::size_t at; (at = bytes.find("nul#x")) != std::string::npos;) bytes[at + 3] = '\0';
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;

  const auto rec = list_archive(zip);
  const auto restored = restore_snapshot(data.path(), *store, inst.id, rec.id);
  // Version and loader come from the record. Its empty loader version must clear the stored
  // 0.15.0, not leave it in place.
  EXPECT_EQ(restored.minecraft_version, "1.19.2");
  EXPECT_EQ(restored.loader, instance::LoaderKind::vanilla);
  EXPECT_EQ(restored.loader_version, std::nullopt);
  const std::map<std::string, std::string> expected{
      {"Saves/", ""},     {"Saves/w/", ""}, {"Saves/w/level.dat", "mine"},
      {"b", "b"},         {"dir/", ""},     {"dir/sub/", ""},
      {"dir/sub/f", "f"}, {"empty/", ""},   {"ok.txt", "ok"},
  };
  EXPECT_EQ(test::tree_below(game()), expected);
  EXPECT_EQ(names_in(game().parent_path()), std::vector<std::string>{"inst"});
  // The whole data folder is walked, since "../evil1" would land in instances/ beside the game
  // folder, where a check of the game tree would miss it.
  for (const auto& e : stdfs::recursive_directory_iterator(data.path()))
    EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
}

TEST_F(Snapshots, AFailedRestoreLeavesTheFolderAsItWas) {
  test::write_text(game() / "old.txt", "old");
  test::write_text(game() / "mods" / "m.jar", "m");
  const auto before = test::tree_below(game());
  stdfs::create_directories(folder());
  test::TempDir outside;

  const stdfs::path damaged = folder() / "damaged.zip";
  const std::string payload(4096, 'Q');
  test::write_zip(damaged, {{"first.txt", "1"}, {"big.bin", payload, 0, true}, {"z.txt", "z"}});
  std::string bytes = test::read_text(damaged);
  // Changes one byte inside the payload, so the archive's structure still reads and the checksum
  // of big.bin no longer fits. The search needs the payload to stand in the file uncompressed. A
  // sound entry precedes it, so the failure can come when something is already unpacked.
  bytes[bytes.find(payload) + 100] = 'R';
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;

  test::write_text(folder() / "not-a-zip.zip", "PK but not really");
  // A plain open of a pipe for reading waits for a writer, so a restore that did not refuse it
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((folder() / "fifo.zip").c_str(), 0600), 0);  // nothing ever writes to it
  test::write_zip(outside / "elsewhere.zip", {{"planted.txt", "x"}});
  test::write_zip(folder() / "inside.zip", {{"planted.txt", "x"}});

  struct Case {
    stdfs::path archive;
    std::string message;
  };
  // A file that opens but has no readable archive structure gets its own message; the other cases
  // end in the general file error. The last path starts with the evolution folder's path as text,
  // but its .. parts lead two levels above it, so comparing prefixes would not be enough.
  for (const Case& c : std::vector<Case>{
           {damaged, "A file operation failed."},
           {folder() / "not-a-zip.zip", "Couldn't read this snapshot archive."},
           {folder() / "missing.zip", "A file operation failed."},
           {folder() / "fifo.zip", "A file operation failed."},
           {outside / "elsewhere.zip", "A file operation failed."},
           {folder() / ".." / "inst" / ".." / ".." / "elsewhere.zip", "A file operation failed."},
       }) {
    const auto rec = list_archive(c.archive);
    const auto err = test::command_error_of([&] { restore_snapshot(data.path(), *store, inst.id, rec.id); });
    EXPECT_EQ(err.message, c.message) << c.archive;
    EXPECT_EQ(test::tree_below(game()), before) << c.archive;
    EXPECT_EQ(names_in(game().parent_path()), std::vector<std::string>{"inst"}) << c.archive;
    // Equal to inst means that the record's 1.19.2 and vanilla were not stored by a restore that
    // failed.
    EXPECT_EQ(instance::find_instance(*store, inst.id), inst);
  }

  // Deleting a record that points outside takes the record only.
  const auto tampered = list_archive(outside / "elsewhere.zip");
  delete_instance_snapshot(data.path(), inst.id, tampered.id);
  EXPECT_TRUE(stdfs::exists(outside / "elsewhere.zip"));

  // Instance and snapshot are both unknown here, and the answer is about the snapshot.
  const auto unknown = test::command_error_of([&] { restore_snapshot(data.path(), *store, "nobody", "x"); });
  EXPECT_EQ(unknown.message, "This snapshot could not be found.");
  EXPECT_EQ(unknown.technical, "404: This snapshot");
}

TEST_F(Snapshots, RestoreLimitsStopABombAndRemoveWhatItUnpacked) {
  test::write_text(game() / "options.txt", "mine");
  const auto before = test::tree_below(game());
  stdfs::create_directories(folder());
  // The byte limit is 1048576. One block of zeros is 716800 bytes and fits, two are 1433600 and do
  // not. The entry limit is 4, and entries.zip has a fifth entry below saves/, so kept entries
  // count towards the number of entries even though they are not written.
  const RestoreLimits small{.max_total_bytes = 1 << 20, .max_entries = 4};
  const std::string zeros(700 * 1024, '\0');
  test::write_zip(folder() / "bytes.zip", {{"a/one", zeros}, {"a/two", zeros}});
  test::write_zip(folder() / "entries.zip", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"saves/5", ""}});
  for (const char* name : {"bytes.zip", "entries.zip"}) {
    // Calls the extraction step directly, because that is where the limits can be passed in. It
    // needs neither a record nor the store.
    const auto err =
        test::command_error_of([&] { extract_snapshot_archive(folder() / name, game(), small); });
    EXPECT_EQ(err.kind, ErrorKind::parse) << name;
    EXPECT_EQ(err.message, "The archive unpacks to more than the launcher allows.") << name;
    EXPECT_EQ(test::tree_below(game()), before) << name;
    EXPECT_EQ(names_in(game().parent_path()), std::vector<std::string>{"inst"}) << name;
  }
  // Kept folders do not count against the bytes; what is written comes back whole.
  test::write_zip(folder() / "fits.zip", {{"saves/w/big", zeros}, {"a/one", zeros}, {"b", "b"}});
  extract_snapshot_archive(folder() / "fits.zip", game(), small);
  EXPECT_EQ(test::read_text(game() / "a/one"), zeros);
  EXPECT_EQ(test::read_text(game() / "b"), "b");
}

TEST_F(Snapshots, DeleteWritesTheListThenRemovesTheArchive) {
  const auto a = take_snapshot(data.path(), inst, "Manual backup");
  const auto b = take_snapshot(data.path(), inst, "Manual backup");
  // Both snapshots can carry the same creation time, so it is the id that keeps the two archive
  // names apart.
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.zip_path, b.zip_path);
  const auto listed = load_snapshot_records(data.path(), inst.id);
  ASSERT_EQ(listed.size(), 2u);
  // With equal times the snapshot taken first is expected first. If the clock moved on between the
  // two, the order is left unchecked.
  if (a.created_at == b.created_at) {
    EXPECT_EQ(listed[0], a);
  }

  delete_instance_snapshot(data.path(), inst.id, a.id);
  EXPECT_FALSE(stdfs::exists(a.zip_path));
  EXPECT_EQ(read_snapshot_records(snapshots_file(data.path(), inst.id)), std::vector<SnapshotRecord>{b});
  const auto again = test::command_error_of([&] { delete_instance_snapshot(data.path(), inst.id, a.id); });
  EXPECT_EQ(again.message, "This snapshot could not be found.");

  // An archive that is already gone must not block deletion, or its record could not be removed
  // from the list. After the last record goes, the list file stays with an empty array.
  stdfs::remove(b.zip_path);
  delete_instance_snapshot(data.path(), inst.id, b.id);
  EXPECT_EQ(test::read_text(snapshots_file(data.path(), inst.id)), "[]");
}

TEST_F(Snapshots, SnapshotFailuresRecordNothing) {
  // This folder was not created, so packing has nothing to read. take_snapshot gets the instance
  // passed in, so the store need not be changed.
  inst.game_dir = (data / "gone").string();
  const auto err = test::command_error_of([&] { take_snapshot(data.path(), inst, "Manual backup"); });
  EXPECT_EQ(err.message, "A file operation failed.");
  EXPECT_FALSE(stdfs::exists(folder()));  // a first snapshot that failed leaves no evolution folder
  // A folder that holds other files stays as it was.
  test::write_text(folder() / "history.json", "[]");
  // The other file must survive the clean-up, and neither a partial archive nor a snapshots.json
  // may appear next to it.
  test::command_error_of([&] { take_snapshot(data.path(), inst, "Manual backup"); });
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"history.json"});
  const auto missing =
      test::command_error_of([&] { create_instance_snapshot(data.path(), *store, "nobody"); });
  EXPECT_EQ(missing.message, "This instance could not be found.");
  // An unknown id must fail before any folder is made for it.
  EXPECT_FALSE(stdfs::exists(evolution_folder(data.path(), "nobody")));
}

// A disk that fills up while the archive is written: no archive, no record, no evolution folder.
TEST_F(Snapshots, AFullDiskLeavesNoEvolutionFolder) {
  // Random-like data cannot be compressed into the 256 KiB available, so writing this 1 MiB file
  // into the archive is bound to run out of room.
  test::write_text(game() / "saves" / "World" / "region.mca", test::incompressible_bytes(1 << 20));
  // This folder becomes the small file system, so it must exist beforehand. The instance's own
  // folder below it is made by the snapshot and is the one that must be gone afterwards.
  stdfs::create_directories(evolution_dir(data.path()));
  const auto code = test::on_full_disk(evolution_dir(data.path()), 256 * 1024, [&] {
    try {
      take_snapshot(data.path(), inst, "Manual backup");
      return 2;
    } catch (const CommandError& e) {
      std::fprintf(stderr, "snapshot failed: %s / %s\n", e.message.c_str(), e.technical.c_str());
    }
    // Reached only after a CommandError, since a snapshot that succeeds returns 2 above.
    return stdfs::exists(folder()) ? 3 : 0;
  });
  // Tests whether there is a result at all. A result of 0 means success and must not be taken for
  // a missing one, hence the separate check of *code.
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0) << "2: the snapshot did not fail, 3: the evolution folder stayed";
}

// Fills the file system holding `dir` up to `room` bytes free (whole pages).
bool fill_up(const stdfs::path& dir, std::size_t room) {
  const stdfs::path filler = dir / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string page(4096, 'f');
  // Counts complete pages only, so it is a length the file can be cut back to.
  off_t size = 0;
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) size += 4096;
  // ENOSPC tells a full disk from other write errors. Cutting the file's tail then frees the room
  // asked for: with 262144 bytes written and a room of 8192, it shrinks to 253952. The filler
  // stays in place, and a caller that wants the space back removes it.
  const bool ok = errno == ENOSPC && ::ftruncate(fd, size - static_cast<off_t>(room)) == 0;
  ::close(fd);
  return ok;
}

// A snapshot on a full disk, or one with room for a few pages only: either it is recorded, or it fails and
// leaves nothing in the data folder, the evolution folders it made included.
TEST_F(Snapshots, ASnapshotThatFailsOnAFullDiskLeavesNoFolderOfItsOwn) {
  test::write_text(game() / "options.txt", "fov:70");
  // These 6000 bytes do not compress, so the archive needs at least two pages of 4096 bytes. Rooms
  // of 0 and 4096 are too small for it, and the larger ones let the snapshot get further before it
  // may fail.
  test::write_text(game() / "mods" / "a.jar", test::incompressible_bytes(6000));
  const stdfs::path disk = data / "disk";
  stdfs::create_directories(disk);
  const auto code = test::on_full_disk(disk, 256 * 1024, [&] {
    int failures = 0;
    for (const std::size_t room : {0, 4096, 8192, 12288, 16384}) {
      // A new data folder for each round, so what an earlier successful snapshot recorded cannot
      // make this one look non-empty. It is made before the disk is filled, while there is still
      // room.
      const stdfs::path own = disk / ("data-" + std::to_string(room));
      stdfs::create_directories(own);
      if (!fill_up(disk, room)) return 4;
      try {
        const auto rec = take_snapshot(own, inst, "Manual backup");
        // Success has to be complete: a snapshot that returns a record without having it listed
        // counts as an error too.
        if (load_snapshot_records(own, inst.id) != std::vector<SnapshotRecord>{rec}) return 5;
      } catch (const CommandError& e) {
        ++failures;
        if (!stdfs::is_empty(own)) {
          std::fprintf(stderr, "%zu bytes free: %s left\n", room, names_in(own)[0].c_str());
          return 3;
        }
      }
      // Gives the space back for the next round, which then fills the disk afresh to its own room.
      stdfs::remove(disk / "filler");
    }
    // Without a single failure the clean-up would not have been tested, so that counts as a failed
    // test.
    return failures > 0 ? 0 : 2;
  });
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0) << "2: no snapshot failed, 3: a failed one left a folder, 4: the disk did not fill, "
                         "5: a recorded one is not listed";
}

// The version cannot be stored after the snapshot's entries are in place: the restore is undone, the game
// folder and the record stay as they were, and nothing is left beside the game folder.
TEST_F(Snapshots, ARestoreWhoseVersionCannotBeStoredIsUndone) {
  test::write_text(game() / "options.txt", "snapshot");
  test::write_text(game() / "config" / "a.toml", "snapshot");
  // The store and the snapshots live on this small disk while the game folder stays on the normal
  // one. Unpacking therefore has room, and it is storing the version that fails.
  const stdfs::path disk = data / "disk";
  stdfs::create_directories(disk);
  const auto code = test::on_full_disk(disk, 256 * 1024, [&] {
    auto small_store = instance::open_instance_store(disk);
    instance::upsert_instance(*small_store, inst);
    const auto rec = take_snapshot(disk, inst, "Manual backup");
    // From here the game folder differs from the snapshot by a removed, an edited and an added
    // file, so an undo that missed one of them would show.
    stdfs::remove_all(game() / "config");
    test::write_text(game() / "options.txt", "changed");
    test::write_text(game() / "new" / "b.txt", "changed");
    instance::update_stored_instance(*small_store, inst.id, [](auto& i) { i.minecraft_version = "1.21"; });
    const auto before = test::tree_below(game());
    // Filled last, because the snapshot and the version update above still need room to write.
    if (!fill_up(disk, 0)) return 4;
    try {
      restore_snapshot(disk, *small_store, inst.id, rec.id);
      return 2;
    } catch (const CommandError& e) {
      std::fprintf(stderr, "restore failed: %s / %s\n", e.message.c_str(), e.technical.c_str());
    }
    if (test::tree_below(game()) != before) return 3;
    if (names_in(game().parent_path()) != std::vector<std::string>{"inst"}) return 5;
    // Read from the file on the disk, not asked of small_store, to see what was really stored.
    // 1.20.1 here would mean that the restore's version got through.
    const auto stored = instance::load_instances(disk / "instances.json").instances;
    if (stored.size() != 1 || stored[0].minecraft_version != "1.21") return 6;
    return 0;
  });
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0) << "2: the restore did not fail, 3: the game folder changed, 4: the disk did not fill, "
                         "5: something is left beside the game folder, 6: the record changed";
}

TEST(SnapshotLeftovers, UnfinishedNamesAreTheWritersFilesOfASnapshotArchive) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Two shapes count as unfinished: an archive name followed by a dot and six characters, which
  // need not be hexadecimal, and a dot name that ends in twelve hexadecimal digits and .tmp.
  for (const std::string name : {"1700000000-" + id + ".zip.a1b2c3", "0-" + id + ".zip.zzzzzz",
                                 ".1700000000-" + id + ".zip.0123456789ab.tmp"})
    EXPECT_TRUE(is_unfinished_snapshot_name(name)) << name;
  // Near misses: the finished archive, a suffix of the wrong length, another extension, a missing
  // or non-numeric time, an id of 31 or 33 characters, and files of the record list. Matching one
  // of them could cost a finished snapshot or the list.
  for (const std::string name :
       {"1700000000-" + id + ".zip", "1700000000-" + id + ".zip.part", "1700000000-" + id + ".json.a1b2c3",
        "-" + id + ".zip.a1b2c3", "17x-" + id + ".zip.a1b2c3", "1700000000-" + id.substr(1) + ".zip.a1b2c3",
        "1700000000-" + id + "0.zip.a1b2c3", std::string("snapshots.json"),
        std::string(".snapshots.json.0123456789ab.tmp")})
    EXPECT_FALSE(is_unfinished_snapshot_name(name)) << name;
}

TEST_F(Snapshots, AGameFolderHoldingTheDataFolderNeitherPacksNorDropsTheSnapshots) {
  // The game folder now contains the evolution folder, so packing it as it stands would put the
  // archive into itself along with earlier snapshots.
  inst.game_dir = data.path().string();
  const auto rec = take_snapshot(data.path(), inst, "Manual backup");
  for (const auto& e : test::read_zip_listing(rec.zip_path))
    EXPECT_FALSE(e.name.starts_with("evolution")) << e.name;
  restore_snapshot(data.path(), *store, inst.id, rec.id);
  EXPECT_TRUE(stdfs::exists(rec.zip_path));
  EXPECT_EQ(load_snapshot_records(data.path(), inst.id).size(), 1u);
}

TEST_F(Snapshots, ResolvingAnInterruptedMigration) {
  const auto none =
      test::command_error_of([&] { resolve_interrupted_migration(data.path(), *store, inst.id, false); });
  EXPECT_EQ(none.message, "An interrupted migration could not be found.");
  EXPECT_EQ(none.technical, "404: An interrupted migration");

  // The last field is the id of the snapshot to go back to. With false no restore is tried, so an
  // id that does not exist does no harm and the marker is just cleared.
  write_in_progress_marker(data.path(), inst.id, {1, "1.20.1", "1.21", "gone"});
  EXPECT_EQ(resolve_interrupted_migration(data.path(), *store, inst.id, false), std::nullopt);
  EXPECT_FALSE(read_in_progress_marker(data.path(), inst.id));

  // A restore that fails answers its error, and the marker is settled all the same.
  write_in_progress_marker(data.path(), inst.id, {1, "1.20.1", "1.21", "gone"});
  const auto lost =
      test::command_error_of([&] { resolve_interrupted_migration(data.path(), *store, inst.id, true); });
  EXPECT_EQ(lost.message, "This snapshot could not be found.");
  EXPECT_FALSE(read_in_progress_marker(data.path(), inst.id));

  test::write_text(game() / "options.txt", "before");
  const auto rec = take_snapshot(data.path(), inst, "Before migrating 1.20.1 → 1.21");
  write_in_progress_marker(data.path(), inst.id, {1, "1.20.1", "1.21", rec.id});
  test::write_text(game() / "options.txt", "after");
  // Plays the part of a migration that got as far as changing a file and the stored version, so
  // both have to come back.
  instance::update_stored_instance(*store, inst.id, [](auto& i) { i.minecraft_version = "1.21"; });
  const auto restored = resolve_interrupted_migration(data.path(), *store, inst.id, true);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->minecraft_version, "1.20.1");
  EXPECT_EQ(test::read_text(game() / "options.txt"), "before");
  EXPECT_FALSE(read_in_progress_marker(data.path(), inst.id));
}

// What a restore of an earlier build (which wrote no journal) killed part way leaves beside the game folder,
// settled at the next start; look-alikes and a journal that does not read are left alone.
TEST_F(Snapshots, UnjournaledRestoreLeftoversArePutBackOrRemoved) {
  const auto parent = game().parent_path();
  // Killed during the swap: the old entries moved aside, config/ already replaced by the snapshot's.
  test::write_text(game() / "saves/W/level.dat", "world");
  test::write_text(game() / "config/new.toml", "snapshot config");
  // The folder holding the old entries and the unpack folder below have different suffixes, so
  // without a journal they have to be matched through the game folder's name, not through a shared
  // suffix.
  const auto aside = parent / ".inst.replaced-0123456789ab";
  test::write_text(aside / "options.txt", "old options");
  test::write_text(aside / "mods/a.jar", "old jar");
  test::write_text(aside / "config/old.toml", "old config");
  const auto staging = parent / ".inst.restore-abcdef012345";
  test::write_text(staging / "mods/b.jar", "snapshot jar");
  // Look-alikes, a file and a link under a leftover's name, a folder under a journal's: none is touched.
  const std::vector<stdfs::path> others = {
      parent / ".inst.restore-ABCDEF012345",      parent / ".inst.restore-abcdef01234",
      parent / ".inst.replaced-0123456789abc",    parent / ".other.replaced-0123456789ab",
      parent / "inst.replaced-0123456789ab",      parent / ".inst.backup-0123456789ab",
      parent / ".inst.restore-dddddddddddd.json", data / "outside"};
  for (const auto& o : others) test::write_text(o / "keep", "mine");
  test::write_text(parent / ".inst.restore-bbbbbbbbbbbb", "a file");
  stdfs::create_directory_symlink(data / "outside", parent / ".inst.restore-cccccccccccc");
  // A journal that does not read: its restore is never acted on.
  test::write_text(parent / ".inst.restore-eeeeeeeeeeee.json", "{\"in_place\": tr");
  // Shares its suffix with the unreadable journal, so it belongs to a restore whose state is
  // unknown and must stay, although its name is that of a normal leftover.
  test::write_text(parent / ".inst.replaced-eeeeeeeeeeee/keep", "mine");
  // The unfinished write of a journal goes; files named like one for another folder or name stay.
  const auto journal_temp = parent / "..inst.restore-ffffffffffff.json.0123456789ab.tmp";
  test::write_text(journal_temp, "{");
  const std::vector<stdfs::path> files = {parent / "..other.restore-ffffffffffff.json.0123456789ab.tmp",
                                          parent / "..inst.restore-ffffffffffff.0123456789ab.tmp",
                                          parent / ".inst.restore-ffffffffffff.json.0123456789ab.tmp"};
  for (const auto& f : files) test::write_text(f, "mine");

  // Counts the unpack folder that was removed. The folder aside still holds config/ and so is not
  // counted, and neither is the journal's temporary file.
  EXPECT_EQ(recover_interrupted_restores({inst}), 1u);
  EXPECT_FALSE(stdfs::exists(staging));
  // What the game folder lacks goes back; what it holds again stays aside, and so does the folder.
  const std::map<std::string, std::string> mixed = {
      {"config/", ""},           {"config/new.toml", "snapshot config"}, {"mods/", ""},
      {"mods/a.jar", "old jar"}, {"options.txt", "old options"},         {"saves/", ""},
      {"saves/W/", ""},          {"saves/W/level.dat", "world"}};
  EXPECT_EQ(test::tree_below(game()), mixed);
  EXPECT_EQ(test::tree_below(aside),
            (std::map<std::string, std::string>{{"config/", ""}, {"config/old.toml", "old config"}}));
  for (const auto& o : others) EXPECT_EQ(test::read_text(o / "keep"), "mine") << o;
  EXPECT_EQ(test::read_text(parent / ".inst.restore-bbbbbbbbbbbb"), "a file");
  EXPECT_TRUE(stdfs::is_symlink(parent / ".inst.restore-cccccccccccc"));
  EXPECT_EQ(test::read_text(parent / ".inst.replaced-eeeeeeeeeeee/keep"), "mine");
  EXPECT_TRUE(stdfs::exists(parent / ".inst.restore-eeeeeeeeeeee.json"));
  EXPECT_FALSE(stdfs::exists(journal_temp));
  for (const auto& f : files) EXPECT_EQ(test::read_text(f), "mine") << f;

  // With no unpack folder that still holds entries the swap was complete: the old entries go.
  const auto emptied = parent / ".inst.restore-111111111111";
  stdfs::create_directories(emptied);
  // The old config still aside and the empty unpack folder are both settled now. The game folder
  // is not changed by it.
  EXPECT_EQ(recover_interrupted_restores({inst}), 2u);
  EXPECT_FALSE(stdfs::exists(aside));
  EXPECT_FALSE(stdfs::exists(emptied));
  EXPECT_EQ(test::tree_below(game()), mixed);

  // With the game folder gone, the folder aside becomes it again.
  test::write_text(aside / "config/old.toml", "old config");
  test::write_text(staging / "mods/b.jar", "snapshot jar");
  stdfs::remove_all(game());
  // The folder aside takes the game folder's place and the unpack folder is removed, which makes
  // two. mods/b.jar does not come in, since an unfinished unpack is not used to fill the gap.
  EXPECT_EQ(recover_interrupted_restores({inst}), 2u);
  EXPECT_FALSE(stdfs::exists(aside));
  EXPECT_EQ(test::tree_below(game()),
            (std::map<std::string, std::string>{{"config/", ""}, {"config/old.toml", "old config"}}));
  // Nothing is left to settle, so running the recovery again at a later start changes nothing.
  EXPECT_EQ(recover_interrupted_restores({inst}), 0u);
}

// A journal left beside the game folder whose restore is to be undone names its entries by identity: once
// the old entries are back (their folder gone), an entry with such an identity is one made since, and a kept
// folder never came in at all. Neither goes.
TEST_F(Snapshots, AnUndoneRestoreTakesOutOnlyWhatCameInWhileTheOldEntriesStandAside) {
  const auto parent = game().parent_path();
  const auto staging = parent / ".inst.restore-0123456789ab";
  const auto aside = parent / ".inst.replaced-0123456789ab";
  // Device and inode name an entry independently of its path, so it is still recognised after a
  // move. lstat describes a link itself and not its target.
  const auto identity = [](const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return "{\"device\": " + std::to_string(st.st_dev) + ", \"inode\": " + std::to_string(st.st_ino) + "}";
  };
  // The version named is not the instance's (it changed since, or was never stored): the start undoes.
  const auto write_journal = [&](const std::vector<stdfs::path>& incoming) {
    std::string list;
    for (const auto& p : incoming) list += (list.empty() ? "" : ", ") + identity(p);
    test::write_text(staging.string() + ".json",
                     "{\"version\": {\"instance_id\": \"inst\", \"minecraft_version\": \"1.19.2\", "
                     "\"loader\": \"vanilla\", \"loader_version\": null}, \"incoming\": [" +
                         list + "], \"in_place\": true}");
  };
  test::write_text(game() / "saves/W/level.dat", "world");
  test::write_text(game() / "options.txt", "restored");
  test::write_text(game() / "mods/a.jar", "restored jar");

  // The old entries already went: the unpack folder's removal failed once, and its journal stayed.
  test::write_text(staging / "stuck", "left");
  // The listed entries are in the game folder, but there is no folder aside. Taking them out now
  // would lose them with nothing to put back, so just the unpack folder and the journal may go.
  write_journal({game() / "options.txt", game() / "mods", game() / "saves"});
  const auto before = test::tree_below(game());
  EXPECT_EQ(recover_interrupted_restores({inst}), 1u);
  EXPECT_EQ(test::tree_below(game()), before);
  EXPECT_EQ(names_in(parent), std::vector<std::string>{"inst"});

  // Killed in the swap: what came in goes back out, the old entries come back; saves/ stays all the same.
  test::write_text(aside / "options.txt", "old");
  // The first recovery removed this folder, so it is made again. It is empty, but the journal
  // calls for an undo, and that decides what happens to the old entries.
  stdfs::create_directories(staging);
  write_journal({game() / "options.txt", game() / "mods", game() / "saves"});
  // options.txt and mods/ go out and the old options.txt returns. mods/ had no old counterpart
  // aside, so it is missing afterwards, while saves/ stays although the journal lists it.
  EXPECT_EQ(recover_interrupted_restores({inst}), 1u);
  EXPECT_EQ(test::tree_below(game()),
            (std::map<std::string, std::string>{
                {"options.txt", "old"}, {"saves/", ""}, {"saves/W/", ""}, {"saves/W/level.dat", "world"}}));
  EXPECT_EQ(names_in(parent), std::vector<std::string>{"inst"});
}

TEST_F(Snapshots, ASnapshotAskedForWhileTheInstanceIsDeletedWritesNothing) {
  test::write_text(game() / "options.txt", "fov:70");
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its task, so inside the block it could wait for a task that is itself waiting for the lock
  // still held there.
  std::future<SnapshotRecord> snapshot;
  {
    // A deletion holds the lock while it removes the evolution folder.
    auto lock = lock_evolution(data.path(), inst.id);
    snapshot = std::async(std::launch::async,
                          [&] { return create_instance_snapshot(data.path(), *store, inst.id); });
    // If the request starts later than this, the result is the same, as the instance is gone by
    // then. If it is already waiting, it must look at the store again once it has the lock, or it
    // would recreate the folder of a deleted instance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the request reach the lock
    instance::delete_instance(*store, inst.id, true);
  }
  // get() rethrows the task's exception on this thread, where it can be examined.
  EXPECT_EQ(test::command_error_of([&] { snapshot.get(); }).message, "This instance could not be found.");
  EXPECT_FALSE(stdfs::exists(folder()));
  EXPECT_FALSE(stdfs::exists(game()));
}

TEST(SafeRelativePath, RefusesWhatLeavesTheFolder) {
  // An empty second value means the name is refused. "a/b/../../c" goes down two levels and up
  // two, leaving c, whereas "a/.." leaves nothing to write and is refused like an empty name. One
  // letter before a colon reads as a drive, so "a:b" is refused and "ab:c" is not. The NUL case
  // passes its length, since a plain literal would end at the NUL and test just "a".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b\\c", "a/b/c"},
      {"a/../b", "b"},
      {"./a//b/", "a/b"},
      {"a/b/../../c", "c"},
      {"../x", {}},
      {"..\\x", {}},
      {"a/../../x", {}},
      {"/x", {}},
      {"\\x", {}},
      {"\\\\srv\\share\\x", {}},
      {"C:x", {}},
      {"c:\\x", {}},
      {std::string("a\0b", 3), {}},
      {"", {}},
      {"a/..", {}},
      {"a:b", {}},
      {"ab:c", "ab:c"},
      {".x", ".x"},
  };
  for (const auto& [name, expected] : cases) {
    const auto got = safe_relative_path(name);
    // Compared as text with forward slashes, so the table states the exact form of the result and
    // not merely an equivalent path.
    EXPECT_EQ(got ? std::optional<std::string>(got->generic_string()) : std::nullopt, expected) << name;
  }
}

}  // namespace
}  // namespace tolvar::evolution
