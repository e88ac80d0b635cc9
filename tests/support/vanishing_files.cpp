#include "support/vanishing_files.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace tolvar::test {

VanishingFiles::VanishingFiles(const std::filesystem::path& watched, std::uint32_t mask,
                               std::vector<std::filesystem::path> files)
    : files_(std::move(files)) {
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0 || ::inotify_add_watch(fd_, watched.c_str(), mask) < 0) return;
  remover_ = std::thread([this] {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) <= 0) continue;
      for (const auto& file : files_) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
      }
      done_ = true;
      return;
    }
  });
}

VanishingFiles::~VanishingFiles() {
  stop_ = true;
  if (remover_.joinable()) remover_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool VanishingFiles::wait() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done_ && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  return done_;
}

}  // namespace tolvar::test
