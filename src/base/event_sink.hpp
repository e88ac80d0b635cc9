// Where services send named events for the pages. Hosts implement it (window, devhost stream); tests record.
// emit() may be called from any thread; a sink delivers one emitter's events in the order they were emitted.
#pragma once

#include <string_view>

#include "util/json.hpp"

namespace tolvar {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

// Drops every event; for tools and tests that do not listen.
class NullEventSink : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

}  // namespace tolvar
