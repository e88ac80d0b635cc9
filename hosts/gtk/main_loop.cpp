#include "main_loop.hpp"

#include <glib.h>

#include <deque>
#include <exception>
#include <mutex>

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
        drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(queue.front());
      queue.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      g_warning("main-loop job failed: %s", e.what());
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
