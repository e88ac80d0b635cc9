/*
 * Feeds made-up /proc files from a temporary folder to the memory and disk readers, so the
 * expected figures do not depend on the machine. Calls without arguments then check that the real
 * system yields something as well.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(SystemInfo, MemoryFromMeminfo) {
  test::TempDir proc;
  test::write_text(proc / "meminfo",
                   "MemTotal:       16777216 kB\nMemFree:         1000 kB\nMemAvailable:    4096000 kB\n");
  SystemMemory memory = system_memory(proc.path());
  // A kB in meminfo is 1024 bytes, hence the shift by 10: 16777216 kB are 17,179,869,184 bytes.
  EXPECT_EQ(memory.total_bytes, 16777216ull << 10);
  EXPECT_EQ(memory.available_bytes, 4096000ull << 10);

  // A kernel older than MemAvailable: free, buffers and page cache stand in for it.
  test::write_text(proc / "meminfo",
                   "MemTotal:       8192000 kB\nMemFree:         1000000 kB\nBuffers:          200000 kB\n"
                   "Cached:          3000000 kB\nSwapCached:        50000 kB\n");
  // 1000000 + 200000 + 3000000 = 4200000 kB. SwapCached must stay out although its name contains
  // "Cached".
  EXPECT_EQ(system_memory(proc.path()).available_bytes, 4200000ull << 10);

  // Unreadable figures are 0, each on its own.
  test::write_text(proc / "meminfo", "MemTotal:       8192 kB\n");
  EXPECT_EQ(system_memory(proc.path()).available_bytes, 0u);
  EXPECT_EQ(system_memory(proc / "missing").total_bytes, 0u);
  EXPECT_GT(system_memory().total_bytes, 0u);
}

TEST(SystemInfo, MountPointsDecodeEscapesAndSkipBrokenLines) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:2 / /home/my\\040games rw - ext4 /dev/sda2 rw\n"
      "41 22 8:3 / /mnt/tab\\011and\\134slash rw - ext4 /dev/sda3 rw\n"
      "42 22 0:5\n"
      "43 22 8:4 / /trailing\\04 rw - ext4 /dev/sda4 rw";
  // The escapes are octal: \040 is a space, \011 a tab, \134 a backslash. "\04" lacks a digit and
  // stays as written. The line with three fields has no mount point and is skipped, while the last
  // one counts without a line break.
  EXPECT_EQ(parse_mount_points(text),
            (std::vector<std::string>{"/", "/home/my games", "/mnt/tab\tand\\slash", "/trailing\\04"}));
}

TEST(SystemInfo, DisksTakeTheirSpaceAndLeaveOutUnreadableOnes) {
  test::TempDir root;
  const auto games = root / "my games";
  std::filesystem::create_directories(games);
  std::string escaped = games.string();
  // The space is written as the kernel writes it; left plain, it would end the field after "my".
  escaped.replace(escaped.find(' '), 1, "\\040");
  test::write_text(root / "proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n31 22 8:2 / " +
                                                     escaped + " rw - ext4 /dev/sda2 rw\n32 22 8:3 / " +
                                                     (root / "gone").string() + " rw - ext4 /dev/sda3 rw\n");
  auto disks = list_disks(root / "proc");
  ASSERT_EQ(disks.size(), 2u);  // the missing mount point cannot be asked
  EXPECT_EQ(disks[0].mount_point, "/");
  EXPECT_EQ(disks[1].mount_point, games.string());
  EXPECT_GT(disks[1].available_bytes, 0u);

  // The second argument replaces the question for free space. A mount point without an answer is
  // left out, so only "/" remains.
  auto fixed = list_disks(root / "proc", [](const std::string& path) -> std::optional<std::uint64_t> {
    return path == "/" ? std::optional<std::uint64_t>(7) : std::nullopt;
  });
  EXPECT_EQ(fixed, (std::vector<DiskInfo>{{"/", 7}}));
  EXPECT_TRUE(list_disks(root / "nothing").empty());
  EXPECT_FALSE(list_disks().empty());
}

}  // namespace
}  // namespace tolvar
