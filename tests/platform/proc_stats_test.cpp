/*
 * Feeds made-up /proc files to the memory and processor readers and checks the figures they work
 * out. A ProcessStatsReader remembers its previous measurement, so the tests write one state,
 * measure, write the next and measure again. A final check against the live /proc shows that the
 * real format is understood too.
 */
#include "platform/proc_stats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(ProcStats, TotalMemoryFromMeminfo) {
  test::TempDir proc;
  test::write_text(proc / "meminfo", "MemTotal:       16777216 kB\nMemFree:         1000 kB\n");
  // 16777216 kB / 1024 = 16384 MB; an unreadable file gives 0.
  EXPECT_EQ(total_memory_mb(proc.path()), 16384u);
  EXPECT_EQ(total_memory_mb(proc / "missing"), 0u);
  EXPECT_GT(total_memory_mb(), 0u);
}

TEST(ProcStats, ProcessorUseSinceThePreviousMeasurement) {
  test::TempDir proc;
  // The command name holds spaces and nested parentheses, so counting columns from the start of
  // the line would pick the wrong field for utime.
  auto write = [&](std::uint64_t utime, std::uint64_t system_total) {
    test::write_text(proc / "42/stat", "42 (java (main) x) S 1 42 42 0 -1 0 0 0 0 0 " +
                                           std::to_string(utime) + " 0 0 0 20 0 30 0\n");
    test::write_text(proc / "42/statm", "1000 512 0 0 0 0 0\n");
    test::write_text(proc / "stat", "cpu  " + std::to_string(system_total) + " 0 0 0\ncpu0 1 1 1 1\n");
  };
  ProcessStatsReader reader(proc.path());
  write(100, 1000);
  ASSERT_TRUE(reader.measure(42));
  write(150, 1100);
  auto second = reader.measure(42);
  ASSERT_TRUE(second);
  const float cpus = static_cast<float>(std::max(1u, std::thread::hardware_concurrency()));
  // The process gained 150 - 100 = 50 ticks while the system gained 100, half of the whole
  // machine. Multiplying by the processor count makes 100 mean one fully used processor.
  EXPECT_FLOAT_EQ(second->cpu_percent, 50.0f * cpus);
  // The second column of statm is resident pages: 512 pages of 4096 bytes are 2 MB.
  EXPECT_EQ(second->memory_mb, (512u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) >> 20);
  EXPECT_FALSE(reader.measure(43));
  ProcessStatsReader live;
  EXPECT_TRUE(live.measure(static_cast<std::uint32_t>(::getpid())));
}

// guest and guest_nice are already inside user and nice; a zombie answers nothing.
TEST(ProcStats, GuestTimeCountsOnceAndZombiesAnswerNothing) {
  test::TempDir proc;
  auto write = [&](const char* state, std::uint64_t utime, std::uint64_t user) {
    test::write_text(proc / "42/stat", std::string("42 (java) ") + state + " 1 42 42 0 -1 0 0 0 0 0 " +
                                           std::to_string(utime) + " 0 0 0 20 0 30 0\n");
    test::write_text(proc / "42/statm", "1000 512 0 0 0 0 0\n");
    // user nice system idle iowait irq softirq steal guest guest_nice
    test::write_text(proc / "stat", "cpu  " + std::to_string(user) + " 0 0 0 0 0 0 0 " +
                                        std::to_string(user) + " 0\ncpu0 1 1 1 1\n");
  };
  ProcessStatsReader reader(proc.path());
  write("S", 100, 1000);
  ASSERT_TRUE(reader.measure(42));
  write("S", 150, 1100);
  auto second = reader.measure(42);
  ASSERT_TRUE(second);
  const float cpus = static_cast<float>(std::max(1u, std::thread::hardware_concurrency()));
  // user and guest both grow by 100, but it is the same time. Counting it twice would give a total
  // of 200 and a result of 25 per processor instead of 50.
  EXPECT_FLOAT_EQ(second->cpu_percent, 50.0f * cpus);
  // The zombie's files are still readable and its counters have grown, so the state letter alone
  // has to rule it out.
  write("Z", 200, 1200);
  EXPECT_FALSE(reader.measure(42));
}

}  // namespace
}  // namespace tolvar
