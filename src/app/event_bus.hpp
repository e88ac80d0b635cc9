// Routes every event to the pages (the host's sink) and to the native listeners registered at start-up.
// emit() is safe from any thread; listeners run on the emitting thread, in registration order, and may emit.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.hpp"

namespace tolvar {

class EventBus : public EventSink {
 public:
  using Listener = std::function<void(const Json& payload)>;

  explicit EventBus(std::shared_ptr<EventSink> pages);

  // Listeners live for the whole run; there is no removal.
  void listen(std::string name, Listener listener);
  void emit(std::string_view name, const Json& payload) override;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Listener> listener;
  };
  std::shared_ptr<EventSink> pages_;
  std::mutex mutex_;
  std::vector<Entry> listeners_;
};

}  // namespace tolvar
