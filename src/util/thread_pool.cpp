#include "util/thread_pool.hpp"

#include <thread>

#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

ThreadPool::ThreadPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

void ThreadPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // Each idle worker takes one queued job; a woken worker stays counted as idle until it re-takes the lock,
  // so compare the untaken jobs with the idle workers rather than testing for any idle worker at all.
  if (idle_ > 0) work_cv_.notify_one();
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    if (threads_ > peak_) peak_ = threads_;
    std::thread(&ThreadPool::worker_loop, this).detach();
  }
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Jobs answer their own failures; an escaped exception must not take the process down.
        log::error("pool", "a background job failed: " + describe_current_failure());
      }
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  --threads_;
  if (threads_ == 0) done_cv_.notify_all();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t ThreadPool::peak_threads() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

ThreadPool& ThreadPool::shared() {
  // Never destroyed: detached workers may still be finishing at process exit.
  static ThreadPool* pool = new ThreadPool(512);
  return *pool;
}

}  // namespace tolvar
