/*
 * Runs posted jobs on the GTK main loop through a single idle callback. The queue and
 * drain_scheduled share one mutex, and the flag tells whether a drain is already due.
 */
#include "main_loop.hpp"

#include <glib.h>

#include <deque>
#include <exception>
#include <mutex>

#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        // Cleared under the lock that saw the queue empty, so a job posted next schedules a new
        // drain.
        drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(queue.front());
      queue.pop_front();
    }
    // The lock is released by now, so a job may itself call post_to_main.
    try {
      job();
    } catch (...) {
      // A job answers its own failures; one that escapes must not end the main loop.
      log::error("gtk", "main-loop job failed: " + describe_current_failure());
    }
  }
}

}  // namespace

void post_to_main(std::function<void()> job) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(job));
  if (!drain_scheduled) {
    drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace tolvar
