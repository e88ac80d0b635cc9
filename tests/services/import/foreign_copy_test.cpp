// Copying another launcher's game folder: the top-level exclusions of a vanilla-style folder, and links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "services/import/foreign_copy.hpp"
#include "support/foreign_launchers.hpp"
#include "support/full_disk.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;

// Every path below `root`, relative, folders marked with a trailing "/".
std::set<std::string> tree(const stdfs::path& root) {
  // A set sorts its entries, so the unspecified order of a directory listing cannot affect a
  // comparison.
  std::set<std::string> out;
  // By default this iterator does not go into folders that are symbolic links, so a link left in a
  // copy would show up as one entry without its contents.
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    out.insert(it->is_directory() ? rel + "/" : rel);
  }
  return out;
}

TEST(ForeignCopy, VanillaExclusionNames) {
  // Three kinds of match appear here, all blind to ASCII case: whole names such as "VERSIONS",
  // endings such as ".log", ".jar" and ".exe", and beginnings such as "clientid2", "launcher_" or
  // "webcache2". The bare ".exe" shows that nothing need stand before an ending.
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
  // Near misses that must be kept. "versions2" shows that `versions` is a whole name and not a
  // beginning, "launcher" lacks the underscore, "tlaunche" is one letter short, "jar" lacks its
  // dot and ".log.bak" has ".log" in the middle. "x" and "ab" are shorter than the endings they
  // are compared with, and the last name begins with a full-width letter that must not fold to
  // "v".
  for (const char* name : {"saves", "options.txt", "servers.dat", "mods", "screenshots", "log.txt", "lib",
                           "x", "ab", "launcher", "tlaunche", "versions2", "jar", ".log.bak", "Ｖersions"})
    EXPECT_FALSE(is_excluded_vanilla_entry(name)) << name;
}

TEST(ForeignCopy, VanillaLayoutLeavesOutTopLevelLauncherFiles) {
  test::TempDir src;
  test::TempDir dst;
  // Each file holds its own relative path as text, so a copied file can be recognised by its
  // contents as well as its name.
  for (const char* file :
       {"launcher_profiles.json", "options.txt", "servers.dat", "latest.log", "OptiFine.jar", "log.txt",
        "logs/latest.log", "Versions/1.20.1/1.20.1.json", "saves/World/logs/x.log", "mods/example.jar",
        "config/x.log", "tlauncher/cache.bin", "libraries/a.jar"})
    test::write_text(src / file, file);
  test::make_dir(src / "screenshots");

  // The exclusions apply to the top level only: "logs" is left out there while
  // "saves/World/logs/x.log" stays, and "OptiFine.jar" goes while "mods/example.jar" stays. The
  // empty "screenshots" folder must arrive too.
  copy_foreign_game_dir(src.path(), dst / "new", true);
  EXPECT_EQ(tree(dst / "new"),
            (std::set<std::string>{"options.txt", "servers.dat", "log.txt", "saves/", "saves/World/",
                                   "saves/World/logs/", "saves/World/logs/x.log", "mods/", "mods/example.jar",
                                   "config/", "config/x.log", "screenshots/"}));
  EXPECT_EQ(test::read_text(dst / "new" / "mods/example.jar"), "mods/example.jar");

  // Without the vanilla layout everything comes along.
  copy_foreign_game_dir(src.path(), dst / "whole", false);
  EXPECT_EQ(tree(dst / "whole"), tree(src.path()));

  // An empty source has no entry that would cause a folder to be made, so the copy must create the
  // destination itself.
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
  // This link points to a file inside the source, so it must arrive as an ordinary file with the
  // text of "a.jar".
  stdfs::create_symlink(src / "mods" / "a.jar", src / "mods" / "b.jar");
  // Links to saves under names the listing gives before and after it, from its parent and from below.
  for (const char* name : {"a-saves", "saves-link", "zz-saves", "0", "~"})
    stdfs::create_directory_symlink(src / "saves", src / name);
  stdfs::create_directory_symlink("../../saves", src / "mods" / "worlds");
  stdfs::create_directory_symlink("..", src / "saves" / "World" / "loop");  // back to saves: a cycle
  stdfs::create_symlink("missing-target", src / "dangling");
  ASSERT_EQ(::mkfifo((src / "mods" / "pipe.jar").c_str(), 0644), 0);  // never opened, so no wait
  // Neither the pipe nor this link to it is in the expected tree. Following a link must not bring
  // in something that is neither a file nor a folder.
  stdfs::create_symlink(src / "mods" / "pipe.jar", src / "pipe-link");
  // A folder reached only through a link is copied under the link's name.
  test::write_text(src / "versions" / "1.20.1" / "mods" / "c.jar", "c");
  // The exclusion looks at the name of the top-level entry, not at where a link leads. "versions"
  // itself is left out, yet "old-mods", which points into it, is copied because its target lies
  // inside the source.
  stdfs::create_directory_symlink(src / "versions" / "1.20.1" / "mods", src / "old-mods");

  test::TempDir dst;
  copy_foreign_game_dir(src.path(), dst / "new", true);
  // The real saves folder is copied once, under its own name, whatever the listing gives first; the links
  // to it and the cycle are not copied again.
  EXPECT_EQ(tree(dst / "new"),
            (std::set<std::string>{"mods/", "mods/a.jar", "mods/b.jar", "saves/", "saves/World/",
                                   "saves/World/level.dat", "old-mods/", "old-mods/c.jar"}));
  EXPECT_EQ(test::read_text(dst / "new" / "mods" / "b.jar"), "a");
  // No link may remain in the copy, or the new instance would still depend on the other launcher's
  // folder.
  for (const auto& entry : stdfs::recursive_directory_iterator(dst / "new"))
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

// 1 MiB of world into a 256 KiB file system: the copy fails, and no half file stays in the new folder.
TEST(ForeignCopy, AFullDiskFailsTheCopy) {
  test::TempDir src, small;
  test::write_text(src / "options.txt", "fov:70");
  // 1 << 20 is 1,048,576 bytes, four times the 262,144 bytes of the file system, so this file
  // cannot fit even with nothing else there.
  test::write_text(src / "saves" / "World" / "region" / "r.0.0.mca", std::string(1 << 20, 'r'));
  // The body reports through its return code instead of assertions: 0 means the expected error and
  // no partial file, 2 to 4 name what went wrong. A missing code means that the small file system
  // could not be set up, and the test is skipped.
  const auto code = test::on_full_disk(small.path(), 256 * 1024, [&] {
    try {
      copy_foreign_game_dir(src.path(), small / "new", false);
    } catch (const CommandError& e) {
      std::fprintf(stderr, "copy failed: %s (%s)\n", e.message.c_str(), e.technical.c_str());
      if (e.kind != ErrorKind::file || e.message != "A file operation failed.") return 2;
      return stdfs::exists(small / "new" / "saves" / "World" / "region" / "r.0.0.mca") ? 3 : 0;
    }
    return 4;
  });
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0) << "2: another error, 3: a half file stayed, 4: no failure";
}

TEST(ForeignCopy, DestinationInsideTheSourceIsNotCopiedIntoItself) {
  test::TempDir src;
  test::write_text(src / "options.txt", "x");
  // The destination lies below the source, so the walk meets it on the way. Its parents "data/"
  // and "data/instances/" are copied, but "copy" is not; without that stop the copy could keep
  // descending into what it had just written.
  copy_dir_recursive(src.path(), src / "data" / "instances" / "copy");
  EXPECT_EQ(tree(src / "data" / "instances" / "copy"),
            (std::set<std::string>{"options.txt", "data/", "data/instances/"}));
}

TEST(ForeignCopy, FolderThatCannotBeMadeFailsTheCopy) {
  test::TempDir src;
  test::write_text(src / "saves" / "World" / "level.dat", "x");
  test::TempDir dst;
  // A plain file already holds the name "saves", so the folder cannot be created there. The copy
  // must report this as a `CommandError` rather than leave the folder out and go on.
  test::write_text(dst / "new" / "saves", "a file where the folder must go");
  try {
    copy_foreign_game_dir(src.path(), dst / "new", false);
    ADD_FAILURE() << "copied";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind, ErrorKind::file);
    EXPECT_EQ(e.message, "A file operation failed.");
  }
  // A source that does not exist is an error, unlike an existing empty one, which gives an empty
  // folder.
  EXPECT_THROW(copy_dir_recursive(src / "missing", dst / "other"), CommandError);
}

}  // namespace
}  // namespace tolvar::import
