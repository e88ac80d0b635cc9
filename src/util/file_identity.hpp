// What tells one state of a file from another without reading it, for answers kept in memory about a file:
// device, inode, mode, size, modification and change times (ns). Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvar {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;  // also moves when the modification time is set back
  bool operator==(const FileIdentity&) const = default;
};

// A file written this recently could be rewritten within the same timestamp tick, with the same size,
// unseen by its identity; what is learned from it is not kept.
inline constexpr std::int64_t kSettledFileNs = 2'000'000'000;

// The identity of the regular file at `path` (links followed) when it was last modified at least
// kSettledFileNs ago; nothing for a missing, special or freshly written file.
std::optional<FileIdentity> settled_file_identity(const std::filesystem::path& path);

}  // namespace tolvar
