// level.dat fixtures come from tests/fixtures/worlds (see its README: written with npm prismarine-nbt, plus
// two real worlds).
#include "services/worlds/level_dat.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar::worlds {
namespace {

std::optional<LevelDatRoot> fixture(const std::string& name) {
  return decode_level_dat(test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "worlds" / name));
}

TEST(LevelDat, ReadsTheWantedEntriesAndStepsOverTheRest) {
  auto full = fixture("full.dat");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Data.LevelName, "  Spaced Out  ");
  EXPECT_EQ(full->Data.LastPlayed, 1'700'000'000'123);
  ASSERT_TRUE(full->Data.Version);
  EXPECT_EQ(full->Data.Version->Name, "1.21.1");

  auto modern = fixture("real_modern_1.21.11.dat");
  ASSERT_TRUE(modern);
  EXPECT_EQ(modern->Data.LevelName, "长期生存世界");
  EXPECT_EQ(modern->Data.LastPlayed, 1'768'838'239'916);
  EXPECT_EQ(modern->Data.Version->Name, "1.21.11");

  auto old = fixture("real_old_1.8.dat");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Data.LevelName, "world");
  EXPECT_FALSE(old->Data.Version);
}

TEST(LevelDat, LastPlayedOfEveryIntegerWidthIsSignExtended) {
  EXPECT_EQ(fixture("last_played_int.dat")->Data.LastPlayed, 1234567);
  EXPECT_EQ(fixture("last_played_int_negative.dat")->Data.LastPlayed, -1);
  EXPECT_EQ(fixture("last_played_minus_5.dat")->Data.LastPlayed, -5);
  EXPECT_EQ(fixture("last_played_999.dat")->Data.LastPlayed, 999);
}

TEST(LevelDat, ARootWithoutDataGivesEmptyDataNotNothing) {
  auto root = fixture("no_data.dat");
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->Data.LevelName);
  EXPECT_FALSE(root->Data.LastPlayed);
  EXPECT_FALSE(root->Data.Version);
}

TEST(LevelDat, WhatGivesNothing) {
  for (const char* name : {
           "level_name_int.dat",        // a wanted entry of the wrong kind spoils the whole file
           "last_played_double.dat",    //
           "version_string.dat",        //
           "duplicate_level_name.dat",  // a wanted entry twice
           "bad_crc.dat",               // gzip trailer checked
           "raw_nbt.dat",               // never read without decompression
           "zlib.dat",                  // zlib is not gzip
           "double_gzip.dat",           // a second gzip layer
           "over_cap.dat",              // inflates past 32 MiB
       })
    EXPECT_FALSE(fixture(name)) << name;
  EXPECT_FALSE(decode_level_dat(""));
}

TEST(LevelDat, OnlyTheFirstGzipMemberIsRead) {
  auto root = fixture("two_members.dat");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Data.LevelName, "Good");
}

TEST(LevelDat, AMissingFileOrAFolderGivesNothing) {
  test::TempDir dir;
  EXPECT_FALSE(read_level_dat(dir.path()));
  std::filesystem::create_directory(dir / "level.dat");
  EXPECT_FALSE(read_level_dat(dir.path()));
}

}  // namespace
}  // namespace tolvar::worlds
