/*
 * Runs backup_world() on small worlds in temporary game folders and inspects what it leaves under
 * backups. The successful cases check the returned path, the archive's entries with an outside
 * unzip, and that existing archives survive. The failing cases make the archiver give up part way
 * and then look for leftovers. A last group feeds plain strings to is_unfinished_backup_name(),
 * which tells interrupted work from finished archives by name alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "services/worlds/worlds.hpp"
#include "support/command_errors.hpp"
#include "support/full_disk.hpp"
#include "support/sandbox.hpp"
#include "support/zip_listing.hpp"

namespace tolvar::worlds {
namespace {

namespace stdfs = std::filesystem;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(WorldBackup, ArchivesTheWorldContentsUnderItsNameAndTime) {
  test::TempDir game, outside;
  test::write_text(game / "saves" / "My World" / "level.dat", "level");
  test::write_text(game / "saves" / "My World" / "region" / "r.0.0.mca", "region");
  test::write_text(outside / "secret.txt", "secret");
  // A link to a file outside the world. Its absence from the entry list below proves that links
  // are skipped, not followed into the archive.
  stdfs::create_symlink(outside / "secret.txt", game / "saves" / "My World" / "leak.txt");

  // The name carries the time in seconds, so the clock is read on both sides of the call and the
  // stamp must fall between the two.
  const auto before = unix_now();
  const stdfs::path zip = backup_world(game.path(), "My World");
  const auto after = unix_now();
  EXPECT_EQ(zip.parent_path(), game / "backups");
  const std::string name = zip.filename().string();
  ASSERT_TRUE(name.starts_with("My World-") && name.ends_with(".zip")) << name;
  // "My World-" is 9 characters and ".zip" is 4, hence 13. For "My World-1700000000.zip", 23
  // characters long, this takes the 10 digits from position 9.
  const auto secs = std::stoll(name.substr(9, name.size() - 13));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);

  EXPECT_EQ(test::run_quietly("unzip -t '" + zip.string() + "'"), 0);
  std::vector<std::string> names;
  for (const auto& e : test::read_zip_listing(zip)) names.push_back(e.name);
  // Entry order follows the directory listing, which is unspecified, so the names are sorted
  // before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"level.dat", "region/", "region/r.0.0.mca"}));
  // Exactly one entry in backups means that no temporary file was left beside the archive.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(game / "backups"), stdfs::directory_iterator()), 1);
}

TEST(WorldBackup, ABackupInATakenSecondGetsTheNextNumberAndReplacesNothing) {
  test::TempDir game;
  test::write_text(game / "saves" / "w" / "level.dat", "level");
  const auto now = unix_now();
  // Five seconds in a row are taken, so the backup still meets an existing name if the clock ticks
  // before it picks one.
  for (auto t = now; t < now + 5; ++t)
    test::write_text(game / "backups" / ("w-" + std::to_string(t) + ".zip"), "first");

  const stdfs::path second = backup_world(game.path(), "w");
  const std::string name = second.filename().string();
  EXPECT_TRUE(name.ends_with("-2.zip")) << name;
  // Cuts the 6 characters of "-2.zip" to find the archive that held the plain name:
  // "w-1700000000-2.zip" gives "w-1700000000.zip".
  const stdfs::path first = game / "backups" / (name.substr(0, name.size() - 6) + ".zip");
  EXPECT_EQ(test::read_text(first), "first");
  EXPECT_EQ(test::run_quietly("unzip -t '" + second.string() + "'"), 0);

  // Two real backups in a row are both kept.
  const stdfs::path third = backup_world(game.path(), "w");
  EXPECT_NE(third, second);
  EXPECT_TRUE(stdfs::exists(second));
  EXPECT_TRUE(stdfs::exists(third));
}

// A failed backup leaves neither a file nor the backups folder it made; a folder that was there stays.
TEST(WorldBackup, AFailedBackupLeavesNoFileAndNoFolderItMade) {
  test::TempDir game;
  test::write_text(game / "saves" / "w" / "level.dat", "level");
  { std::ofstream(game / "saves" / "w" / "huge.bin"); }
  // 2^32 bytes is one more than a 32-bit ZIP size field can hold (4294967295). Growing the file by
  // resizing avoids writing 4 GiB of data.
  stdfs::resize_file(game / "saves" / "w" / "huge.bin", std::uint64_t{1} << 32);
  EXPECT_EQ(test::command_error_of([&] { backup_world(game.path(), "w"); }).technical,
            "Large file option has not been set");
  EXPECT_FALSE(stdfs::exists(game / "backups"));

  stdfs::create_directories(game / "backups");
  EXPECT_EQ(test::command_error_of([&] { backup_world(game.path(), "w"); }).technical,
            "Large file option has not been set");
  EXPECT_TRUE(stdfs::is_directory(game / "backups"));
  EXPECT_TRUE(stdfs::is_empty(game / "backups"));
}

// The same on a disk that fills up while the archive is written.
TEST(WorldBackup, AFullDiskLeavesNoBackupsFolder) {
  test::TempDir game;
  const auto code = test::on_full_disk(game.path(), 1 << 20, [&] {
    // The world takes 640 KiB of the 1 MiB, so at most 384 KiB remain. Random-like bytes do not
    // shrink, so the archive cannot fit.
    test::write_text(game / "saves" / "w" / "region.mca", test::incompressible_bytes(640 * 1024));
    try {
      backup_world(game.path(), "w");
      return 2;
    } catch (const CommandError& e) {
      std::fprintf(stderr, "backup failed: %s / %s\n", e.message.c_str(), e.technical.c_str());
    }
    return stdfs::exists(game / "backups") ? 3 : 0;
  });
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0) << "2: the backup did not fail, 3: the backups folder stayed";
}

TEST(WorldBackup, UnfinishedNamesAreThePartFilesAndTheWritersFilesOfThem) {
  for (const char* name : {"w-1700000000.zip.part", "My World-1700000000-2.zip.part",
                           "w-1700000000.zip.part.a1b2c3", ".w-1700000000.zip.part.0123456789ab.tmp"})
    EXPECT_TRUE(is_unfinished_backup_name(name)) << name;
  // Each of these misses one part of the pattern: no ".part", no time stamp, a suffix that is not
  // six characters long, or a stamp with a letter in it.
  for (const char* name : {"w-1700000000.zip", "w-1700000000.zip.a1b2c3", "w.zip.part.a1b2c3", "notes.part",
                           "w-1700000000.zip.part.old", "w-17x.zip.part"})
    EXPECT_FALSE(is_unfinished_backup_name(name)) << name;
}

TEST(WorldBackup, AnEmptyWorldGivesAnEmptyArchive) {
  test::TempDir game;
  stdfs::create_directories(game / "saves" / "empty");
  const auto zip = backup_world(game.path(), "empty");
  EXPECT_TRUE(test::read_zip_listing(zip).empty());
}

}  // namespace
}  // namespace tolvar::worlds
