/*
 * Exercises the listing and deletion of screenshots on real files under a temporary game folder.
 * Tests create files with chosen sizes and modification times, call the service with the game
 * folder, and compare names, order and fields or the error it raises. Listing covers the name
 * filter, the sort and the JSON form. Deletion is checked both by its error texts and by what
 * remains on disk afterwards.
 */
#include "services/screenshots/screenshots.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar::screenshots {
namespace {

namespace stdfs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each one starts with its own game
// folder and no screenshots folder until shot() writes into it.
struct Screenshots : ::testing::Test {
  test::TempDir game;
  stdfs::path folder() const { return game / "screenshots"; }
  void shot(const std::string& name, std::time_t mtime, std::size_t size = 3) {
    test::write_text(folder() / name, std::string(size, 'p'));
    // The time is set after writing, because the write itself would move it to the present.
    set_time(folder() / name, mtime);
  }
  // Sets access and modification time to a whole second. It has to return void, since ASSERT_EQ
  // leaves the function with a plain return.
  static void set_time(const stdfs::path& p, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : list_screenshots(game.path())) out.push_back(s.filename);
    return out;
  }
};

TEST_F(Screenshots, OnlyPngNamesInAnyAsciiCase) {
  // `..png` counts because a dot precedes the extension, while `.png` has nothing before it and is
  // left out. The shared time makes the files ties, so the names are sorted before comparing.
  for (const char* name : {"shot.png", "shot2.PNG", "shot3.Png", "..png", "album.png"}) shot(name, 1000);
  for (const char* name : {"shot.jpg", "shot.png.bak", "shot.png.", "png", ".png", "shot.pngx"})
    shot(name, 1000);
  // The file has to go first, as a folder cannot be created over it.
  stdfs::remove(folder() / "album.png");
  stdfs::create_directory(folder() / "album.png");  // a folder is listed like a file
  auto got = names();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"..png", "album.png", "shot.png", "shot2.PNG", "shot3.Png"}));
}

TEST_F(Screenshots, NewestFirstTiesInListingOrderAndPre1970IsZero) {
  shot("a.png", 2000, 10);
  shot("b.png", 3000);
  shot("c.png", 2000);
  shot("d.png", 2000);
  // If -1 were cast to unsigned it would become a huge time and sort first; it must come out as 0
  // and last.
  shot("old.png", -1);  // 1969-12-31 23:59:59 UTC

  std::vector<std::string> listed;
  // Directory order depends on the file system, so the expected order of the three ties is taken
  // from a walk of the folder rather than written down.
  for (const auto& e : stdfs::directory_iterator(folder())) listed.push_back(e.path().filename());
  std::vector<std::string> ties;
  for (const auto& n : listed)
    if (n == "a.png" || n == "c.png" || n == "d.png") ties.push_back(n);

  const auto shots = list_screenshots(game.path());
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shots[0].filename, "b.png");
  EXPECT_EQ(std::vector<std::string>({shots[1].filename, shots[2].filename, shots[3].filename}), ties);
  EXPECT_EQ(shots[4].filename, "old.png");
  EXPECT_EQ(shots[4].taken_at, 0u);
  for (const auto& s : shots) {
    if (s.filename == "a.png") {
      EXPECT_EQ(s.size_bytes, 10u);
      EXPECT_EQ(s.taken_at, 2000u);
      EXPECT_EQ(s.path, (folder() / "a.png").string());
    }
  }
  EXPECT_EQ(serialize_screenshot_list({shots[0]}).dump(), R"([{"filename":"b.png","path":")" +
                                                              (folder() / "b.png").string() +
                                                              R"(","taken_at":3000,"size_bytes":3}])");
}

TEST_F(Screenshots, MissingFolderListsNothing) {
  EXPECT_TRUE(list_screenshots(game.path()).empty());
}

TEST_F(Screenshots, DeleteRemovesOneFileInsideAndRefusesTheRest) {
  shot("a.png", 1);
  shot("sub/b.png", 1);
  test::write_text(game / "outside.png", "x");

  // A name may lead into a subfolder as long as it stays inside the screenshots folder.
  delete_screenshot(game.path(), "sub/b.png");
  EXPECT_FALSE(stdfs::exists(folder() / "sub" / "b.png"));
  delete_screenshot(game.path(), "a.png");
  const auto again = test::command_error_of([&] { delete_screenshot(game.path(), "a.png"); });
  EXPECT_EQ(again.message, "A file operation failed.");
  EXPECT_NE(again.technical.find("No such file"), std::string::npos) << again.technical;

  // The backslash form is refused too, although on Linux a backslash is an ordinary file name
  // character.
  for (const char* name : {"../outside.png", "..\\outside.png"}) {
    const auto e = test::command_error_of([&] { delete_screenshot(game.path(), name); });
    EXPECT_EQ(e.message, "Invalid file name.") << name;
    EXPECT_EQ(e.technical, "path traversal blocked");
  }
  // An empty name would resolve to the screenshots folder itself, so the check below confirms that
  // the folder is still there.
  EXPECT_EQ(test::command_error_of([&] { delete_screenshot(game.path(), ""); }).message,
            "A file operation failed.");
  EXPECT_TRUE(stdfs::exists(game / "outside.png"));
  EXPECT_TRUE(stdfs::is_directory(folder()));
}

}  // namespace
}  // namespace tolvar::screenshots
