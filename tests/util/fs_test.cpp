/*
 * Checks the file system helpers against real temporary folders: atomic replacement, capped and
 * whole reads, tree copies, path resolution and folder listing. Each test builds its own tree,
 * calls the helper, then looks both at the result and at what was left on disk, since a failed
 * write or copy must not leave partial files. Failures surface as filesystem_error, while the
 * capped read answers with a status for special and oversized files and throws only when the path
 * is missing. The hash and JSON file readers are tested here too because they must refuse special
 * files just as read_file does.
 */
#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include "support/full_disk.hpp"
#include "support/sandbox.hpp"
#include "support/vanishing_files.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace tolvar {
namespace {

TEST(AtomicWrite, ReplacesWholeFileWithMode) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  fs::write_atomic(file, "old", 0600);
  fs::write_atomic(file, "new content", 0600);
  EXPECT_EQ(fs::read_file(file), "new content");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  std::size_t entries = 0;
  // The iterator leaves out "." and "..", so a count of 1 means that settings.json stands alone
  // and both writes got rid of their temporary names.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicWrite, FailureLeavesOldFileWhole) {
  if (geteuid() == 0) {
    // Root ignores folder permissions; make the rename fail by putting a folder in the way instead.
    test::TempDir dir;
    const auto target = dir / "store.json";
    // A file cannot be renamed over a folder, and the child inside lets the test see that the
    // folder's content survived the failed attempt.
    std::filesystem::create_directories(target / "child");
    EXPECT_THROW(fs::write_atomic(target, "x"), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The failed write has to remove its temporary file as well, so the blocking folder is the
    // single entry left.
    EXPECT_EQ(entries, 1u);
    return;
  }
  test::TempDir dir;
  const auto file = dir / "store.json";
  fs::write_atomic(file, "precious");
  // Mode 0500 forbids adding or renaming entries in the folder, while store.json itself stays
  // writable. A helper that wrote in place would therefore succeed here and lose the old content,
  // which the expectations below would show.
  chmod(dir.path().c_str(), 0500);
  EXPECT_THROW(fs::write_atomic(file, "replacement"), std::filesystem::filesystem_error);
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(fs::read_file(file), "precious");
}

TEST(AtomicWrite, TemporaryNamesAreRecognised) {
  EXPECT_TRUE(fs::is_atomic_temp_name(".settings.json.0123456789ab.tmp"));
  EXPECT_TRUE(fs::is_atomic_temp_name(".servers.dat.ffffffffffff.tmp"));
  // Each near miss breaks one part of the form: no leading dot, an upper-case hex digit, an empty
  // base name, eleven digits instead of twelve, a longer suffix, a dash before the digits, and
  // lastly no digits at all.
  for (const char* other : {"settings.json.0123456789ab.tmp", ".x.0123456789aB.tmp", "..0123456789ab.tmp",
                            ".x.0123456789a.tmp", ".x.0123456789ab.tmp2", ".x-0123456789ab.tmp", "notes.tmp"})
    EXPECT_FALSE(fs::is_atomic_temp_name(other)) << other;
}

// Devices and pipes answer at once instead of being read without end; sizes are checked before and while
// reading.
TEST(CappedRead, OnlyRegularFilesUpToTheCap) {
  test::TempDir dir;
  using Status = fs::CappedFile::Status;
  const auto fifo = dir / "pipe";
  // Opening a pipe for reading normally waits for a writer, and none ever comes in this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fs::read_file_capped(fifo, 100).status, Status::not_regular);
  EXPECT_EQ(fs::read_file_capped("/dev/zero", 100).status, Status::not_regular);
  EXPECT_EQ(fs::read_file_capped(dir.path(), 100).status, Status::not_regular);
  // A blocking open would hang before reaching this line; the bound catches a refusal that came
  // only after a long read.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

  // The cap is inclusive: 100 bytes under a cap of 100 are returned whole, while 101 bytes give
  // too_large together with the size that was found.
  test::write_text(dir / "exact", std::string(100, 'x'));
  test::write_text(dir / "over", std::string(101, 'x'));
  const auto exact = fs::read_file_capped(dir / "exact", 100);
  EXPECT_EQ(exact.status, Status::ok);
  EXPECT_EQ(exact.bytes, std::string(100, 'x'));
  const auto over = fs::read_file_capped(dir / "over", 100);
  EXPECT_EQ(over.status, Status::too_large);
  EXPECT_EQ(over.size, 101u);
  // A missing file is an exception and not a status, so callers have to handle both ways of
  // failing.
  EXPECT_THROW(fs::read_file_capped(dir / "missing", 100), std::filesystem::filesystem_error);
}

TEST(WholeReads, RefuseAnythingButARegularFileAtOnce) {
  // Each would wait for a writer (or read forever) if it opened the path as a plain file.
  test::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_text(dir / "plain.json", "{\"a\":1}");
  // The lambdas give three functions with different results one common signature, so the same
  // paths run through each of them.
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> readers{
      {"read_file", [](const auto& p) { fs::read_file(p); }},
      {"hash_file_hex", [](const auto& p) { hash_file_hex(HashAlgorithm::sha1, p); }},
      {"parse_file_strict", [](const auto& p) { json::parse_file_strict(p); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    // A pipe, an endless device and a folder are three different kinds of non-regular file, and
    // each must give the same exception type.
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), dir.path()})
      EXPECT_THROW(read(path), std::filesystem::filesystem_error) << path;
    EXPECT_NO_THROW(read(dir / "plain.json"));
  }
  EXPECT_EQ(fs::read_file(dir / "plain.json"), "{\"a\":1}");
  // The text is exactly 7 bytes long, so a cap of 7 still reads it and a cap of 6 must fail with
  // EFBIG.
  EXPECT_EQ(fs::read_file(dir / "plain.json", 7), "{\"a\":1}");
  try {
    fs::read_file(dir / "plain.json", 6);
    ADD_FAILURE() << "a file over the cap was read";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.code().value(), EFBIG);
  }
}

// A copy keeps folders, bytes, modes and links as they are; a full disk is reported as one.
TEST(CopyTree, CopiesWhatItFindsAndReportsAFullDiskAsNoSpace) {
  namespace stdfs = std::filesystem;
  test::TempDir src, out;
  test::write_text(src / "options.txt", "fov:70");
  // 70000 bytes is more than 65536, so a copier that moved just one block of that size would come
  // up short.
  test::write_text(src / "saves/World/level.dat", std::string(70000, 'w'));
  stdfs::create_directories(src / "config/empty");
  ::chmod((src / "options.txt").c_str(), 0640);
  // The target lies outside the source tree. Reading the link back from the copy shows that it was
  // recreated as a link and not replaced by the file it points to.
  stdfs::create_symlink("/etc/hostname", src / "outside");
  // The relative target has to stay relative, so that worlds in the copy leads to the copy's own
  // saves folder and not back into the source.
  stdfs::create_directory_symlink("saves", src / "worlds");
  fs::copy_tree(src.path(), out.path());
  EXPECT_EQ(test::read_text(out / "options.txt"), "fov:70");
  EXPECT_EQ(test::read_text(out / "saves/World/level.dat"), std::string(70000, 'w'));
  EXPECT_TRUE(stdfs::is_directory(out / "config/empty"));
  EXPECT_EQ(stdfs::read_symlink(out / "outside"), "/etc/hostname");
  EXPECT_EQ(stdfs::read_symlink(out / "worlds"), "saves");
  struct stat st {};
  ASSERT_EQ(::stat((out / "options.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A special file fails the copy instead of being opened.
  test::TempDir odd, odd_out;
  ASSERT_EQ(::mkfifo((odd / "pipe").c_str(), 0600), 0);
  EXPECT_THROW(fs::copy_tree(odd.path(), odd_out.path()), stdfs::filesystem_error);

  // 1 MiB into a 256 KiB file system: the system's own error, and no half file under the name.
  test::TempDir big, small;
  test::write_text(big / "region.mca", std::string(1 << 20, 'r'));
  // The callback reports its outcome as a number, which is checked after the helper returns. An
  // empty result means the small file system could not be set up, and the rest of the test is
  // skipped.
  const auto code = test::on_full_disk(small.path(), 256 * 1024, [&] {
    try {
      fs::copy_tree(big.path(), small.path());
    } catch (const stdfs::filesystem_error& e) {
      std::fprintf(stderr, "copy failed with %s\n", e.code().message().c_str());
      // The error code is checked before the leftover file, so a 3 can only mean that the right
      // error came but a partial region.mca stayed behind.
      if (e.code().value() != ENOSPC) return 2;
      return stdfs::exists(small / "region.mca") ? 3 : 0;
    }
    return 4;
  });
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0) << "2: not ENOSPC, 3: a half file stayed, 4: no failure";
}

// What the game or the user removes while a copy walks the folder is passed over; what is copied is whole.
TEST(CopyTree, PassesOverFilesAndFoldersThatVanishWhileItCopies) {
  namespace stdfs = std::filesystem;
  // The removal races with the copy, so one attempt may see every file copied before it vanished.
  // Five attempts make it likely that at least one hits the overlap.
  for (int attempt = 0; attempt < 5; ++attempt) {
    test::TempDir src, out;
    const std::vector<stdfs::path> doomed = test::fill_vanishing_tree(src.path());
    // This has to exist before copy_tree runs, because creation events in the target folder are
    // what it watches for.
    test::VanishingFiles vanishing(out.path(), IN_CREATE, doomed);
    fs::copy_tree(src.path(), out.path());
    ASSERT_TRUE(vanishing.wait());
    EXPECT_EQ(test::read_text(out / "kept" / "k.txt"), "kept");
    int copied = 0;
    for (int i = 0; i < 2000; ++i) {
      const stdfs::path file = out / ("f" + std::to_string(i));
      // A file may be absent, but one that is present must be complete: 1024 times the letter
      // chosen by its number, so f27 holds only 'b' because 27 % 26 is 1.
      if (!stdfs::exists(file)) continue;
      ++copied;
      EXPECT_EQ(test::read_text(file), std::string(1024, static_cast<char>('a' + i % 26))) << file;
    }
    // Fewer than 2000 copies prove that something vanished in time, and one such attempt is enough
    // to pass.
    if (copied < 2000) return;
  }
  FAIL() << "nothing vanished during five copies";
}

// Real paths resolve links wherever they stand, each parent folder once; listings give each entry's own type.
TEST(FolderListing, RealPathsAndEntryTypes) {
  namespace stdfs = std::filesystem;
  test::TempDir dir;
  // The temporary folder may itself be reached through a link, so the expected paths are built on
  // its resolved form.
  const stdfs::path real = stdfs::canonical(dir.path());
  stdfs::create_directories(real / "instances" / "A");
  stdfs::create_directory_symlink(real / "instances", real / "via");
  stdfs::create_directory_symlink(real / "instances" / "A", real / "instances" / "L");
  test::write_text(real / "instances" / "file", "x");
  // The inputs cover a plain path, a linked parent, a link as the last part, a missing last part,
  // a trailing slash behind a linked parent, and dot segments. Results must keep this order, since
  // they are compared by index.
  const std::vector<stdfs::path> in = {real / "instances" / "A", real / "via" / "A",
                                       real / "instances" / "L", real / "instances" / "gone",
                                       real / "via" / "A" / "",  real / "instances/./A/../A"};
  const std::vector<stdfs::path> expected = {real / "instances" / "A", real / "instances" / "A",
                                             real / "instances" / "A", real / "instances" / "gone",
                                             real / "instances" / "A", real / "instances" / "A"};
  const auto out = fs::real_paths(in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i], expected[i]) << in[i];
    // The standard library serves as a second opinion beside the hand-written list, so real_paths
    // must agree with weakly_canonical for these inputs, the missing one included.
    EXPECT_EQ(out[i], stdfs::weakly_canonical(in[i])) << in[i];
  }

  std::map<std::string, stdfs::file_type> types;
  // L leads to a folder but must be reported as a symlink, so the listing may not follow links.
  // Collecting into a map makes the check independent of the listing order.
  for (const auto& entry : fs::list_folder(real / "instances")) types[entry.name] = entry.type;
  EXPECT_EQ(types, (std::map<std::string, stdfs::file_type>{{"A", stdfs::file_type::directory},
                                                            {"L", stdfs::file_type::symlink},
                                                            {"file", stdfs::file_type::regular}}));
  EXPECT_THROW(fs::list_folder(real / "missing"), stdfs::filesystem_error);
}

}  // namespace
}  // namespace tolvar
