// Synchronisation primitives used across the core: a first-come-first-served cancellable semaphore with RAII
// permits, a writer-preferring read-write lock for stores, and cancellable sleeps. All thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tolvar {

class Semaphore;

// Holds one permit; returns it on destruction.
class Permit {
 public:
  Permit() = default;
  explicit Permit(Semaphore* owner) : owner_(owner) {}
  Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }
  void release();
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  Semaphore* owner_ = nullptr;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits in arrival order. Answers an empty Permit when `stop` is requested before a permit is granted;
  // the waiter's place is then given up.
  Permit acquire(std::stop_token stop = {});
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  friend class Permit;
  void release_one();

  struct Waiter {
    bool granted = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::size_t available_;
  std::deque<Waiter*> waiters_;
};

// Waits for one permit of `semaphore` in arrival order; nullopt when `stop` is requested first. The permit
// goes back when its holder drops it. Shared by the download transfers and the Modrinth request limit.
std::optional<Permit> acquire_request_permit(Semaphore& semaphore, std::stop_token stop = {});

// Writer-preferring read-write lock: once a writer waits, new readers wait behind it.
class RwLock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  std::size_t active_readers_ = 0;
  std::size_t waiting_writers_ = 0;
  bool writer_active_ = false;
};

// Sleeps for `duration` unless `stop` is requested first. Answers false when stopped.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

// A one-shot event that a thread can wait for with a stop token.
class Notification {
 public:
  void notify();
  bool notified() const;
  // Answers true when notified, false on stop or time-out.
  bool wait(std::stop_token stop = {}, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool done_ = false;
};

}  // namespace tolvar
