// Process-wide values shared by start-up, window events, the launch listeners and the updater. Every access
// is atomic and sequentially consistent, so any thread may read or write them without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace tolvar {

struct ProcessFlags {
  // Mirrors the stored install-on-close preference; true until start-up has read the settings.
  std::atomic<bool> install_on_close_flag{true};
  // Set when an update has been downloaded and waits to be installed.
  std::atomic<bool> update_ready_flag{false};
  // Games started and not yet exited; never below 0.
  std::atomic<std::uint64_t> running_game_count{0};
  // The minimized state the last window-state change reported.
  std::atomic<bool> window_minimized_flag{false};
  // Set once, by the first close request that starts the install on close.
  std::atomic<bool> install_on_close_started_flag{false};

  // Adds one running game.
  void game_started() { running_game_count.fetch_add(1); }
  // Removes one running game unless the count is already 0.
  void game_exited();
};

// The values of this process.
ProcessFlags& process_flags();

}  // namespace tolvar
