// The instance store: the list of MinecraftInstance records of instances.json behind one read-write lock.
// Readers copy under the read lock; writers change the list and rewrite the file under the write lock, so
// writes of instances.json never interleave. A store made before its file is read (start-up reads it beside
// the first commands) holds every read and write until open() has filled it. Safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_locks.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "util/sync.hpp"

namespace tolvar::instance {

// What start-up found in instances.json: its records, and whether a file stands there that could not be used
// (unreadable, not JSON, not an array, or a rejected record).
struct LoadedInstances {
  std::vector<MinecraftInstance> instances;
  bool unusable_file = false;
};

// Reads instances.json all or nothing; never fails and never writes.
LoadedInstances load_instances(const std::filesystem::path& file);

class InstanceStore {
 public:
  InstanceStore(std::filesystem::path file, LoadedInstances loaded, std::filesystem::path data_dir);
  // A store still to be filled by open(): until then its reads, writes and kept_aside_as() wait.
  InstanceStore(std::filesystem::path file, std::filesystem::path data_dir);
  InstanceStore(const InstanceStore&) = delete;
  InstanceStore& operator=(const InstanceStore&) = delete;

  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path instances_dir() const { return data_dir_ / "instances"; }

  std::vector<MinecraftInstance> all() const;
  std::optional<MinecraftInstance> get(std::string_view id) const;

  // Under the write lock: `change` edits the record with `id` (null when there is none) or the whole list;
  // when it answers true the file is rewritten. A failed write restores the list and throws
  // std::filesystem::filesystem_error.
  void modify(const std::function<bool(std::vector<MinecraftInstance>& list)>& change);

  // Returns once the store is open (at once for one made with its records).
  void await_open() const { wait_open(); }

  // Where an unusable instances.json was kept before the first save replaced it.
  std::optional<std::filesystem::path> kept_aside_as() const;

  // Fills a store made without its records, then lets its waiting readers and writers go. `before_use` sees
  // the records first, while nothing else can read or change them; what it throws is logged, never passed on.
  // Called once, by whoever made the store unfilled; a call on an open store does nothing.
  void open(LoadedInstances loaded,
            const std::function<void(const std::vector<MinecraftInstance>& list)>& before_use = {});

 private:
  void wait_open() const;
  void persist_locked(const std::vector<MinecraftInstance>& list);

  std::filesystem::path file_;
  std::filesystem::path data_dir_;
  mutable RwLock lock_;
  std::vector<MinecraftInstance> list_;
  bool keep_aside_pending_ = false;
  std::optional<std::filesystem::path> kept_aside_;
  std::atomic<bool> open_{true};
  mutable std::mutex open_mutex_;
  mutable std::condition_variable opened_;
};

std::shared_ptr<InstanceStore> open_instance_store(const std::filesystem::path& data_dir);

// A copy of the record with `id`; throws the not-found CommandError of "This instance".
MinecraftInstance find_instance(const InstanceStore& store, std::string_view id);
std::vector<MinecraftInstance> get_all_instances(const InstanceStore& store);
// Replaces the record with the same id or appends it, and rewrites instances.json (two-space JSON).
// Throws std::filesystem::filesystem_error.
void upsert_instance(InstanceStore& store, const MinecraftInstance& instance);
// Replaces the stored record with the same id and answers it. Throws the not-found CommandError of "This
// instance" when none has the id (an instance deleted meanwhile is never stored again), or the
// file-operation CommandError.
MinecraftInstance save_instance(InstanceStore& store, const MinecraftInstance& instance);
// Applies `edit` to the stored record with `id` and saves it in one step under the write lock, so concurrent
// edits of other fields are not lost. Throws not-found or file-operation CommandError.
MinecraftInstance update_stored_instance(InstanceStore& store, std::string_view id,
                                         const std::function<void(MinecraftInstance&)>& edit);
// Removes the record with `id` and rewrites the file; answers the removed record, or nothing when none had
// it. Throws file-operation CommandError.
std::optional<MinecraftInstance> remove_instance(InstanceStore& store, std::string_view id);

// The game-folder lock of `instance`, taken only while a record with its id and game folder is stored. Long
// work holds it around each write into the folder, so once a deletion has taken the record away nothing
// writes there or makes the folder again. Throws the not-found CommandError of "This instance".
std::unique_lock<std::recursive_mutex> lock_stored_game_dir(const InstanceStore& store,
                                                            const MinecraftInstance& instance);
// lock_stored_game_dir as a FolderHold for the lower areas' writers; `store` must outlive it.
FolderHold stored_game_dir_hold(const InstanceStore& store, const MinecraftInstance& instance);

}  // namespace tolvar::instance
