/*
 * Hands out one recursive mutex per folder and runs a game folder's pending start-up work under
 * that mutex. A GameDirPreparation registers its folders in the process-wide PendingWork;
 * lock_game_dir takes the folder's mutex first and then runs whatever entry still stands under the
 * same key. Game folders and evolution folders have separate registries, so their locks never
 * stand for each other.
 */
#include "base/folder_locks.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/paths.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

class FolderLocks {
 public:
  std::unique_lock<std::recursive_mutex> lock(const std::string& key) {
    std::recursive_mutex* mutex = nullptr;
    {
      // Guards the map alone and is released before the wait below; otherwise one busy folder
      // would hold up the locking of all others. Slots are never erased and the mutex lives on the
      // heap, so the raw pointer stays valid.
      std::lock_guard guard(mutex_);
      auto& slot = locks_[key];
      if (!slot) slot = std::make_unique<std::recursive_mutex>();
      mutex = slot.get();
    }
    return std::unique_lock(*mutex);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks_;
};

// The game folders still waiting for their start-up work, by lock key. `waiting` spares every lock of the
// run a look into the map once all of it has run.
class PendingWork {
 public:
  struct Entry {
    std::uint64_t owner = 0;
    std::filesystem::path game_dir;
    std::shared_ptr<const GameDirPreparation::Work> work;
  };

  std::uint64_t add(const std::vector<std::filesystem::path>& game_dirs,
                    std::shared_ptr<const GameDirPreparation::Work> work) {
    std::lock_guard guard(mutex_);
    const std::uint64_t owner = ++last_owner_;
    // Folders are filed under their lock key, so two spellings of one folder share a single entry
    // and the later one replaces the earlier.
    for (const auto& dir : game_dirs) entries_[folder_lock_key(dir)] = Entry{owner, dir, work};
    waiting_.store(entries_.size(), std::memory_order_release);
    return owner;
  }

  void drop(std::uint64_t owner) {
    std::lock_guard guard(mutex_);
    std::erase_if(entries_, [&](const auto& item) { return item.second.owner == owner; });
    waiting_.store(entries_.size(), std::memory_order_release);
  }

  // Runs the folder's work when it still waits for it; the caller holds the folder's lock.
  void run_for(const std::string& key) {
    // waiting_ copies the size of entries_ and is stored under mutex_ after each change, so a 0
    // here means there is nothing to look up.
    if (waiting_.load(std::memory_order_acquire) == 0) return;
    Entry entry;
    {
      std::lock_guard guard(mutex_);
      const auto it = entries_.find(key);
      if (it == entries_.end()) return;
      // The entry leaves the map before its work runs, so work that locks its own folder again
      // finds nothing and does not start itself twice. The moved shared_ptr keeps the work alive
      // if its owner is dropped meanwhile.
      entry = std::move(it->second);
      entries_.erase(it);
      waiting_.store(entries_.size(), std::memory_order_release);
    }
    // Runs without mutex_, so the work may lock other folders. A failure is logged and not
    // retried, and the caller still gets its lock.
    try {
      (*entry.work)(entry.game_dir);
    } catch (const std::exception& e) {
      log::error("folders",
                 "the start-up work of " + entry.game_dir.string() + " stopped: " + describe_failure(e));
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t last_owner_ = 0;
  std::atomic<std::size_t> waiting_{0};
};

PendingWork& pending_work() {
  static PendingWork pending;
  return pending;
}

}  // namespace

std::string folder_lock_key(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  std::filesystem::path normal = absolute.lexically_normal();
  // Normalizing "/a/b/../c/" gives "/a/c/", whose file name is empty; the parent path drops that
  // last separator, so it shares the key of "/a/c".
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal.string();
}

std::unique_lock<std::recursive_mutex> lock_game_dir(const std::filesystem::path& game_dir) {
  static FolderLocks locks;
  const std::string key = folder_lock_key(game_dir);
  // The lock must come before the pending work: a second thread then waits here until the work is
  // done instead of seeing the folder half prepared.
  auto lock = locks.lock(key);
  pending_work().run_for(key);
  return lock;
}

GameDirPreparation::GameDirPreparation(std::vector<std::filesystem::path> game_dirs, Work work)
    : game_dirs_(std::move(game_dirs)) {
  // Owner numbers start at 1, which leaves 0 to mean that nothing is registered.
  id_ = pending_work().add(game_dirs_, std::make_shared<const Work>(std::move(work)));
}

// Clearing the other id keeps the destructor of the moved-from object from dropping the entries
// this one now owns.
GameDirPreparation::GameDirPreparation(GameDirPreparation&& other) noexcept
    : id_(std::exchange(other.id_, 0)), game_dirs_(std::move(other.game_dirs_)) {}

GameDirPreparation& GameDirPreparation::operator=(GameDirPreparation&& other) noexcept {
  if (this != &other) {
    drop();
    id_ = std::exchange(other.id_, 0);
    game_dirs_ = std::move(other.game_dirs_);
  }
  return *this;
}

GameDirPreparation::~GameDirPreparation() {
  drop();
}

void GameDirPreparation::drop() {
  if (id_ != 0) pending_work().drop(id_);
  id_ = 0;
}

void GameDirPreparation::run(std::stop_token stop) {
  for (const auto& dir : game_dirs_) {
    // Checked between folders, so work already begun runs to its end; folders not reached stay
    // registered until the drop.
    if (stop.stop_requested()) return;
    await_game_dir(dir);
  }
}

std::unique_lock<std::recursive_mutex> lock_evolution_folder(const std::filesystem::path& data_dir,
                                                             std::string_view instance_id) {
  static FolderLocks locks;
  return locks.lock(folder_lock_key(instance_evolution_dir(data_dir, instance_id)));
}

}  // namespace tolvar
