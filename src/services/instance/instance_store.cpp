/*
 * Keeps the instance records in memory and mirrors them to a JSON file. load_instances turns the
 * file into records or an empty list, and a store starts with that result or gets it later through
 * open(), until which its reads and writes block. A change goes through modify, which edits a
 * copy, has persist_locked write it and only then swaps it in, so memory never gets ahead of the
 * disk. The free functions below build on get and modify, and most of them turn a missing record
 * or a failed write into a CommandError.
 */
#include "services/instance/instance_store.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::instance {

namespace {

// Keeps an unusable instances.json beside itself so the first save cannot destroy what it held.
std::filesystem::path keep_aside(const std::filesystem::path& file) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string base = file.filename().string() + ".invalid-" + std::to_string(secs);
  std::filesystem::path target = file.parent_path() / base;
  // A rename may replace an existing target, so a taken name moves on:
  // "instances.json.invalid-1700000000", then the same with "-2", "-3". symlink_status doesn't
  // follow links, so a dangling link also counts as taken.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n)
    target = file.parent_path() / (base + "-" + std::to_string(n));
  std::filesystem::rename(file, target);
  return target;
}

}  // namespace

LoadedInstances load_instances(const std::filesystem::path& file) {
  std::string text;
  try {
    text = fs::read_file(file);
  } catch (const std::filesystem::filesystem_error& e) {
    // A missing file is the normal first start; anything else that stands there must be kept.
    std::error_code ec;
    bool present = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
    log::write(present ? log::Level::warn : log::Level::debug, "instances",
               "cannot read " + file.string() + ": " + e.what());
    return {{}, present};
  }
  try {
    Json doc = json::parse_strict(text);
    json::expect_array(doc);
    LoadedInstances out;
    out.instances.reserve(doc.size());
    // One rejected record throws out of the loop and drops the whole list. Keeping only the good
    // ones would let the next save erase the rest from the file.
    for (const auto& element : doc) out.instances.push_back(deserialize_instance(element));
    return out;
  } catch (const std::exception& e) {
    log::warn("instances",
              file.string() + " is unusable and is kept aside at the next save: " + describe_failure(e));
    return {{}, true};
  }
}

// open_ keeps its default of true, so nothing waits on a store made this way.
InstanceStore::InstanceStore(std::filesystem::path file, LoadedInstances loaded,
                             std::filesystem::path data_dir)
    : file_(std::move(file)),
      data_dir_(std::move(data_dir)),
      list_(std::move(loaded.instances)),
      keep_aside_pending_(loaded.unusable_file) {}

InstanceStore::InstanceStore(std::filesystem::path file, std::filesystem::path data_dir)
    : file_(std::move(file)), data_dir_(std::move(data_dir)), open_(false) {}

void InstanceStore::open(LoadedInstances loaded,
                         const std::function<void(const std::vector<MinecraftInstance>& list)>& before_use) {
  if (open_.load(std::memory_order_acquire)) return;
  {
    std::unique_lock guard(lock_);
    list_ = std::move(loaded.instances);
    keep_aside_pending_ = loaded.unusable_file;
  }
  // Runs without lock_, since every other reader and writer is still held in wait_open. For the
  // same reason the callback must not call the store's own reads or writes: they would wait for an
  // open_ that is set only after it returns.
  if (before_use) {
    try {
      before_use(list_);
    } catch (const std::exception& e) {
      log::error("instances",
                 "the work before the first use of the instances stopped: " + describe_failure(e));
    }
  }
  {
    // The flag is set under the mutex the waiters use. Without it, a waiter that had just seen
    // false but was not yet asleep could miss notify_all and wait forever.
    std::lock_guard guard(open_mutex_);
    open_.store(true, std::memory_order_release);
  }
  opened_.notify_all();
}

void InstanceStore::wait_open() const {
  // Once the store is open, this check spares each read and write the mutex.
  if (open_.load(std::memory_order_acquire)) return;
  std::unique_lock guard(open_mutex_);
  opened_.wait(guard, [this] { return open_.load(std::memory_order_acquire); });
}

std::vector<MinecraftInstance> InstanceStore::all() const {
  wait_open();
  std::shared_lock guard(lock_);
  return list_;
}

std::optional<MinecraftInstance> InstanceStore::get(std::string_view id) const {
  wait_open();
  std::shared_lock guard(lock_);
  for (const auto& i : list_)
    if (i.id == id) return i;
  return std::nullopt;
}

// The caller holds the write lock. The list is passed in because it is the edited copy, not yet
// list_.
void InstanceStore::persist_locked(const std::vector<MinecraftInstance>& list) {
  // The flag is cleared only after the rename has worked. If keep_aside throws, nothing has been
  // written and the next save tries again, so the unusable file is never overwritten.
  if (keep_aside_pending_) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) kept_aside_ = keep_aside(file_);
    keep_aside_pending_ = false;
  }
  Json doc = Json::array();
  for (const auto& i : list) doc.push_back(serialize_instance(i));
  fs::write_atomic(file_, json::dump_pretty(doc));
}

void InstanceStore::modify(const std::function<bool(std::vector<MinecraftInstance>& list)>& change) {
  wait_open();
  std::unique_lock guard(lock_);
  std::vector<MinecraftInstance> next = list_;
  // A false answer discards the copy and leaves the file untouched, which is how callers report
  // that no record matched.
  if (!change(next)) return;
  // Write first, then swap: a throw here leaves list_ as it was, still matching what was last
  // saved.
  persist_locked(next);
  list_ = std::move(next);
}

std::optional<std::filesystem::path> InstanceStore::kept_aside_as() const {
  wait_open();
  std::shared_lock guard(lock_);
  return kept_aside_;
}

std::shared_ptr<InstanceStore> open_instance_store(const std::filesystem::path& data_dir) {
  auto file = data_dir / "instances.json";
  return std::make_shared<InstanceStore>(file, load_instances(file), data_dir);
}

MinecraftInstance find_instance(const InstanceStore& store, std::string_view id) {
  if (auto found = store.get(id)) return std::move(*found);
  throw not_found_error("This instance");
}

std::vector<MinecraftInstance> get_all_instances(const InstanceStore& store) {
  return store.all();
}

// Both paths answer true, so the file is rewritten even when the record is unchanged. Unlike the
// functions below, a write failure reaches the caller as a filesystem_error.
void upsert_instance(InstanceStore& store, const MinecraftInstance& instance) {
  store.modify([&](std::vector<MinecraftInstance>& list) {
    for (auto& existing : list) {
      if (existing.id == instance.id) {
        existing = instance;
        return true;
      }
    }
    list.push_back(instance);
    return true;
  });
}

// The whole record is replaced, including fields another thread changed since the caller read its
// copy. To change single fields, use update_stored_instance.
MinecraftInstance save_instance(InstanceStore& store, const MinecraftInstance& instance) {
  return update_stored_instance(store, instance.id, [&](MinecraftInstance& stored) { stored = instance; });
}

MinecraftInstance update_stored_instance(InstanceStore& store, std::string_view id,
                                         const std::function<void(MinecraftInstance&)>& edit) {
  // Filled inside the lock, so the caller gets exactly the record that was written, not one a
  // later writer has changed. Still empty after modify means no record had the id.
  std::optional<MinecraftInstance> result;
  try {
    store.modify([&](std::vector<MinecraftInstance>& list) {
      for (auto& existing : list) {
        if (existing.id == id) {
          edit(existing);
          result = existing;
          return true;
        }
      }
      return false;
    });
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
  if (!result) throw not_found_error("This instance");
  return std::move(*result);
}

std::optional<MinecraftInstance> remove_instance(InstanceStore& store, std::string_view id) {
  std::optional<MinecraftInstance> removed;
  try {
    store.modify([&](std::vector<MinecraftInstance>& list) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id == id) {
          // Moves out of modify's working copy, so a failed write still leaves the stored record
          // whole. It has to come before erase, which destroys the element.
          removed = std::move(*it);
          list.erase(it);
          return true;
        }
      }
      return false;
    });
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
  return removed;
}

std::unique_lock<std::recursive_mutex> lock_stored_game_dir(const InstanceStore& store,
                                                            const MinecraftInstance& instance) {
  // The lock is taken before the record is looked up. The other way round, a deletion could remove
  // the record between the check and the lock, and the caller would then write into a deleted
  // folder. A throw below releases the lock again.
  auto lock = lock_game_dir(instance.game_dir);
  const auto stored = store.get(instance.id);
  if (!stored || stored->game_dir != instance.game_dir) throw not_found_error("This instance");
  return lock;
}

FolderHold stored_game_dir_hold(const InstanceStore& store, const MinecraftInstance& instance) {
  // The instance is captured by value, so the hold may outlive the caller's record. Each call
  // looks the record up afresh, so a hold made before a deletion fails after it.
  return [&store, instance] { return lock_stored_game_dir(store, instance); };
}

}  // namespace tolvar::instance
