/*
 * Reads a file's identity with one stat call and withholds it while the file is too fresh to be
 * told apart by its timestamps.
 */
#include "util/file_identity.hpp"

#include <sys/stat.h>

#include <ctime>

namespace tolvar {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<FileIdentity> settled_file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A file modified one second ago is refused, and so is one stamped in the future, where the
  // difference is negative.
  if (nanoseconds(now) - nanoseconds(st.st_mtim) < kSettledFileNs) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint32_t>(st.st_mode),
                      static_cast<std::int64_t>(st.st_size),
                      nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim)};
}

}  // namespace tolvar
