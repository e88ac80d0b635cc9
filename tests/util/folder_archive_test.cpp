/*
 * Packs real folders with write_world_zip and judges the result from outside the writer:
 * read_zip_listing reads the entries, and the unzip and zipinfo tools, which must be installed,
 * check the file. The failure tests spoil the source and then require an empty output folder,
 * which also catches a forgotten temporary file. The last two tests disturb a running write, one
 * by removing sources and one by killing a forked writer, whose leftover name goes to
 * archive_of_unfinished_name.
 */
#include "util/folder_archive.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>

#include "support/command_errors.hpp"
#include "support/sandbox.hpp"
#include "support/vanishing_files.hpp"
#include "support/zip_listing.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using test::read_zip_listing;
using test::run_quietly;

// Single quotes keep the shell from splitting or expanding the path. The path itself must not
// contain one.
std::string q(const stdfs::path& p) {
  return "'" + p.string() + "'";
}

TEST(FolderArchive, EntriesNamesModesMethodsAndOneTime) {
  test::TempDir src, out, outside;
  test::write_text(src / "level.dat", "level");
  test::write_text(src / "region" / "r.0.0.mca", std::string(100000, 'r'));
  stdfs::create_directories(src / "data" / "empty");
  test::write_text(src / "wörld ✓.txt", "utf8");
  test::write_text(outside / "secret.txt", "secret");
  stdfs::create_directory_symlink(outside.path(), src / "outside-dir");
  stdfs::create_symlink(outside / "secret.txt", src / "outside-file");
  // This link leads back to the top, so a walk that followed folder links would go round in
  // circles.
  stdfs::create_directory_symlink(src.path(), src / "region" / "loop");
  // Opening a FIFO for reading blocks until someone writes to it. A writer that did not look at
  // the file type first would hang here.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);

  // The nested folder does not exist yet; the writer has to create it.
  const auto zip = out / "nested" / "w.zip";
  const std::time_t before = std::time(nullptr);
  write_world_zip(src.path(), zip);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(run_quietly("unzip -t " + q(zip)), 0);
  EXPECT_EQ(run_quietly("zipinfo " + q(zip)), 0);

  // The map sorts the names, so the comparison does not depend on the order in which the file
  // system lists them. The listing keeps the archive's order for the depth-first check.
  std::map<std::string, test::ZipEntryInfo> by_name;
  const auto listing = read_zip_listing(zip);
  for (const auto& e : listing) by_name[e.name] = e;
  std::vector<std::string> names;
  for (const auto& [name, e] : by_name) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"data/", "data/empty/", "level.dat", "region/",
                                             "region/r.0.0.mca", "wörld ✓.txt"}));
  for (const auto& e : listing) {
    const bool folder = e.name.ends_with("/");
    EXPECT_EQ(e.method, folder ? 0 : 8) << e.name;
    // The mode includes the file type: 040000 marks a folder, 0100000 a regular file.
    EXPECT_EQ(e.unix_mode, folder ? 040755u : 0100644u) << e.name;
    EXPECT_EQ(e.made_by_os, 3) << e.name;
    EXPECT_EQ(e.dos_time, listing[0].dos_time) << e.name;
    EXPECT_EQ(e.dos_date, listing[0].dos_date) << e.name;
    // 0x800 is bit 11. It is expected on the one name with non-ASCII characters and must stay
    // clear on the others.
    EXPECT_EQ((e.flags & 0x800) != 0, e.name == "wörld ✓.txt") << e.name;
  }
  EXPECT_EQ(by_name["region/r.0.0.mca"].size, 100000u);

  // Depth first: a folder's entry comes right before its contents.
  std::size_t region = 0;
  while (listing[region].name != "region/") ++region;
  EXPECT_EQ(listing.at(region + 1).name, "region/r.0.0.mca");

  // The DOS time is the UTC clock of the write, in two-second steps: between the clock read before and after
  // the write, whatever second, minute or day boundary passed meanwhile. Date and time packed together
  // (date high) order like the moments they stand for.
  const auto packed = [](std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    // Year since 1980 from bit 9, month from bit 5, day below; tm_year counts from 1900 and tm_mon
    // from 0. For example 14 November 2023 is (43 << 9) | (11 << 5) | 14 = 22382.
    const unsigned date = ((utc.tm_year + 1900 - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday;
    const unsigned time = (utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2);
    return (date << 16) | time;
  };
  const unsigned stamped = (static_cast<unsigned>(listing[0].dos_date) << 16) | listing[0].dos_time;
  // Halving the seconds rounds down on both sides, so a write within one step gives equal values.
  // Hence the bounds are inclusive.
  EXPECT_GE(stamped, packed(before));
  EXPECT_LE(stamped, packed(after));
}

TEST(FolderArchive, AnEmptyFolderGivesAValidEmptyArchive) {
  test::TempDir src, out;
  write_world_zip(src.path(), out / "e.zip");
  // A missing end record would also give an empty list, but read_zip_listing fails the test in
  // that case.
  EXPECT_TRUE(read_zip_listing(out / "e.zip").empty());
  EXPECT_EQ(run_quietly("zipinfo " + q(out / "e.zip") + " | grep -q 'number of entries: 0'"), 0);
}

TEST(FolderArchive, AFileOf4GiBFailsAndLeavesNoArchive) {
  test::TempDir src, out;
  test::write_text(src / "a.txt", "a");
  { std::ofstream(src / "huge.bin"); }
  // 2^32 is one more than the largest size a 32-bit field can hold. The file is a hole, so it
  // takes up almost no disk space.
  stdfs::resize_file(src / "huge.bin", std::uint64_t{1} << 32);  // sparse
  const auto error = test::command_error_of([&] { write_world_zip(src.path(), out / "x.zip"); });
  EXPECT_EQ(error.message, "A file operation failed.");
  EXPECT_EQ(error.technical, "Large file option has not been set");
  EXPECT_TRUE(stdfs::is_empty(out.path()));
}

TEST(FolderArchive, AnUnreadableFileFailsAndLeavesNoArchive) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::TempDir src, out;
  test::write_text(src / "locked.dat", "x");
  stdfs::permissions(src / "locked.dat", stdfs::perms::none);
  EXPECT_EQ(test::command_error_of([&] { write_world_zip(src.path(), out / "x.zip"); }).message,
            "A file operation failed.");
  EXPECT_TRUE(stdfs::is_empty(out.path()));
}

// Names that are not UTF-8 are stored with U+FFFD, so two of them can come out as one name: the archive fails
// rather than keep one of the two.
TEST(FolderArchive, NamesThatMeetAsTextFailAndLeaveNoArchive) {
  // The bytes E9 and E8 are not valid UTF-8 here, so both names become "caf" plus U+FFFD. The
  // first round lets two files meet, the second two folders that each hold a level.dat.
  for (const bool folders : {false, true}) {
    test::TempDir src, out;
    for (const char* name : {"caf\xE9", "caf\xE8"})
      test::write_text(folders ? src / name / "level.dat" : src / name, name);
    const auto error = test::command_error_of([&] { write_world_zip(src.path(), out / "x.zip"); });
    EXPECT_EQ(error.message, "Couldn't write the archive.") << folders;
    EXPECT_TRUE(stdfs::is_empty(out.path())) << folders;
  }
}

TEST(FolderArchive, SkippedPathsStayOut) {
  test::TempDir src;
  test::write_text(src / "keep.txt", "k");
  test::write_text(src / "self.zip", "old");
  FolderArchiveOptions options;
  // The archive is written into the folder being packed, where an older one already lies. Without
  // the skip the walk would pack that old file.
  options.skip = {src / "self.zip"};
  write_world_zip(src.path(), src / "self.zip", options);
  const auto listing = read_zip_listing(src / "self.zip");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].name, "keep.txt");
}

// What the game or the user removes while the archive is written is passed over, whether the walk met it
// gone or it went after the walk; every file in the archive is whole.
TEST(FolderArchive, PassesOverFilesAndFoldersThatVanishWhileItIsWritten) {
  // How much is removed in time is a race, so a round in which nothing went missing is repeated,
  // up to five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    test::TempDir src, out;
    const std::vector<stdfs::path> doomed = test::fill_vanishing_tree(src.path());
    // Set up before the write starts, so that it is in place when the writer opens its first file.
    // IN_OPEN is the inotify event for an opening.
    test::VanishingFiles vanishing(src.path(), IN_OPEN, doomed);
    write_world_zip(src.path(), out / "x.zip");
    ASSERT_TRUE(vanishing.wait());
    int archived = 0;
    bool kept = false;
    for (const auto& entry : read_zip_listing(out / "x.zip")) {
      if (entry.name == "kept/k.txt") kept = entry.size == 4;
      if (entry.name.front() != 'f') continue;
      ++archived;
      // A vanished file may be absent but never cut short: an entry that is there has its full
      // 1024 bytes.
      EXPECT_EQ(entry.size, 1024u) << entry.name;
    }
    EXPECT_TRUE(kept);
    EXPECT_EQ(run_quietly("unzip -tq " + q(out / "x.zip")), 0);
    // Fewer than 2000 of the f files shows that some did vanish, so this round tested what it
    // should.
    if (archived < 2000) return;
  }
  FAIL() << "nothing vanished during five archives";
}

// What a write killed part way leaves beside the archive is exactly what archive_of_unfinished_name names.
TEST(FolderArchive, AKilledWriteLeavesOnlyNamesTheWriterOwns) {
  test::TempDir src, out;
  // 24 MiB that do not compress keep the writer busy long enough for the parent to catch it at
  // work.
  test::write_text(src / "region.mca", test::incompressible_bytes(24 << 20));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework or run the destructors of src and out, which
  // the parent still uses. So exceptions stop here and _exit ends the process without cleanup.
  if (child == 0) {
    try {
      write_world_zip(src.path(), out / "World-1700000000.zip.part");
    } catch (...) {
    }
    ::_exit(0);
  }
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : stdfs::directory_iterator(out.path())) seen.push_back(e.path().filename().string());
    if (seen.empty()) ::usleep(500);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked after the kill and the wait, so that a failure here leaves no child running.
  ASSERT_FALSE(seen.empty()) << "the writer made no file within a minute";
  // Listed again now that the child is gone: the folder may have changed between the first
  // sighting and the kill.
  seen.clear();
  for (const auto& e : stdfs::directory_iterator(out.path())) seen.push_back(e.path().filename().string());
  ASSERT_EQ(seen.size(), 1u);
  const auto archive = archive_of_unfinished_name(seen[0]);
  ASSERT_TRUE(archive) << seen[0];
  EXPECT_EQ(*archive, "World-1700000000.zip.part");

  struct Case {
    const char* name;
    const char* archive;  // nullptr: none
  };
  // Two shapes are recognised: the archive name plus a dot and six letters or digits, and a dot,
  // the name, twelve characters and .tmp. Five or seven characters, a hyphen among the six, or
  // nothing before the suffix are refused, so other files are not taken for leftovers.
  for (const auto& c :
       {Case{"1700000000-0123.zip.a1b2c3", "1700000000-0123.zip"}, Case{"x.zip.ABCdef", "x.zip"},
        Case{".x.zip.0123456789ab.tmp", "x.zip"}, Case{"x.zip.a1b2c", nullptr},
        Case{"x.zip.a1b2c3d", nullptr}, Case{".a1b2c3", nullptr}, Case{"x.zip.a1-2c3", nullptr},
        Case{"x.zip", nullptr}, Case{"notes.txt", nullptr}}) {
    const auto archive = archive_of_unfinished_name(c.name);
    if (c.archive) {
      EXPECT_EQ(archive.value_or("(none)"), c.archive) << c.name;
    } else {
      EXPECT_FALSE(archive) << c.name << " → " << *archive;
    }
  }
}

}  // namespace
}  // namespace tolvar
