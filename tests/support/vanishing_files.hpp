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

// Fills `dir` with 2,000 files of 1 KiB and 200 folders of one file, which it answers as the paths to
// remove (files before their folder), and kept/k.txt ("kept"), which it does not.
std::vector<std::filesystem::path> fill_vanishing_tree(const std::filesystem::path& dir);

}  // namespace tolvar::test
