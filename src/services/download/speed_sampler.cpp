/*
 * Measures how fast each running download grows and reports it as progress events.
 * start_speed_sampler puts a sampler into a map ordered by due time, and one detached thread,
 * started by the first of them, takes out the earliest, samples it and puts it back. The map is
 * guarded by the ticker's mutex; byte counts and the speed travel through the shared TaskControl.
 */
#include "services/download/speed_sampler.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "services/download/download_manager.hpp"

namespace tolvar::download {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(250);

struct Sampler {
  DownloadManager manager;
  std::string task_id;
  std::string name;
  std::shared_ptr<TaskControl> control;
  std::uint64_t last_bytes = 0;
  Clock::time_point last_time;
  double smoothed = 0.0;
};

// Answers false when the sampler is done.
bool sample_download_speed(Sampler& s) {
  if (!s.manager.is_registered(s.task_id)) return false;
  const std::uint64_t bytes = s.control->downloaded_bytes.load();
  const auto now = Clock::now();
  double elapsed = std::chrono::duration<double>(now - s.last_time).count();
  // Keeps the division finite when two samples fall almost together.
  if (elapsed < 0.001) elapsed = 0.001;
  // The byte count can shrink, because settle_failed_attempt takes a failed attempt's bytes back;
  // the unsigned difference would then wrap to a huge speed.
  const std::uint64_t delta = bytes > s.last_bytes ? bytes - s.last_bytes : 0;
  s.smoothed = smooth_speed(s.smoothed, static_cast<double>(delta) / elapsed);
  s.control->speed_bps.store(speed_to_u64(s.smoothed));
  s.last_bytes = bytes;
  s.last_time = now;
  const bool paused = s.control->paused.load();
  // Held across the emit, so a thread that sets finished under this mutex cannot do so between the
  // check and the event.
  std::lock_guard lock(s.control->finished_mutex);
  if (s.control->finished) return false;
  emit_download_progress(s.manager, s.task_id, s.name, *s.control,
                         paused ? DownloadStatus::paused : DownloadStatus::downloading, std::nullopt);
  return true;
}

// Holds every live sampler keyed by its next due time; one thread sleeps until the earliest.
class Ticker {
 public:
  void add(Sampler sampler) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    due_.emplace(sampler.last_time + kTick, std::move(sampler));
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock, [this] { return !due_.empty(); });
        continue;
      }
      const auto next = due_.begin()->first;
      if (Clock::now() < next) {
        cv_.wait_until(lock, next);
        // Looks at the map again instead of assuming the time has come, since add may have woken
        // the thread for an earlier sampler.
        continue;
      }
      Sampler s = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      // The sampler is out of the map here, so its work runs without blocking add.
      lock.unlock();
      const bool again = sample_download_speed(s);
      // A fresh 250 ms after each tick's own work, as a per-task sleep would give.
      const auto when = Clock::now() + kTick;
      lock.lock();
      if (again) due_.emplace(when, std::move(s));
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, Sampler> due_;
  bool started_ = false;
};

Ticker& ticker() {
  // Never destroyed: its thread lives for the whole process.
  static Ticker* instance = new Ticker();
  return *instance;
}

}  // namespace

double smooth_speed(double smoothed, double instant) {
  // Zero stands for no speed yet: 1000 then 2000 gives 1000, then 0.4 * 2000 + 0.6 * 1000 = 1400.
  return smoothed == 0.0 ? instant : 0.4 * instant + 0.6 * smoothed;
}

std::uint64_t speed_to_u64(double speed) {
  // Written as a negation so that NaN also answers 0.
  if (!(speed > 0.0)) return 0;
  if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

void start_speed_sampler(const DownloadManager& manager, const std::string& task_id, const std::string& name,
                         std::shared_ptr<TaskControl> control) {
  ticker().add(Sampler{manager, task_id, name, std::move(control), 0, Clock::now(), 0.0});
}

}  // namespace tolvar::download
