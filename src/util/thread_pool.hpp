// The one elastic worker pool that runs command tasks, background work and blocking I/O.
// Threads are created on demand up to a cap and exit after idling; submit() is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tolvar {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads = 512,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~ThreadPool();  // waits for queued and running jobs to finish
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);

  std::size_t thread_count() const;
  std::size_t peak_threads() const;

  // The process-wide pool.
  static ThreadPool& shared();

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace tolvar
