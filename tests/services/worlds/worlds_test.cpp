/*
 * Checks how worlds are listed and deleted, and which names delete_world() and backup_world()
 * refuse. Each test builds a saves folder inside its own temporary game folder, mostly through the
 * fixture's world() helper, and then calls the service on the game folder, not on saves. Results
 * are compared with the files on disk, because sizes and listing order depend on the file system.
 * Several tests place links to a second temporary folder to show where the service follows them
 * and where it stops.
 */
#include "services/worlds/worlds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/command_errors.hpp"
#include "support/level_dat_builder.hpp"
#include "support/sandbox.hpp"

namespace tolvar::worlds {
namespace {

namespace stdfs = std::filesystem;

// Every test gets a fresh game folder with no saves in it. The folder first appears when a test
// writes into it, which the missing-folder test relies on.
struct Worlds : ::testing::Test {
  test::TempDir game;
  stdfs::path saves() const { return game / "saves"; }
  // A nullopt leaves the name or the play time unset, and ms is in milliseconds, whereas WorldInfo
  // reports seconds.
  void world(const std::string& folder, std::optional<std::string> name, std::optional<std::int64_t> ms) {
    test::write_text(saves() / folder / "level.dat", test::level_dat_played(name, ms));
  }
  std::vector<std::string> folders() {
    std::vector<std::string> out;
    for (const auto& w : scan_worlds(game.path())) out.push_back(w.folder_name);
    return out;
  }
};

TEST_F(Worlds, NewestPlayedFirstAndNeverPlayedLastInListingOrder) {
  world("a200", std::nullopt, 200'000);
  world("b-null", std::nullopt, std::nullopt);
  // 300'999 ms and 300'000 ms both become 300 s, so c300 and f300 tie although their raw values
  // differ. This shows that sorting uses whole seconds.
  world("c300", std::nullopt, 300'999);
  world("d-zero", std::nullopt, 999);  // 0 seconds: among the never-played
  world("e-negative", std::nullopt, -5);
  world("f300", std::nullopt, 300'000);

  // Ties keep the folder listing's order, whatever it is.
  std::vector<std::string> listed;
  // Directory order is unspecified and differs between file systems, so the expected tie order is
  // read from the disk instead of being written down.
  for (const auto& e : stdfs::directory_iterator(saves())) listed.push_back(e.path().filename());
  auto before = [&](const std::string& a, const std::string& b) {
    return std::find(listed.begin(), listed.end(), a) < std::find(listed.begin(), listed.end(), b);
  };
  std::vector<std::string> tail = {"b-null", "d-zero", "e-negative"};
  std::stable_sort(tail.begin(), tail.end(), before);
  std::vector<std::string> top = {"c300", "f300"};
  std::stable_sort(top.begin(), top.end(), before);
  // The 300 s pair comes first, then 200 s, then the three that count as never played. Only the
  // order inside the first and last groups comes from the listing.
  std::vector<std::string> expected = {top[0], top[1], "a200", tail[0], tail[1], tail[2]};
  EXPECT_EQ(folders(), expected);

  auto worlds = scan_worlds(game.path());
  EXPECT_EQ(worlds[2].last_played, 200u);
  for (const auto& w : worlds) {
    // 999 ms rounds down to 0 s, and that value is kept, while a negative or absent time gives no
    // value. All three still sort together at the end.
    if (w.folder_name == "d-zero") EXPECT_EQ(w.last_played, 0u);
    if (w.folder_name == "e-negative" || w.folder_name == "b-null") EXPECT_FALSE(w.last_played);
  }
}

TEST_F(Worlds, DisplayNameFallsBackToTheFolderForBlankOrUnreadableNames) {
  world("spaced", " My World ", 1000);
  // A tab, a space and a no-break space: a name of nothing but whitespace counts as blank, Unicode
  // whitespace included.
  world("blank", "\t \u00a0", 1000);
  world("none", std::nullopt, 1000);
  test::write_text(saves() / "raw" / "level.dat", "not gzip");
  stdfs::create_directories(saves() / ".hidden");
  test::write_text(saves() / "archive.zip", "a file is no world");

  std::map<std::string, WorldInfo> by_folder;
  for (auto& w : scan_worlds(game.path())) by_folder[w.folder_name] = w;
  // Five folders count, among them the hidden one without a level.dat and the one whose level.dat
  // cannot be decoded. The plain file archive.zip does not.
  ASSERT_EQ(by_folder.size(), 5u);
  // Blankness only decides the fallback. A name with visible text keeps its outer spaces.
  EXPECT_EQ(by_folder["spaced"].display_name, " My World ");
  EXPECT_EQ(by_folder["blank"].display_name, "blank");
  EXPECT_EQ(by_folder["none"].display_name, "none");
  EXPECT_EQ(by_folder["raw"].display_name, "raw");
  EXPECT_FALSE(by_folder["raw"].last_played);
  EXPECT_EQ(by_folder[".hidden"].size_bytes, 0u);
}

TEST_F(Worlds, SizeAndIcon) {
  world("w", "W", 1000);
  const auto level_size = stdfs::file_size(saves() / "w" / "level.dat");
  test::write_text(saves() / "w" / "region" / "r.0.0.mca", std::string(5000, 'r'));
  // The literal is five bytes, because the hex escape ends at "P". The first three encode to
  // "iVBO" and the last two to "RyE=", the padded tail of the expected URI.
  test::write_text(saves() / "w" / "icon.png", "\x89PNG!");
  auto w = scan_worlds(game.path()).at(0);
  EXPECT_EQ(w.size_bytes, level_size + 5000 + 5);
  EXPECT_EQ(w.icon_data_uri, "data:image/png;base64,iVBORyE=");

  // An empty icon still counts as present and gives a URI with no payload, unlike a missing or
  // oversized one.
  test::write_text(saves() / "w" / "icon.png", "");
  EXPECT_EQ(scan_worlds(game.path()).at(0).icon_data_uri, "data:image/png;base64,");
  // One byte over the limit is enough for the icon to be dropped, while the world itself stays
  // listed.
  test::write_text(saves() / "w" / "icon.png", std::string(kMaxWorldIconBytes + 1, 'x'));
  EXPECT_FALSE(scan_worlds(game.path()).at(0).icon_data_uri);
  stdfs::remove(saves() / "w" / "icon.png");
  EXPECT_FALSE(scan_worlds(game.path()).at(0).icon_data_uri);

  // The exact text pins the key order and the explicit null. 1000 ms appears as 1, and the size no
  // longer includes the icon, which was removed just above.
  const Json json = serialize_world_info(scan_worlds(game.path()).at(0));
  EXPECT_EQ(json.dump(), R"({"folder_name":"w","display_name":"W","last_played":1,"size_bytes":)" +
                             std::to_string(level_size + 5000) + R"(,"icon_data_uri":null})");
}

TEST_F(Worlds, MissingSavesListsNothing) {
  EXPECT_TRUE(scan_worlds(game.path()).empty());
}

TEST_F(Worlds, ALinkedWorldIsListedAndDeletedAsTheLinkOnly) {
  test::TempDir elsewhere;
  test::write_text(elsewhere / "real" / "level.dat", test::level_dat_played("Linked", 7000));
  test::write_text(elsewhere / "real" / "region" / "r.mca", "12345");
  stdfs::create_directories(saves());
  stdfs::create_directory_symlink(elsewhere / "real", saves() / "linked");
  // A link whose target does not exist is not a world, so only "linked" is expected.
  stdfs::create_directory_symlink(elsewhere / "gone", saves() / "broken");

  auto worlds = scan_worlds(game.path());
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0].folder_name, "linked");
  EXPECT_EQ(worlds[0].display_name, "Linked");
  // For a linked world the size is that of the target's contents: level.dat plus the 5 bytes of
  // r.mca.
  EXPECT_EQ(worlds[0].size_bytes, stdfs::file_size(elsewhere / "real" / "level.dat") + 5);

  delete_world(game.path(), "linked");
  // symlink_status looks at the entry itself, so a link left behind would be noticed even if its
  // target had been deleted.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(saves() / "linked")));
  EXPECT_TRUE(stdfs::exists(elsewhere / "real" / "region" / "r.mca"));
}

TEST_F(Worlds, DeleteRemovesTheFolderButNeverFollowsLinksInside) {
  test::TempDir elsewhere;
  test::write_text(elsewhere / "keep.txt", "keep");
  world("w", "W", 1);
  // The link sits inside the world, so a recursive delete meets it on the way and must remove the
  // link without entering its target.
  stdfs::create_directory_symlink(elsewhere.path(), saves() / "w" / "link");
  delete_world(game.path(), "w");
  EXPECT_FALSE(stdfs::exists(saves() / "w"));
  EXPECT_TRUE(stdfs::exists(elsewhere / "keep.txt"));
}

TEST_F(Worlds, DeleteAndBackupRefusals) {
  world("w", "W", 1);
  test::write_text(saves() / "file.txt", "x");
  // The names fall into two groups: those refused for their form, and well-formed ones that match
  // no world folder. "../saves/w" is in the first group although it would resolve to the existing
  // world w.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"", "Invalid world name."},
      {".", "Invalid world name."},
      {"..", "Invalid world name."},
      {"../saves/w", "Invalid world name."},
      {"w/region", "Invalid world name."},
      {"w\\x", "Invalid world name."},
      {"file.txt", "This world could not be found."},
      {"missing", "This world could not be found."},
      {" w", "This world could not be found."},  // no sanitising: only the exact entry
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::command_error_of([&] { delete_world(game.path(), c.name); }).message, c.message)
        << c.name;
    EXPECT_EQ(test::command_error_of([&] { backup_world(game.path(), c.name); }).message, c.message)
        << c.name;
  }
  EXPECT_EQ(test::command_error_of([&] { delete_world(game.path(), ".."); }).technical,
            "path traversal blocked");
  // Neither the refused deletes nor the refused backups may have side effects: w is intact and no
  // backups folder was created.
  EXPECT_TRUE(stdfs::exists(saves() / "w" / "level.dat"));
  EXPECT_FALSE(stdfs::exists(game / "backups"));
}

}  // namespace
}  // namespace tolvar::worlds
