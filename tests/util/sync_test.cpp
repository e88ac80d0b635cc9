#include "util/sync.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <atomic>
#include <thread>
#include <vector>

#include "util/thread_pool.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, GrantsInArrivalOrder) {
  Semaphore sem(1);
  Permit held = sem.acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      Permit p = sem.acquire();
      std::lock_guard lock(m);
      order.push_back(i);
    });
    // Let waiter i queue before waiter i+1 arrives.
    for (int spin = 0; spin < 200; ++spin) {
      std::this_thread::sleep_for(1ms);
      if (sem.available() == 0 && spin > 20) break;
    }
  }
  held.release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, CancelledWaiterReturnsPromptlyAndLeaksNothing) {
  Semaphore sem(1);
  Permit held = sem.acquire();
  std::stop_source stop;
  std::atomic<bool> got{true};
  auto started = std::chrono::steady_clock::now();
  std::thread waiter([&] { got = static_cast<bool>(sem.acquire(stop.get_token())); });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(got);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  held.release();
  EXPECT_EQ(sem.available(), 1u);
  // The cancelled place is gone: the next waiter gets the permit at once.
  auto p = sem.try_acquire();
  EXPECT_TRUE(p.has_value());
}

TEST(RwLock, WriterIsNotStarvedByReaders) {
  RwLock lock;
  lock.lock_shared();
  std::atomic<bool> writer_done{false};
  std::atomic<bool> late_reader_done{false};
  std::thread writer([&] {
    lock.lock();
    writer_done = true;
    lock.unlock();
  });
  std::this_thread::sleep_for(50ms);
  std::thread late_reader([&] {
    lock.lock_shared();
    EXPECT_TRUE(writer_done.load());  // waited behind the queued writer
    late_reader_done = true;
    lock.unlock_shared();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late_reader_done.load());
  lock.unlock_shared();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(late_reader_done.load());
}

TEST(CancellableSleep, EndsOnStop) {
  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_for(10s, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  t.join();
  EXPECT_TRUE(sleep_for(1ms, {}));
}

TEST(ThreadPool, GrowsOnDemandAndRunsEverything) {
  ThreadPool pool(4, 100ms);
  std::atomic<int> done{0};
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  for (int i = 0; i < 20; ++i) {
    pool.submit([&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(10ms);
      --running;
      ++done;
    });
  }
  for (int i = 0; i < 500 && done < 20; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 20);
  EXPECT_LE(peak.load(), 4);
  EXPECT_LE(pool.peak_threads(), 4u);
}

// Jobs sent back to back each get a thread at once, also when a few idle workers are already waiting: N jobs
// that each wait for all N to be running finish together instead of timing out one after another.
TEST(ThreadPool, JobsSentBackToBackRunTogether) {
  ThreadPool pool(64, 5s);
  // Three idle workers, as after earlier work.
  std::atomic<int> warm{0};
  for (int i = 0; i < 3; ++i) pool.submit([&] { ++warm; });
  for (int i = 0; i < 500 && warm < 3; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);

  constexpr int kJobs = 48;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.submit([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, 5s, [&] { return arrived == kJobs; })) ++met;
      ++done;
    });
  }
  for (int i = 0; i < 1000 && done < kJobs; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(met.load(), kJobs);
}

// A quick job sent right after a long one does not wait for it, also when one idle worker is waiting.
TEST(ThreadPool, QuickJobDoesNotWaitBehindALongOne) {
  ThreadPool pool(8, 5s);
  std::promise<void> warmed;
  pool.submit([&] { warmed.set_value(); });
  warmed.get_future().wait();
  std::this_thread::sleep_for(20ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> quick_ran;
  pool.submit([released] { released.wait_for(10s); });
  pool.submit([&] { quick_ran.set_value(); });
  EXPECT_EQ(quick_ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

}  // namespace
}  // namespace tolvar
