#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "support/sandbox.hpp"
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
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicWrite, FailureLeavesOldFileWhole) {
  if (geteuid() == 0) {
    // Root ignores folder permissions; make the rename fail by putting a folder in the way instead.
    test::TempDir dir;
    const auto target = dir / "store.json";
    std::filesystem::create_directories(target / "child");
    EXPECT_THROW(fs::write_atomic(target, "x"), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    return;
  }
  test::TempDir dir;
  const auto file = dir / "store.json";
  fs::write_atomic(file, "precious");
  chmod(dir.path().c_str(), 0500);
  EXPECT_THROW(fs::write_atomic(file, "replacement"), std::filesystem::filesystem_error);
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(fs::read_file(file), "precious");
}

TEST(AtomicWrite, TemporaryNamesAreRecognised) {
  EXPECT_TRUE(fs::is_atomic_temp_name(".settings.json.0123456789ab.tmp"));
  EXPECT_TRUE(fs::is_atomic_temp_name(".servers.dat.ffffffffffff.tmp"));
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
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fs::read_file_capped(fifo, 100).status, Status::not_regular);
  EXPECT_EQ(fs::read_file_capped("/dev/zero", 100).status, Status::not_regular);
  EXPECT_EQ(fs::read_file_capped(dir.path(), 100).status, Status::not_regular);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

  test::write_text(dir / "exact", std::string(100, 'x'));
  test::write_text(dir / "over", std::string(101, 'x'));
  const auto exact = fs::read_file_capped(dir / "exact", 100);
  EXPECT_EQ(exact.status, Status::ok);
  EXPECT_EQ(exact.bytes, std::string(100, 'x'));
  const auto over = fs::read_file_capped(dir / "over", 100);
  EXPECT_EQ(over.status, Status::too_large);
  EXPECT_EQ(over.size, 101u);
  EXPECT_THROW(fs::read_file_capped(dir / "missing", 100), std::filesystem::filesystem_error);
}

TEST(WholeReads, RefuseAnythingButARegularFileAtOnce) {
  // Each would wait for a writer (or read forever) if it opened the path as a plain file.
  test::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_text(dir / "plain.json", "{\"a\":1}");
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> readers{
      {"read_file", [](const auto& p) { fs::read_file(p); }},
      {"hash_file_hex", [](const auto& p) { hash_file_hex(HashAlgorithm::sha1, p); }},
      {"parse_file_strict", [](const auto& p) { json::parse_file_strict(p); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), dir.path()})
      EXPECT_THROW(read(path), std::filesystem::filesystem_error) << path;
    EXPECT_NO_THROW(read(dir / "plain.json"));
  }
  EXPECT_EQ(fs::read_file(dir / "plain.json"), "{\"a\":1}");
  EXPECT_EQ(fs::read_file(dir / "plain.json", 7), "{\"a\":1}");
  try {
    fs::read_file(dir / "plain.json", 6);
    ADD_FAILURE() << "a file over the cap was read";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.code().value(), EFBIG);
  }
}

}  // namespace
}  // namespace tolvar
