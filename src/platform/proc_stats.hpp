// Figures of the machine and of one process from /proc: total memory, and per-process processor use since
// the previous measurement plus resident memory. ProcessStatsReader is shared for the run and guards its
// counters itself; the free functions keep no state. `proc_root` is "/proc" except in tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolvar {

// MemTotal of <proc_root>/meminfo in mebibytes; 0 when it cannot be read.
std::uint64_t total_memory_mb(const std::filesystem::path& proc_root = "/proc");

struct ProcessFigures {
  float cpu_percent = 0;  // of one logical processor, since the previous measurement of the process
  std::uint64_t memory_mb = 0;
};

class ProcessStatsReader {
 public:
  explicit ProcessStatsReader(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}
  // None when the process does not exist (any more); it is then forgotten.
  std::optional<ProcessFigures> measure(std::uint32_t pid);

 private:
  struct Counters {
    std::uint64_t process = 0;  // utime + stime, clock ticks
    std::uint64_t system = 0;   // every field of the cpu line, clock ticks
  };
  std::filesystem::path root_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Counters> last_;
};

}  // namespace tolvar
