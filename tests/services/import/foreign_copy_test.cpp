// Copying another launcher's game folder: the top-level exclusions of a vanilla-style folder, and links.
#include <gtest/gtest.h>

#include <set>

#include "services/import/foreign_copy.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;

// Every path below `root`, relative, folders marked with a trailing "/".
std::set<std::string> tree(const stdfs::path& root) {
  std::set<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    out.insert(it->is_directory() ? rel + "/" : rel);
  }
  return out;
}

TEST(ForeignCopy, VanillaExclusionNames) {
  for (const char* name : {"versions",
                           "Versions",
                           "VERSIONS",
                           "launcher_profiles.json",
                           "launcher_accounts.json",
                           "latest.log",
                           "logs",
                           "crash-reports",
                           "OptiFine.jar",
                           "tlauncher",
                           "TLauncher.exe",
                           ".exe",
                           "clientid",
                           "clientid.txt",
                           "clientid2",
                           "launcher_",
                           "bin",
                           "webcache2",
                           "command_history.txt",
                           "tlauncher-2.0.properties",
                           "treatment_tags.json"})
    EXPECT_TRUE(is_excluded_vanilla_entry(name)) << name;
  for (const char* name : {"saves", "options.txt", "servers.dat", "mods", "screenshots", "log.txt", "lib",
                           "x", "ab", "launcher", "tlaunche", "versions2", "jar", ".log.bak", "Ｖersions"})
    EXPECT_FALSE(is_excluded_vanilla_entry(name)) << name;
}

TEST(ForeignCopy, VanillaLayoutLeavesOutTopLevelLauncherFiles) {
  test::TempDir src;
  test::TempDir dst;
  for (const char* file :
       {"launcher_profiles.json", "options.txt", "servers.dat", "latest.log", "OptiFine.jar", "log.txt",
        "logs/latest.log", "Versions/1.20.1/1.20.1.json", "saves/World/logs/x.log", "mods/example.jar",
        "config/x.log", "tlauncher/cache.bin", "libraries/a.jar"})
    test::write_text(src / file, file);
  test::make_dir(src / "screenshots");

  copy_foreign_game_dir(src.path(), dst / "new", true);
  EXPECT_EQ(tree(dst / "new"),
            (std::set<std::string>{"options.txt", "servers.dat", "log.txt", "saves/", "saves/World/",
                                   "saves/World/logs/", "saves/World/logs/x.log", "mods/", "mods/example.jar",
                                   "config/", "config/x.log", "screenshots/"}));
  EXPECT_EQ(test::read_text(dst / "new" / "mods/example.jar"), "mods/example.jar");

  // Without the vanilla layout everything comes along.
  copy_foreign_game_dir(src.path(), dst / "whole", false);
  EXPECT_EQ(tree(dst / "whole"), tree(src.path()));

  test::TempDir empty;
  copy_dir_recursive(empty.path(), dst / "empty");
  EXPECT_TRUE(stdfs::is_directory(dst / "empty"));
  EXPECT_TRUE(stdfs::is_empty(dst / "empty"));
}

TEST(ForeignCopy, LinksAreFollowedOnlyInsideTheSource) {
  test::TempDir outside;
  test::write_text(outside / "secret.txt", "secret");
  test::write_text(outside / "dir" / "inner.txt", "inner");
  test::TempDir src;
  test::write_text(src / "mods" / "a.jar", "a");
  test::write_text(src / "saves" / "World" / "level.dat", "level");
  stdfs::create_symlink(outside / "secret.txt", src / "secret-link.txt");
  stdfs::create_directory_symlink(outside / "dir", src / "dir-link");
  stdfs::create_symlink(src / "mods" / "a.jar", src / "mods" / "b.jar");
  stdfs::create_directory_symlink(src / "saves", src / "saves-link");
  stdfs::create_directory_symlink("..", src / "saves" / "World" / "loop");  // back to saves: a cycle
  stdfs::create_symlink("missing-target", src / "dangling");

  test::TempDir dst;
  copy_foreign_game_dir(src.path(), dst / "new", false);
  const auto copied = tree(dst / "new");
  // The real saves folder and its link are one folder, copied once under whichever name the listing gives
  // first; the cycle ends there too.
  const bool via_link = copied.contains("saves-link/");
  const std::string saves = via_link ? "saves-link/" : "saves/";
  EXPECT_EQ(copied, (std::set<std::string>{"mods/", "mods/a.jar", "mods/b.jar", saves, saves + "World/",
                                           saves + "World/level.dat"}));
  EXPECT_EQ(test::read_text(dst / "new" / "mods" / "b.jar"), "a");
  for (const auto& entry : stdfs::recursive_directory_iterator(dst / "new"))
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

TEST(ForeignCopy, DestinationInsideTheSourceIsNotCopiedIntoItself) {
  test::TempDir src;
  test::write_text(src / "options.txt", "x");
  copy_dir_recursive(src.path(), src / "data" / "instances" / "copy");
  EXPECT_EQ(tree(src / "data" / "instances" / "copy"),
            (std::set<std::string>{"options.txt", "data/", "data/instances/"}));
}

TEST(ForeignCopy, FolderThatCannotBeMadeFailsTheCopy) {
  test::TempDir src;
  test::write_text(src / "saves" / "World" / "level.dat", "x");
  test::TempDir dst;
  test::write_text(dst / "new" / "saves", "a file where the folder must go");
  try {
    copy_foreign_game_dir(src.path(), dst / "new", false);
    ADD_FAILURE() << "copied";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind, ErrorKind::file);
    EXPECT_EQ(e.message, "A file operation failed.");
  }
  EXPECT_THROW(copy_dir_recursive(src / "missing", dst / "other"), CommandError);
}

}  // namespace
}  // namespace tolvar::import
