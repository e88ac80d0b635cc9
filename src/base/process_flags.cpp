/*
 * Holds the process's one ProcessFlags and lowers its game count by a compare-and-exchange loop
 * that stops at 0.
 */
#include "base/process_flags.hpp"

namespace tolvar {

void ProcessFlags::game_exited() {
  std::uint64_t current = running_game_count.load();
  while (current != 0 && !running_game_count.compare_exchange_weak(current, current - 1)) {
  }
}

ProcessFlags& process_flags() {
  static ProcessFlags flags;
  return flags;
}

}  // namespace tolvar
