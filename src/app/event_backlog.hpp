// The events waiting for one reader that may fall behind (an event stream of the devhost, the window's main
// loop), bounded in bytes: over the bound the oldest game lines are dropped, other events never, and the
// emitter is never held up. Not locked: its owner locks around every call.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace tolvar {

// One event as sent: its name and its payload as compact JSON.
struct EventFrame {
  std::string name;
  std::string data;
};

// Held for a reader before its oldest game lines go: more than the console's 5,000 lines of the usual length,
// or some 500 lines cut at their 16 KiB.
inline constexpr std::size_t kEventBacklogBytes = 8 * 1024 * 1024;

class EventBacklog {
 public:
  explicit EventBacklog(std::size_t max_bytes = kEventBacklogBytes) : max_bytes_(max_bytes) {}

  // Appends `frame`; answers how many game lines were dropped to make room (the new one among them when
  // nothing else of the game is left to drop).
  std::size_t push(EventFrame frame);
  // Everything waiting, oldest first; the backlog is empty afterwards.
  std::deque<EventFrame> take();

  bool empty() const { return frames_.empty(); }
  std::size_t bytes() const { return bytes_; }
  // Game lines dropped since the backlog was made.
  std::size_t dropped() const { return dropped_; }

 private:
  std::deque<EventFrame> frames_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
  std::size_t dropped_ = 0;
};

}  // namespace tolvar
