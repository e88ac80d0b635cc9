/*
 * Keeps the registry of running downloads and turns their counters into listings and progress
 * events. Spawning a task enters a fresh control record under a new id and starts its sampler;
 * pause, resume and cancel then find that record by id and change flags the transfers watch.
 * Finishing takes the entry out first and emits the final event under the control's mutex. Copies
 * of a manager point at one shared block, so they see the same tasks.
 */
#include "services/download/download_manager.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/http_profiles.hpp"
#include "services/download/speed_sampler.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/sync.hpp"
#include "util/uuid.hpp"

namespace tolvar::download {
namespace {

using namespace std::chrono_literals;

struct TaskEntry {
  std::string name;
  std::optional<std::string> instance_id;
  std::shared_ptr<TaskControl> control;
};

// Lifts the value to at least the floor and never lowers it: 100 with floor 300 becomes 300, while
// 500 stays. A failed exchange reloads current, so the loop also ends when another thread has
// raised the value far enough.
void atomic_raise(std::atomic<std::uint64_t>& value, std::uint64_t floor) {
  std::uint64_t current = value.load();
  while (current < floor && !value.compare_exchange_weak(current, floor)) {
  }
}

}  // namespace

struct DownloadManager::Shared {
  // A null sink is replaced by one that stands in for it, so events() can dereference the pointer
  // without a check.
  Shared(std::shared_ptr<EventSink> events, HttpProfile profile, std::size_t permit_count)
      : events(events ? std::move(events) : std::make_shared<NullEventSink>()),
        client(std::move(profile)),
        permits(permit_count) {}

  std::shared_ptr<EventSink> events;
  HttpClient client;
  // Guards the map, not the controls in it: lookups and listings share the lock, adding and
  // erasing take it alone. Pausing needs no exclusive lock because the flag is atomic.
  mutable RwLock tasks_lock;
  std::unordered_map<std::string, TaskEntry> tasks;
  Semaphore permits;
};

std::string_view download_status_name(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::queued:
      return "queued";
    case DownloadStatus::downloading:
      return "downloading";
    case DownloadStatus::paused:
      return "paused";
    case DownloadStatus::verifying:
      return "verifying";
    case DownloadStatus::completed:
      return "completed";
    case DownloadStatus::failed:
      return "failed";
    case DownloadStatus::cancelled:
      return "cancelled";
  }
  // Reached just for a value outside the enumerators; with no default case, compilers can warn
  // when a new status is left out above.
  return "downloading";
}

Json to_json(const DownloadTask& task) {
  Json out = Json::object();
  out["id"] = task.id;
  out["name"] = task.name;
  out["instance_id"] = json::or_null(task.instance_id);
  out["url"] = task.url;
  out["downloaded_bytes"] = task.downloaded_bytes;
  out["total_bytes"] = task.total_bytes;
  out["speed_bps"] = task.speed_bps;
  out["status"] = download_status_name(task.status);
  out["error"] = json::or_null(task.error);
  return out;
}

Json to_json(const DownloadProgress& progress) {
  Json out = Json::object();
  out["task_id"] = progress.task_id;
  out["name"] = progress.name;
  out["downloaded_bytes"] = progress.downloaded_bytes;
  out["total_bytes"] = progress.total_bytes;
  out["speed_bps"] = progress.speed_bps;
  out["status"] = download_status_name(progress.status);
  out["error"] = json::or_null(progress.error);
  return out;
}

HttpProfile download_http_profile() {
  HttpProfile profile;
  profile.user_agent = std::string(kLauncherUserAgent) + " (+mod-manager)";
  // A large file may take as long as it needs; a stalled one is ended by the read timeout instead.
  profile.timeout = 0ms;
  profile.connect_timeout = 15s;
  profile.read_timeout = 20s;
  profile.ipv4_only = true;
  // Matches the default number of permits, so that many parallel transfers can each leave a
  // connection for reuse.
  profile.connection_cache = kDownloadPermits;
  return profile;
}

CommandError download_cancelled_error() {
  return make_command_error(ErrorKind::cancelled, "Download cancelled.", "cancelled by user");
}

// Goes by the kind, not the message. download_batch relies on this to pick the failure that
// stopped a batch over the cancellations that followed it.
bool is_download_cancelled(const CommandError& error) {
  return error.kind == ErrorKind::cancelled;
}

DownloadManager::DownloadManager(std::shared_ptr<EventSink> events, std::filesystem::path data_dir,
                                 HttpProfile profile, std::size_t permits)
    : data_dir_(std::move(data_dir)),
      shared_(std::make_shared<Shared>(std::move(events), std::move(profile), permits)) {}

// Like the other accessors and the registry calls, needs a handle that is not empty, since shared_
// is dereferenced unchecked.
const HttpClient& DownloadManager::client() const {
  return shared_->client;
}
Semaphore& DownloadManager::permits() const {
  return shared_->permits;
}
EventSink& DownloadManager::events() const {
  return *shared_->events;
}

std::pair<std::string, std::shared_ptr<TaskControl>> spawn_download_task(
    const DownloadManager& manager, const std::string& name, const std::optional<std::string>& instance_id) {
  std::string id = random_uuid_v4();
  auto control = std::make_shared<TaskControl>();
  {
    // The entry goes in before the sampler starts, so the id can already be found by then. The
    // lock ends with the block and is not held while the sampler is started.
    std::unique_lock lock(manager.shared_->tasks_lock);
    manager.shared_->tasks[id] = TaskEntry{name, instance_id, control};
  }
  start_speed_sampler(clone_download_manager(manager), id, name, control);
  return {std::move(id), std::move(control)};
}

void finish_download_task(const DownloadManager& manager, const std::string& task_id, const std::string& name,
                          const std::shared_ptr<TaskControl>& control, const CommandError* error) {
  {
    std::unique_lock lock(manager.shared_->tasks_lock);
    // From here on pause and cancel by id change nothing; the caller's shared pointer keeps the
    // control alive for the steps below.
    manager.shared_->tasks.erase(task_id);
  }
  control->speed_bps.store(0);
  // Held across both the flag and the event, so another sender that takes this mutex and checks
  // the flag cannot slip an event in after the final one.
  std::lock_guard finished(control->finished_mutex);
  control->finished = true;
  if (error) {
    // Both conditions count: a batch also requests stop after an ordinary failure, but then passes
    // that failure's error, which must be reported as failed.
    const bool cancelled = control->cancel.stop_requested() && is_download_cancelled(*error);
    emit_download_progress(manager, task_id, name, *control,
                           cancelled ? DownloadStatus::cancelled : DownloadStatus::failed, error->message);
    return;
  }
  // Makes both counters equal for the completed event. With 700 bytes received and total 0, the
  // total becomes 700; with 900 received of 1000 announced, the received count becomes 1000.
  atomic_raise(control->total_bytes, control->downloaded_bytes.load());
  atomic_raise(control->downloaded_bytes, control->total_bytes.load());
  emit_download_progress(manager, task_id, name, *control, DownloadStatus::completed, std::nullopt);
}

bool DownloadManager::is_registered(const std::string& id) const {
  std::shared_lock lock(shared_->tasks_lock);
  return shared_->tasks.count(id) != 0;
}

std::vector<DownloadTask> DownloadManager::list() const {
  std::vector<DownloadTask> out;
  // The shared lock keeps entries in place during the loop, but counters are loaded one by one
  // while transfers run, so a row may mix slightly different moments. Rows come in no particular
  // order.
  std::shared_lock lock(shared_->tasks_lock);
  out.reserve(shared_->tasks.size());
  for (const auto& [id, entry] : shared_->tasks) {
    DownloadTask task;
    task.id = id;
    task.name = entry.name;
    task.instance_id = entry.instance_id;
    task.downloaded_bytes = entry.control->downloaded_bytes.load();
    task.total_bytes = entry.control->total_bytes.load();
    task.speed_bps = entry.control->speed_bps.load();
    task.status = entry.control->paused.load() ? DownloadStatus::paused : DownloadStatus::downloading;
    out.push_back(std::move(task));
  }
  return out;
}

// Hands out a shared pointer, so the control outlives the lock even if the task is finished and
// erased right afterwards.
std::shared_ptr<TaskControl> DownloadManager::find_control(const std::string& id) const {
  std::shared_lock lock(shared_->tasks_lock);
  auto it = shared_->tasks.find(id);
  return it == shared_->tasks.end() ? nullptr : it->second.control;
}

void DownloadManager::pause(const std::string& id) const {
  if (auto control = find_control(id)) control->paused.store(true);
}

void DownloadManager::resume(const std::string& id) const {
  if (auto control = find_control(id)) control->paused.store(false);
}

void DownloadManager::cancel(const std::string& id) const {
  // The registry lock is already released here, which matters because request_stop runs registered
  // stop callbacks on this thread, such as the one that wakes a batch driver.
  if (auto control = find_control(id)) control->cancel.request_stop();
}

// Does not lock finished_mutex itself; finish_download_task calls it with that mutex held. Nothing
// may escape, or a failing sink would turn a finished download into an error for its caller.
void emit_download_progress(const DownloadManager& manager, const std::string& task_id,
                            const std::string& name, TaskControl& control, DownloadStatus status,
                            const std::optional<std::string>& error) {
  try {
    const DownloadProgress progress{
        task_id, name, control.downloaded_bytes.load(), control.total_bytes.load(), control.speed_bps.load(),
        status,  error};
    manager.events().emit(kDownloadProgressEvent, to_json(progress));
  } catch (...) {
    // A page that misses one progress event loses nothing: the next tick or the listing catches up.
    log::warn("downloads", "progress event of " + task_id + " not delivered: " + describe_current_failure());
  }
}

}  // namespace tolvar::download
