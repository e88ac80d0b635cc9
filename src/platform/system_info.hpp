// Machine figures the health check reads: physical memory from <proc_root>/meminfo and the mounted file
// systems of <proc_root>/self/mountinfo with their free space. No state; any thread; short blocking reads.
// `proc_root` is "/proc" except in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

struct SystemMemory {
  std::uint64_t total_bytes = 0;      // MemTotal; 0 when unreadable
  std::uint64_t available_bytes = 0;  // MemAvailable (else MemFree + Buffers + Cached); 0 when unreadable
};

SystemMemory system_memory(const std::filesystem::path& proc_root = "/proc");

struct DiskInfo {
  std::string mount_point;
  std::uint64_t available_bytes = 0;  // space an unprivileged user may fill (f_bavail * f_frsize)
  bool operator==(const DiskInfo&) const = default;
};

// The mount points of a mountinfo text in file order, octal escapes (\040 and the like) decoded; lines
// without a mount point field are skipped.
std::vector<std::string> parse_mount_points(std::string_view mountinfo);

// Free bytes of the file system holding `path` (statvfs), nothing when it cannot be asked.
std::optional<std::uint64_t> available_space(const std::string& path);

// Every mount point of <proc_root>/self/mountinfo with its free space, in file order; a mount point whose
// space cannot be read is left out. Empty when the file cannot be read.
std::vector<DiskInfo> list_disks(
    const std::filesystem::path& proc_root = "/proc",
    const std::function<std::optional<std::uint64_t>(const std::string&)>& space = available_space);

}  // namespace tolvar
