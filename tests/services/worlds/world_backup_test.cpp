#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "services/worlds/worlds.hpp"
#include "support/command_errors.hpp"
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
  stdfs::create_symlink(outside / "secret.txt", game / "saves" / "My World" / "leak.txt");

  const auto before = unix_now();
  const stdfs::path zip = backup_world(game.path(), "My World");
  const auto after = unix_now();
  EXPECT_EQ(zip.parent_path(), game / "backups");
  const std::string name = zip.filename().string();
  ASSERT_TRUE(name.starts_with("My World-") && name.ends_with(".zip")) << name;
  const auto secs = std::stoll(name.substr(9, name.size() - 13));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);

  EXPECT_EQ(test::run_quietly("unzip -t '" + zip.string() + "'"), 0);
  std::vector<std::string> names;
  for (const auto& e : test::read_zip_listing(zip)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"level.dat", "region/", "region/r.0.0.mca"}));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(game / "backups"), stdfs::directory_iterator()), 1);
}

TEST(WorldBackup, ABackupInATakenSecondGetsTheNextNumberAndReplacesNothing) {
  test::TempDir game;
  test::write_text(game / "saves" / "w" / "level.dat", "level");
  const auto now = unix_now();
  for (auto t = now; t < now + 5; ++t)
    test::write_text(game / "backups" / ("w-" + std::to_string(t) + ".zip"), "first");

  const stdfs::path second = backup_world(game.path(), "w");
  const std::string name = second.filename().string();
  EXPECT_TRUE(name.ends_with("-2.zip")) << name;
  const stdfs::path first = game / "backups" / (name.substr(0, name.size() - 6) + ".zip");
  EXPECT_EQ(test::read_text(first), "first");
  EXPECT_EQ(test::run_quietly("unzip -t '" + second.string() + "'"), 0);

  // Two real backups in a row are both kept.
  const stdfs::path third = backup_world(game.path(), "w");
  EXPECT_NE(third, second);
  EXPECT_TRUE(stdfs::exists(second));
  EXPECT_TRUE(stdfs::exists(third));
}

TEST(WorldBackup, AFailedBackupLeavesNoFile) {
  test::TempDir game;
  test::write_text(game / "saves" / "w" / "level.dat", "level");
  { std::ofstream(game / "saves" / "w" / "huge.bin"); }
  stdfs::resize_file(game / "saves" / "w" / "huge.bin", std::uint64_t{1} << 32);
  EXPECT_EQ(test::command_error_of([&] { backup_world(game.path(), "w"); }).technical,
            "Large file option has not been set");
  EXPECT_TRUE(stdfs::is_empty(game / "backups"));
}

TEST(WorldBackup, AnEmptyWorldGivesAnEmptyArchive) {
  test::TempDir game;
  stdfs::create_directories(game / "saves" / "empty");
  const auto zip = backup_world(game.path(), "empty");
  EXPECT_TRUE(test::read_zip_listing(zip).empty());
}

}  // namespace
}  // namespace tolvar::worlds
