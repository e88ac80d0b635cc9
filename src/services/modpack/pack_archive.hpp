// A .mrpack archive opened for reading: from the downloaded pack file (libzip over a descriptor, entries read
// from the file as they are streamed out) or from pack bytes held in memory (libzip over a buffer source, no
// copy). Used by the manifest reader, the safety check and the override extraction. One handle per thread.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/command_error.hpp"

namespace tolvar::modpack {

struct ZipArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipEntryDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using PackArchive = std::unique_ptr<zip_t, ZipArchiveDeleter>;
using PackEntry = std::unique_ptr<zip_file_t, ZipEntryDeleter>;

// An open descriptor, closed with its holder.
class PackFd {
 public:
  explicit PackFd(int fd = -1) : fd_(fd) {}
  PackFd(PackFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PackFd& operator=(PackFd&& other) noexcept;
  PackFd(const PackFd&) = delete;
  PackFd& operator=(const PackFd&) = delete;
  ~PackFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the pack file for reading without blocking; anything but a regular file is refused. Throws
// CommandError (the file-operation error).
PackFd open_pack_fd(const std::filesystem::path& path);

// Reads the central directory of `bytes` (which must outlive the handle). Throws CommandError "This modpack
// file is corrupted." with libzip's description.
PackArchive open_pack_archive(std::string_view bytes);

// Reads the central directory of the open pack file from its start; the archive takes the descriptor over
// (it stays with `fd` when this throws). Throws as above.
PackArchive open_pack_archive(PackFd& fd);

// The stored name of entry `index` (raw bytes), or nothing when libzip cannot give it.
std::optional<std::string> entry_name(zip_t* archive, std::uint64_t index);

// "This modpack file is corrupted." (parse) with the archive reader's description.
CommandError corrupted_pack_error(std::string technical);
}  // namespace tolvar::modpack
