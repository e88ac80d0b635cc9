#include "app/event_backlog.hpp"

#include "services/launch/game_session.hpp"

namespace tolvar {
namespace {

// What a waiting frame holds: its texts and its own record.
std::size_t cost(const EventFrame& frame) {
  return sizeof(EventFrame) + frame.name.size() + frame.data.size();
}

bool droppable(const EventFrame& frame) {
  return frame.name == launch::kGameLogEvent;
}

}  // namespace

std::size_t EventBacklog::push(EventFrame frame) {
  bytes_ += cost(frame);
  frames_.push_back(std::move(frame));
  std::size_t dropped = 0;
  // A reader that keeps up never gets here; one that lags loses one old line per new one, from the front.
  for (auto it = frames_.begin(); bytes_ > max_bytes_ && it != frames_.end();) {
    if (!droppable(*it)) {
      ++it;
      continue;
    }
    auto end = it;
    for (; end != frames_.end() && droppable(*end) && bytes_ > max_bytes_; ++end, ++dropped)
      bytes_ -= cost(*end);
    it = frames_.erase(it, end);
  }
  dropped_ += dropped;
  return dropped;
}

std::deque<EventFrame> EventBacklog::take() {
  std::deque<EventFrame> out;
  out.swap(frames_);
  bytes_ = 0;
  return out;
}

}  // namespace tolvar
