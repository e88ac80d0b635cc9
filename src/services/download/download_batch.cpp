// download_batch: many files as one task. The caller's thread drives the whole batch: it starts transfers in
// list order, takes a permit for each attempt, runs every attempt's request on one libcurl multi handle (one
// connection cache, easy handles reused), and keeps the waits between attempts as timers. Each file is
// hashed, written and moved into place by the batch's FileWriter thread as its bytes arrive; an attempt
// (and its permit) ends when the writer answers its outcome. A permit that is not free at once is waited for
// by one helper thread, which hands it over in order and wakes the driver.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "services/download/download_manager.hpp"
#include "services/download/file_writer.hpp"
#include "services/download/transfer.hpp"
#include "util/log.hpp"

namespace tolvar::download {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longest wait of the driver between looks at the pause flag and the timers.
constexpr auto kDriverTick = 100ms;

struct Transfer {
  TransferTarget target;
  int attempt = 1;
};

struct Attempt {
  std::shared_ptr<Transfer> transfer;
  Permit permit;
  AttemptCounters counters;
  std::unique_ptr<AttemptFile> file;
};

// Waits for permits on its own thread, in arrival order, while the driver keeps the running transfers going.
// Ends its wait when the batch is cancelled or the waiter is destroyed; permits not taken go back.
class PermitWaiter {
 public:
  PermitWaiter(Semaphore& permits, std::stop_token cancel, HttpMulti& multi)
      : permits_(permits),
        multi_(multi),
        on_cancel_(std::move(cancel), [this] { stop_.request_stop(); }),
        thread_([this] { run(); }) {}
  ~PermitWaiter() {
    stop_.request_stop();
    thread_.join();
  }

  void want_one() {
    std::lock_guard lock(mutex_);
    ++wanted_;
    cv_.notify_one();
  }
  std::deque<Permit> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(granted_, {});
  }

 private:
  void run() {
    const auto stop = stop_.get_token();
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (!cv_.wait(lock, stop, [this] { return wanted_ > 0; })) return;
      }
      Permit permit = permits_.acquire(stop);
      if (!permit) return;
      {
        std::lock_guard lock(mutex_);
        granted_.push_back(std::move(permit));
        --wanted_;
      }
      multi_.wake();
    }
  }

  Semaphore& permits_;
  HttpMulti& multi_;
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> on_cancel_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::size_t wanted_ = 0;
  std::deque<Permit> granted_;
  std::thread thread_;
};

class BatchRun {
 public:
  BatchRun(const DownloadManager& manager, std::shared_ptr<TaskControl> control,
           std::vector<DownloadRequest> requests, std::size_t limit)
      : manager_(manager), control_(std::move(control)), requests_(std::move(requests)), limit_(limit) {}

  // Runs every transfer to its end; answers the outcomes' errors in the order the transfers ended.
  std::vector<CommandError> run() {
    const auto token = control_->cancel.get_token();
    HttpMulti multi(manager_.client().profile());
    multi_ = &multi;
    std::stop_callback wake_on_cancel(token, [&multi] { multi.wake(); });
    std::optional<PermitWaiter> waiter;
    waiter_ = &waiter;
    // Declared after the multi handle: ended first, it settles every file it was given while the attempts
    // still exist.
    FileWriter writer([&multi] { multi.wake(); });
    writer_ = &writer;
    for (;;) {
      for (auto& done : writer.take_finished()) {
        auto it = attempts_.find(done.file);
        std::unique_ptr<Attempt> ended = std::move(it->second);
        attempts_.erase(it);
        attempt_ended(std::move(ended), std::move(done.outcome));
      }
      if (token.stop_requested()) {
        if (multi.running() > 0) multi.abort_all(HttpError(HttpErrorKind::cancelled, "request cancelled"));
        for (; !retries_.empty(); retries_.erase(retries_.begin())) end_transfer(download_cancelled_error());
        for (; !waiting_.empty(); waiting_.pop_front()) end_transfer(download_cancelled_error());
      }
      if (waiter) {
        for (auto& permit : waiter->take()) {
          if (waiting_.empty()) break;
          auto transfer = std::move(waiting_.front());
          waiting_.pop_front();
          launch(std::move(transfer), std::move(permit));
        }
      }
      const auto now = Clock::now();
      while (!retries_.empty() && retries_.begin()->first <= now) {
        auto transfer = std::move(retries_.begin()->second);
        retries_.erase(retries_.begin());
        begin_attempt(std::move(transfer));
      }
      while (in_flight_ < limit_ && next_ < requests_.size()) begin_attempt(take_next());
      if (next_ == requests_.size() && in_flight_ == 0) break;

      const auto paused = [this] { return control_->paused.load(); };
      multi.set_paused(paused());
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kDriverTick);
      if (!retries_.empty()) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(retries_.begin()->first - now);
        wait = std::clamp(until, 0ms, wait);
      }
      if (token.stop_requested()) wait = 0ms;
      multi.poll(wait, paused);
    }
    return std::move(errors_);
  }

 private:
  std::shared_ptr<Transfer> take_next() {
    DownloadRequest& request = requests_[next_++];
    ++in_flight_;
    auto transfer = std::make_shared<Transfer>();
    transfer->target = TransferTarget{std::move(request.url), std::move(request.destination),
                                      std::move(request.expected), !request.size.has_value(), FolderHold{}};
    return transfer;
  }

  void end_transfer(std::optional<CommandError> error) {
    --in_flight_;
    if (error) errors_.push_back(std::move(*error));
  }

  // Takes a permit for the transfer's next attempt: at once when one is free and nobody waits, else through
  // the waiter, behind the transfers already waiting.
  void begin_attempt(std::shared_ptr<Transfer> transfer) {
    if (control_->cancel.stop_requested()) {
      // Nothing was added to the task for this attempt, so there is nothing to take back.
      return end_transfer(download_cancelled_error());
    }
    if (waiting_.empty()) {
      if (auto permit = manager_.permits().try_acquire())
        return launch(std::move(transfer), std::move(*permit));
    }
    waiting_.push_back(std::move(transfer));
    if (!*waiter_) waiter_->emplace(manager_.permits(), control_->cancel.get_token(), *multi_);
    (*waiter_)->want_one();
  }

  void launch(std::shared_ptr<Transfer> transfer, Permit permit) {
    auto owned = std::make_unique<Attempt>();
    Attempt* attempt = owned.get();
    attempt->transfer = std::move(transfer);
    attempt->permit = std::move(permit);
    attempt->file = std::make_unique<AttemptFile>(manager_, attempt->transfer->target, *control_,
                                                  attempt->counters, &known_folders_, writer_);
    AttemptFile* file = attempt->file.get();
    attempts_.emplace(file, std::move(owned));
    // The outcome comes back through the writer, once the file is settled.
    multi_->start(attempt_request(attempt->transfer->target), file->handlers(),
                  [file](HttpResponse&, const HttpError* error) { file->finish_on_writer(error); });
  }

  void attempt_ended(std::unique_ptr<Attempt> attempt, std::optional<CommandError> outcome) {
    auto transfer = std::move(attempt->transfer);
    const AttemptCounters counters = attempt->counters;
    attempt.reset();  // the permit goes back, a temporary file left behind goes away
    if (!outcome) return end_transfer(std::nullopt);
    if (settle_failed_attempt(*control_, counters, *outcome, transfer->attempt)) {
      const auto due = Clock::now() + retry_delay(transfer->attempt);
      ++transfer->attempt;
      retries_.emplace(due, std::move(transfer));
      return;
    }
    // The rest of the batch stops at its next waiting point.
    control_->cancel.request_stop();
    end_transfer(std::move(outcome));
  }

  DownloadManager manager_;
  std::shared_ptr<TaskControl> control_;
  std::vector<DownloadRequest> requests_;
  std::size_t limit_;
  HttpMulti* multi_ = nullptr;
  FileWriter* writer_ = nullptr;
  std::optional<PermitWaiter>* waiter_ = nullptr;
  std::size_t next_ = 0;
  std::size_t in_flight_ = 0;
  std::unordered_map<AttemptFile*, std::unique_ptr<Attempt>> attempts_;  // started, not yet settled
  std::deque<std::shared_ptr<Transfer>> waiting_;                        // in flight, waiting for a permit
  std::multimap<Clock::time_point, std::shared_ptr<Transfer>> retries_;
  std::unordered_set<std::string> known_folders_;  // the writer's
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
