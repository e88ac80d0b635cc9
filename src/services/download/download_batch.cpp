// download_batch: many files as one task. The caller's thread coordinates: it starts transfers in list order,
// takes a permit for each attempt before handing it to a worker thread, and keeps retry waits as timers, so a
// worker thread is held only while its attempt holds a permit.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "services/download/download_manager.hpp"
#include "services/download/transfer.hpp"
#include "util/thread_pool.hpp"

namespace tolvar::download {
namespace {

using Clock = std::chrono::steady_clock;

// Attempts run here. Every job holds a permit from before it is queued until it ends, so with as many
// threads as permits no job waits for a thread for long and no thread ever waits without a permit; the
// shared elastic pool would instead start extra threads whenever a new attempt is queued just before the
// previous one's thread returns.
ThreadPool& attempt_pool() {
  static ThreadPool* pool = new ThreadPool(kDownloadPermits);  // never destroyed: detached workers
  return *pool;
}

struct Transfer {
  TransferTarget target;
  int attempt = 1;
};

// What an attempt reports back to the coordinator.
struct Report {
  std::shared_ptr<Transfer> transfer;
  std::optional<CommandError> error;  // with `retry` false: the transfer's outcome
  bool retry = false;
};

struct Inbox {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::deque<Report> reports;

  void post(Report report) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(report));
    cv.notify_one();
  }
};

class BatchRun {
 public:
  BatchRun(const DownloadManager& manager, std::shared_ptr<TaskControl> control,
           std::vector<DownloadRequest> requests, std::size_t limit)
      : manager_(manager),
        control_(std::move(control)),
        requests_(std::move(requests)),
        limit_(limit),
        inbox_(std::make_shared<Inbox>()) {}

  // Runs every transfer to its end; answers the outcomes' errors in the order the transfers ended.
  std::vector<CommandError> run() {
    const auto token = control_->cancel.get_token();
    for (;;) {
      collect();
      if (token.stop_requested()) {
        while (!retries_.empty()) {
          retries_.erase(retries_.begin());
          end_transfer(download_cancelled_error());
        }
      }
      if (next_ == requests_.size() && in_flight_ == 0) break;
      if (!retries_.empty() && retries_.begin()->first <= Clock::now()) {
        auto transfer = std::move(retries_.begin()->second);
        retries_.erase(retries_.begin());
        start_attempt(std::move(transfer));
        continue;
      }
      if (in_flight_ < limit_ && next_ < requests_.size()) {
        start_attempt(take_next());
        continue;
      }
      wait(token);
    }
    return std::move(errors_);
  }

 private:
  std::shared_ptr<Transfer> take_next() {
    DownloadRequest& request = requests_[next_++];
    ++in_flight_;
    auto transfer = std::make_shared<Transfer>();
    transfer->target = TransferTarget{std::move(request.url), std::move(request.destination),
                                      std::move(request.expected), !request.size.has_value()};
    return transfer;
  }

  void end_transfer(std::optional<CommandError> error) {
    --in_flight_;
    if (error) errors_.push_back(std::move(*error));
  }

  void start_attempt(std::shared_ptr<Transfer> transfer) {
    auto permit = acquire_transfer_permit(manager_, *control_);
    if (!permit) {
      // Nothing was added to the task for this attempt, so there is nothing to take back.
      end_transfer(download_cancelled_error());
      return;
    }
    auto held = std::make_shared<Permit>(std::move(*permit));
    attempt_pool().submit([manager = manager_, control = control_, inbox = inbox_, transfer, held] {
      AttemptCounters counters;
      auto error = run_download_worker(manager, transfer->target, *control, counters, std::move(*held));
      if (!error) return inbox->post(Report{transfer, std::nullopt, false});
      if (settle_failed_attempt(*control, counters, *error, transfer->attempt)) {
        return inbox->post(Report{transfer, std::move(error), true});
      }
      // The rest of the batch stops at its next waiting point.
      control->cancel.request_stop();
      inbox->post(Report{transfer, std::move(error), false});
    });
  }

  void collect() {
    std::deque<Report> reports;
    {
      std::lock_guard lock(inbox_->mutex);
      reports.swap(inbox_->reports);
    }
    for (auto& report : reports) {
      if (report.retry) {
        const auto due = Clock::now() + retry_delay(report.transfer->attempt);
        ++report.transfer->attempt;
        retries_.emplace(due, std::move(report.transfer));
      } else {
        end_transfer(std::move(report.error));
      }
    }
  }

  void wait(const std::stop_token& token) {
    std::unique_lock lock(inbox_->mutex);
    auto ready = [this] { return !inbox_->reports.empty(); };
    // Once cancelled the token no longer wakes anyone; only the transfers' reports matter then.
    const bool cancelled = token.stop_requested();
    if (retries_.empty()) {
      if (cancelled) {
        inbox_->cv.wait(lock, ready);
      } else {
        inbox_->cv.wait(lock, token, ready);
      }
      return;
    }
    const auto due = retries_.begin()->first;
    if (cancelled) {
      inbox_->cv.wait_until(lock, due, ready);
    } else {
      inbox_->cv.wait_until(lock, token, due, ready);
    }
  }

  DownloadManager manager_;
  std::shared_ptr<TaskControl> control_;
  std::vector<DownloadRequest> requests_;
  std::size_t limit_;
  std::shared_ptr<Inbox> inbox_;
  std::size_t next_ = 0;
  std::size_t in_flight_ = 0;
  std::multimap<Clock::time_point, std::shared_ptr<Transfer>> retries_;
  std::vector<CommandError> errors_;
};

}  // namespace

void download_batch(const DownloadManager& manager, const std::string& label,
                    std::vector<DownloadRequest> requests, const std::optional<std::string>& instance_id,
                    std::size_t concurrency) {
  if (requests.empty()) return;
  auto [task_id, control] = spawn_download_task(manager, label, instance_id);
  std::uint64_t known = 0;
  for (const auto& request : requests) known += request.size.value_or(0);
  control->total_bytes.store(known);

  std::vector<CommandError> errors;
  try {
    errors = BatchRun(manager, control, std::move(requests), std::max<std::size_t>(concurrency, 1)).run();
  } catch (const std::exception& e) {
    control->cancel.request_stop();
    errors.push_back(make_command_error("The file could not be downloaded.", e.what()));
  }
  // The failure that set off the cancellations, not the cancellations themselves.
  auto chosen =
      std::find_if(errors.begin(), errors.end(), [](const auto& e) { return !is_download_cancelled(e); });
  if (chosen == errors.end() && !errors.empty()) chosen = errors.begin();
  const CommandError* error = chosen == errors.end() ? nullptr : &*chosen;
  finish_download_task(manager, task_id, label, control, error);
  if (error) throw *error;
}

}  // namespace tolvar::download
