/*
 * Buffers bytes for a temporary file and writes them to a descriptor that open creates and finish
 * closes. Each write either joins the buffer or goes straight to the descriptor, and errors come
 * back as codes. A file not marked as kept is deleted on discard.
 */
#include "services/download/part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fs.hpp"
#include "util/uuid.hpp"

namespace tolvar::download {
namespace {

constexpr std::size_t kBufferSize = 262144;

std::error_code last_error() {
  return std::error_code(errno, std::system_category());
}

}  // namespace

bool is_part_file_name(std::string_view name) {
  return name.size() == 1 + 36 + 5 && name.front() == '.' && name.ends_with(".part") &&
         is_uuid_v4_text(name.substr(1, 36));
}

std::error_code PartFile::open(bool buffered) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return last_error();
  buffered_ = buffered;
  if (buffered_) buffer_.reserve(kBufferSize);
  return {};
}

std::error_code PartFile::flush_buffer() {
  auto ec = fs::write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
  buffer_.clear();
  return ec;
}

std::error_code PartFile::write(std::string_view data) {
  if (!buffered_) return fs::write_all(fd_, data);
  // Flushing first keeps the bytes in order: with 200000 buffered, a block of 100000 would make
  // 300000, above 262144, so the older bytes go out before it.
  if (buffer_.size() + data.size() > kBufferSize) {
    if (auto ec = flush_buffer()) return ec;
  }
  if (data.size() >= kBufferSize) {
    // Large chunks go straight through instead of being copied into the buffer first.
    return fs::write_all(fd_, data);
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

std::error_code PartFile::finish() {
  if (auto ec = flush_buffer()) return ec;
  const int fd = fd_;
  // Cleared before closing, so that a failed close is not followed by a second one in discard.
  fd_ = -1;
  if (::close(fd) != 0) return last_error();
  return {};
}

void PartFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!kept_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    kept_ = true;
  }
}

}  // namespace tolvar::download
