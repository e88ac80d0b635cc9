/*
 * Hands each work item to the shared thread pool and blocks the caller on a counter and an
 * exception slot behind one mutex; the last item to finish or the first failure releases it.
 */
#include "services/minecraft/branches.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "util/thread_pool.hpp"

namespace tolvar::minecraft {

void run_branches(std::vector<std::function<void()>> branches) {
  struct Join {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t remaining = 0;
    std::exception_ptr first_error;
  };
  // Shared ownership keeps this state alive for items that still run after an early rethrow has
  // left the function.
  auto join = std::make_shared<Join>();
  join->remaining = branches.size();
  for (auto& branch : branches) {
    ThreadPool::shared().submit([join, branch = std::move(branch)] {
      std::exception_ptr error;
      try {
        branch();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(join->mutex);
      if (error && !join->first_error) join->first_error = error;
      --join->remaining;
      join->cv.notify_all();
    });
  }
  std::unique_lock lock(join->mutex);
  // An empty list starts with remaining at 0, so the wait ends at once.
  join->cv.wait(lock, [&] { return join->remaining == 0 || join->first_error; });
  if (join->first_error) std::rethrow_exception(join->first_error);
}

}  // namespace tolvar::minecraft
