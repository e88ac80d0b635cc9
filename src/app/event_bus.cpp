/*
 * Hands each event to the pages' sink first, then to the listeners registered under exactly its
 * name.
 */
#include "app/event_bus.hpp"

namespace tolvar {

EventBus::EventBus(std::shared_ptr<EventSink> pages)
    : pages_(pages ? std::move(pages) : std::make_shared<NullEventSink>()) {}

void EventBus::listen(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back({std::move(name), std::make_shared<Listener>(std::move(listener))});
}

void EventBus::emit(std::string_view name, const Json& payload) {
  pages_->emit(name, payload);
  // Shared pointers, since a listen() during the calls may reallocate listeners_; a listener added
  // then is not called for this event.
  std::vector<std::shared_ptr<Listener>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : listeners_) {
      if (entry.name == name) matching.push_back(entry.listener);
    }
  }
  // Called outside the lock so a listener can emit or listen itself.
  for (const auto& listener : matching) (*listener)(payload);
}

}  // namespace tolvar
