#include "page_events.hpp"

#include <algorithm>

#include "app_schemes.hpp"
#include "main_loop.hpp"
#include "util/log.hpp"
#include "web_views.hpp"

namespace tolvar {

namespace {

void evaluate_in_site_views(GtkWindow* only, const std::string& script) {
  for (const auto& entry : web_views().all()) {
    if (!entry.app_site || (only && entry.window != only)) continue;
    const char* uri = webkit_web_view_get_uri(entry.view);
    if (!uri || !is_app_uri(uri)) continue;
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void log_event(std::string_view name, const std::string& payload) {
  constexpr std::size_t kShown = 300;
  g_log("tolvar", G_LOG_LEVEL_DEBUG, "event %.*s %.*s", static_cast<int>(name.size()), name.data(),
        static_cast<int>(std::min(payload.size(), kShown)), payload.data());
}

std::string script_for(std::string_view name, const std::string& payload_text) {
  return "window.__TOLVAR_EVENT__&&window.__TOLVAR_EVENT__(" + json::dump_compact(Json(std::string(name))) +
         "," + payload_text + ")";
}

// One script hands a run of events over in order; the page's receiver isolates its listeners' failures.
// Runs are cut so that no single script keeps the page busy for long.
constexpr std::size_t kEventsPerScript = 256;
constexpr std::size_t kBytesPerScript = 256 * 1024;

void evaluate_run(const std::string& calls) {
  evaluate_in_site_views(nullptr, "(function(e){if(e){" + calls + "}})(window.__TOLVAR_EVENT__)");
}

}  // namespace

std::string event_script(std::string_view name, const Json& payload) {
  return script_for(name, json::dump_compact(payload));
}

void PageEvents::emit(std::string_view name, const Json& payload) {
  // Serialised on the emitting thread so a later change of `payload` cannot reach the page.
  EventFrame event{std::string(name), json::dump_compact(payload)};
  bool began_dropping = false;
  {
    std::lock_guard lock(queue_->mutex);
    const std::size_t dropped = queue_->events.push(std::move(event));
    began_dropping = dropped > 0 && queue_->events.dropped() == dropped;
    if (!queue_->scheduled) {
      queue_->scheduled = true;
      post_to_main([queue = queue_] { deliver(*queue); });
    }
  }
  if (began_dropping)
    log::warn("window", "the pages fall behind the events: the oldest game lines are dropped");
}

void PageEvents::deliver(Queue& queue) {
  std::deque<EventFrame> events;
  {
    std::lock_guard lock(queue.mutex);
    events = queue.events.take();
    queue.scheduled = false;
  }
  std::string calls;
  std::size_t in_run = 0;
  for (const auto& event : events) {
    log_event(event.name, event.data);
    calls += "e(" + json::dump_compact(Json(event.name)) + "," + event.data + ");";
    if (++in_run == kEventsPerScript || calls.size() >= kBytesPerScript) {
      evaluate_run(calls);
      calls.clear();
      in_run = 0;
    }
  }
  if (!calls.empty()) evaluate_run(calls);
}

void emit_to_window(GtkWindow* window, std::string_view name, const Json& payload) {
  post_to_main([window, script = event_script(name, payload)] {
    // The window may be gone by now; only windows still listed are reached.
    evaluate_in_site_views(window, script);
  });
}

}  // namespace tolvar
