// Native events to the pages: each event is turned into a call of the site's window.__TOLVAR_EVENT__ and
// evaluated in every view that shows the site, in emission order. emit() is safe from any thread.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "base/event_sink.hpp"

namespace tolvar {

class PageEvents : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override;
};

// Delivers one event only to the site's views inside `window` (window-state notifications). Main thread.
void emit_to_window(GtkWindow* window, std::string_view name, const Json& payload);

// The script that hands one event to a page.
std::string event_script(std::string_view name, const Json& payload);

}  // namespace tolvar
