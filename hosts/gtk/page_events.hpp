// Native events to the pages: each event is turned into a call of the site's window.__TOLVAR_EVENT__ and
// evaluated in every view that shows the site, in emission order. emit() is safe from any thread. Events that
// arrive before the main loop gets to them go to the page in one script (a game's output flood would
// otherwise be one script run per line); while the loop is busy they wait in a bounded backlog that drops
// its oldest game lines first (EventBacklog).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>

#include "app/event_backlog.hpp"
#include "base/event_sink.hpp"

namespace tolvar {

class PageEvents : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override;

 private:
  struct Queue {
    std::mutex mutex;
    EventBacklog events;
    bool scheduled = false;
  };
  // Shared with the main-loop job, which may run after this sink is gone.
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();

  static void deliver(Queue& queue);
};

// Delivers one event only to the site's views inside `window` (window-state notifications). Main thread.
void emit_to_window(GtkWindow* window, std::string_view name, const Json& payload);

// The script that hands one event to a page.
std::string event_script(std::string_view name, const Json& payload);

}  // namespace tolvar
