#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/sandbox.hpp"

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

}  // namespace
}  // namespace tolvar
