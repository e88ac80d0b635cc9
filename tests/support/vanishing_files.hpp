// Files that vanish while a walk is under way, as when the game or the user removes them: removed on a thread
// of their own as soon as the first event of `mask` (inotify: IN_OPEN, IN_CREATE, ...) happens in `watched`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace tolvar::test {

class VanishingFiles {
 public:
  VanishingFiles(const std::filesystem::path& watched, std::uint32_t mask,
                 std::vector<std::filesystem::path> files);
  // Waits for the removals when they have begun.
  ~VanishingFiles();
  VanishingFiles(const VanishingFiles&) = delete;
  VanishingFiles& operator=(const VanishingFiles&) = delete;

  // Waits for the removals (at most 10 s); false when they never began.
  bool wait();

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::vector<std::filesystem::path> files_;
  std::thread remover_;
};

}  // namespace tolvar::test
