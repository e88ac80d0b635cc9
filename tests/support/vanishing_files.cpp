/*
 * Deletes a list of files from a background thread at the first inotify event in a watched folder,
 * so a test can make a tree change under a running walk. The atomics stop_ and done_ link that
 * thread with the destructor and wait.
 */
#include "support/vanishing_files.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "support/sandbox.hpp"

namespace tolvar::test {

VanishingFiles::VanishingFiles(const std::filesystem::path& watched, std::uint32_t mask,
                               std::vector<std::filesystem::path> files)
    : files_(std::move(files)) {
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch exists before the constructor returns, so an event right afterwards is queued, not
  // lost. On failure no thread starts and wait runs out its time.
  if (fd_ < 0 || ::inotify_add_watch(fd_, watched.c_str(), mask) < 0) return;
  remover_ = std::thread([this] {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      // The 50 ms limit lets the loop notice stop_.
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
  // Closed only after the join, since the thread polls this descriptor.
  if (fd_ >= 0) ::close(fd_);
}

bool VanishingFiles::wait() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done_ && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  return done_;
}

std::vector<std::filesystem::path> fill_vanishing_tree(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> doomed;
  for (int i = 0; i < 2000; ++i) {
    write_text(dir / ("f" + std::to_string(i)), std::string(1024, static_cast<char>('a' + i % 26)));
    doomed.push_back(dir / ("f" + std::to_string(i)));
    if (i % 10 == 0) {
      const std::filesystem::path folder = dir / ("d" + std::to_string(i));
      write_text(folder / "x", "x");
      doomed.push_back(folder / "x");
      doomed.push_back(folder);
    }
  }
  write_text(dir / "kept" / "k.txt", "kept");
  return doomed;
}

}  // namespace tolvar::test
