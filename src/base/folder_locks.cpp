#include "base/folder_locks.hpp"

#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "base/paths.hpp"

namespace tolvar {

namespace {

class FolderLocks {
 public:
  std::unique_lock<std::recursive_mutex> lock(const std::filesystem::path& folder) {
    std::recursive_mutex* mutex = nullptr;
    {
      std::lock_guard guard(mutex_);
      auto& slot = locks_[folder_lock_key(folder)];
      if (!slot) slot = std::make_unique<std::recursive_mutex>();
      mutex = slot.get();
    }
    return std::unique_lock(*mutex);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks_;
};

}  // namespace

std::string folder_lock_key(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  std::filesystem::path normal = absolute.lexically_normal();
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal.string();
}

std::unique_lock<std::recursive_mutex> lock_game_dir(const std::filesystem::path& game_dir) {
  static FolderLocks locks;
  return locks.lock(game_dir);
}

std::unique_lock<std::recursive_mutex> lock_evolution_folder(const std::filesystem::path& data_dir,
                                                             std::string_view instance_id) {
  static FolderLocks locks;
  return locks.lock(instance_evolution_dir(data_dir, instance_id));
}

}  // namespace tolvar
