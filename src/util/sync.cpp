/*
 * Threads block here on condition variables whose flags and counters change under the owning
 * object's mutex. A permit goes from acquire into a Permit and back through release_one, which
 * gives it to the oldest waiter or adds it to the free count, so a semaphore must outlive its
 * permits.
 */
#include "util/sync.hpp"

#include <algorithm>

namespace tolvar {

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void Permit::release() {
  if (owner_) {
    owner_->release_one();
    owner_ = nullptr;
  }
}

Permit Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (waiters_.empty() && available_ > 0) {
    --available_;
    return Permit(this);
  }
  // The queue points at this stack object, so it must be out of the queue before returning:
  // release_one removes it when granting, the stop path below erases it.
  Waiter self;
  waiters_.push_back(&self);
  cv_.wait(lock, stop, [&] { return self.granted; });
  // A grant wins over a simultaneous stop; otherwise the permit handed over would be lost.
  if (self.granted) return Permit(this);
  // Stopped before a grant: leave the queue and keep no place.
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  return Permit();
}

std::optional<Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty() && available_ > 0) {
    --available_;
    return Permit(this);
  }
  return std::nullopt;
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void Semaphore::release_one() {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty()) {
    // Hand the permit straight to the longest waiter so late arrivals cannot overtake it.
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    // All waiters share one condition variable, so waking just one could miss the granted waiter.
    cv_.notify_all();
    return;
  }
  ++available_;
}

std::optional<Permit> acquire_request_permit(Semaphore& semaphore, std::stop_token stop) {
  Permit permit = semaphore.acquire(std::move(stop));
  if (!permit) return std::nullopt;
  return permit;
}

void RwLock::lock_shared() {
  std::unique_lock lock(mutex_);
  // A thread already holding a shared lock must not take another: with a writer waiting, both
  // would block forever.
  readers_cv_.wait(lock, [this] { return !writer_active_ && waiting_writers_ == 0; });
  ++active_readers_;
}

void RwLock::unlock_shared() {
  std::lock_guard lock(mutex_);
  if (--active_readers_ == 0) writers_cv_.notify_one();
}

void RwLock::lock() {
  std::unique_lock lock(mutex_);
  ++waiting_writers_;
  writers_cv_.wait(lock, [this] { return !writer_active_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_active_ = true;
}

void RwLock::unlock() {
  std::lock_guard lock(mutex_);
  writer_active_ = false;
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate never holds, so the stop token alone decides the answer.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

void Notification::notify() {
  std::lock_guard lock(mutex_);
  done_ = true;
  cv_.notify_all();
}

bool Notification::notified() const {
  std::lock_guard lock(mutex_);
  return done_;
}

// The event stays set, so a wait after notify returns true at once, even with stop requested.
bool Notification::wait(std::stop_token stop, std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  if (timeout) return cv_.wait_for(lock, stop, *timeout, [this] { return done_; });
  return cv_.wait(lock, stop, [this] { return done_; });
}

}  // namespace tolvar
