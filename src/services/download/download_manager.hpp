// The download service shared by every subsystem: a registry of running tasks, 48 transfer permits shared by
// all transfers, and the "download://progress" events. Other code fetches files only through download_file
// and download_batch (bottom of this header). Thread-safe: a DownloadManager is a cheap handle whose copies
// share the client, the registry and the permits; every call may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_sink.hpp"
#include "base/folder_locks.hpp"
#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace tolvar {
class Semaphore;
}  // namespace tolvar

namespace tolvar::download {

inline constexpr std::size_t kDownloadPermits = 48;
inline constexpr const char* kDownloadProgressEvent = "download://progress";

// Expected digests as hex text in either case; only the first present of sha1, sha256, sha512 is compared.
// All absent: no check.
struct FileHash {
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
  std::optional<std::string> sha512;
};

// One file to fetch. `size` (known in advance) is used by download_batch only.
struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
  FileHash expected;
  std::optional<std::uint64_t> size;
};

enum class DownloadStatus { queued, downloading, paused, verifying, completed, failed, cancelled };
std::string_view download_status_name(DownloadStatus status);

// The control record of one task, shared by its registry entry, its transfers, its sampler and its owner.
struct TaskControl {
  std::stop_source cancel;  // requested once and for good by cancel
  std::atomic<std::uint64_t> downloaded_bytes{0};
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<std::uint64_t> speed_bps{0};  // written by the sampler only
  std::atomic<bool> paused{false};
  // Held around every progress event of the task, so nothing follows the final one.
  std::mutex finished_mutex;
  bool finished = false;
};

// One entry of the download listing.
struct DownloadTask {
  std::string id;
  std::string name;
  std::optional<std::string> instance_id;
  std::string url;  // always empty: the registry keeps no address
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;
  DownloadStatus status = DownloadStatus::downloading;
  std::optional<std::string> error;  // always absent in a listing
};
Json to_json(const DownloadTask& task);

// The download client: "TolvarLauncher/0.1 (+mod-manager)", connect 15 s, 20 s without data (paused time not
// counted), no whole-request limit, IPv4 only.
HttpProfile download_http_profile();

class DownloadManager {
 public:
  DownloadManager() = default;  // an empty handle; only for default-constructed holders
  DownloadManager(std::shared_ptr<EventSink> events, std::filesystem::path data_dir,
                  HttpProfile profile = download_http_profile(), std::size_t permits = kDownloadPermits);

  explicit operator bool() const { return shared_ != nullptr; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const HttpClient& client() const;
  Semaphore& permits() const;
  EventSink& events() const;

  // Registry operations; tasks come and go through spawn_download_task and finish_download_task.
  bool is_registered(const std::string& id) const;
  std::vector<DownloadTask> list() const;
  // Unknown ids change nothing.
  void pause(const std::string& id) const;
  void resume(const std::string& id) const;
  void cancel(const std::string& id) const;

 private:
  struct Shared;
  friend std::pair<std::string, std::shared_ptr<TaskControl>> spawn_download_task(
      const DownloadManager& manager, const std::string& name, const std::optional<std::string>& instance_id);
  friend void finish_download_task(const DownloadManager& manager, const std::string& task_id,
                                   const std::string& name, const std::shared_ptr<TaskControl>& control,
                                   const CommandError* error);
  std::shared_ptr<TaskControl> find_control(const std::string& id) const;

  std::filesystem::path data_dir_;
  std::shared_ptr<Shared> shared_;
};

// A copy sharing the client, the registry and the permits.
inline DownloadManager clone_download_manager(const DownloadManager& manager) {
  return manager;
}

// Registers a task (new random id, fresh control) and starts its speed sampler. The owner runs the task's
// transfers and then calls finish_download_task exactly once, on every path.
std::pair<std::string, std::shared_ptr<TaskControl>> spawn_download_task(
    const DownloadManager& manager, const std::string& name, const std::optional<std::string>& instance_id);
// Removes the task and emits its one final event: "completed" without an error, "cancelled" for the cancel
// error of a cancelled task, else "failed" with the error's message.
void finish_download_task(const DownloadManager& manager, const std::string& task_id, const std::string& name,
                          const std::shared_ptr<TaskControl>& control, const CommandError* error);

// The payload of "download://progress".
struct DownloadProgress {
  std::string task_id;
  std::string name;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;
  DownloadStatus status = DownloadStatus::downloading;
  std::optional<std::string> error;
};
Json to_json(const DownloadProgress& progress);

// Emits "download://progress" for a task from the control's current counters; failures are dropped.
void emit_download_progress(const DownloadManager& manager, const std::string& task_id,
                            const std::string& name, TaskControl& control, DownloadStatus status,
                            const std::optional<std::string>& error);

// "Download cancelled." / "cancelled by user": the error of a transfer that observed its task's cancel.
CommandError download_cancelled_error();
bool is_download_cancelled(const CommandError& error);

// Fetches one file to request.destination as one task ("download://progress" events, pause, resume, cancel),
// up to three attempts, checked against request.expected while streaming, written to a temporary file beside
// the destination and moved into place. With an expected SHA-1 of 40 hex digits the file is taken from
// (and afterwards stored in) <data>/downloads/cache without any request, task or event. Blocks the caller
// until the file is in place; returns the destination. Throws CommandError ("Download cancelled.",
// "The file could not be downloaded.", "Download verification failed.", ...). `hold` is taken around every
// entry the download makes beside the destination (its folder, the temporary file, the move into place);
// when it refuses, the download ends with its error and is not tried again.
std::filesystem::path download_file(const DownloadManager& manager, const std::string& label,
                                    const std::optional<std::string>& instance_id, DownloadRequest request,
                                    const FolderHold& hold = {});

// Fetches every request as one task, at most max(concurrency, 1) transfers in flight, started in list order.
// The first failure cancels the rest and is the error thrown (a user's cancel throws "Download cancelled.");
// files that arrived stay. Neither reads nor fills the download cache. An empty list returns at once with no
// task. Blocks the caller until every transfer has ended.
void download_batch(const DownloadManager& manager, const std::string& label,
                    std::vector<DownloadRequest> requests, const std::optional<std::string>& instance_id,
                    std::size_t concurrency = kDownloadPermits);

}  // namespace tolvar::download
