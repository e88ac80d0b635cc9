/*
 * Turns window and game events into requests to the window host. Handlers first update the shared
 * process flags, then derive the memory level from those flags, so the order matters. Close
 * requests read the same flags to choose between closing and starting the update. Start paths and
 * window sizes are worked out by plain calculations without shared state.
 */
#include "app/window_policy.hpp"

#include <algorithm>

namespace tolvar {

std::string start_page_path(std::string_view url) {
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  constexpr std::string_view index = "index.html";
  if (url == index) return "/";
  // The "/" before the name is required, so "myindex.html" keeps its name.
  if (url.size() > index.size() && url.ends_with(index) && url[url.size() - index.size() - 1] == '/')
    url.remove_suffix(index.size());
  return "/" + std::string(url);
}

MemoryLevel decide_memory_level(const ProcessFlags& flags) {
  if (flags.running_game_count.load() != 0) return MemoryLevel::low;
  return flags.window_minimized_flag.load() ? MemoryLevel::low : MemoryLevel::normal;
}

void apply_webview_memory_target(const ProcessFlags& flags, WindowHost& host) {
  host.apply_memory_level(decide_memory_level(flags));
}

void on_window_minimized_state(ProcessFlags& flags, WindowHost& host, bool minimized) {
  // exchange stores the new state and answers the old one in a single step, so repeated reports of
  // the same state cause no work.
  if (flags.window_minimized_flag.exchange(minimized) != minimized) apply_webview_memory_target(flags, host);
}

CloseDecision on_close_requested(ProcessFlags& flags, WindowHost& host) {
  if (!flags.install_on_close_flag.load()) return CloseDecision::proceed;
  if (!flags.update_ready_flag.load()) return CloseDecision::proceed;
  if (flags.running_game_count.load() != 0) return CloseDecision::proceed;
  // The exchange lets just the first request hide the windows and start the update; later ones
  // that get this far are only refused.
  if (!flags.install_on_close_started_flag.exchange(true)) {
    host.hide_webview_windows();
    host.spawn_update_on_exit();
  }
  return CloseDecision::refuse;
}

void on_game_started(ProcessFlags& flags, WindowHost& host) {
  flags.game_started();
  apply_webview_memory_target(flags, host);
}

void on_game_exited(ProcessFlags& flags, WindowHost& host) {
  flags.game_exited();
  apply_webview_memory_target(flags, host);
}

WindowSize fit_window_size(int width, int height, int min_width, int min_height, int room_width,
                           int room_height) {
  const auto fit = [](int size, int min, int room, int& out_size, int& out_min) {
    out_size = size;
    out_min = min;
    if (room <= 0) return;
    // Lowering the minimum first keeps clamp's bounds in order, as it requires min <= max. Size
    // 1280 with minimum 900 becomes 1000 in a room of 1000; in a room of 800 both become 800.
    out_min = std::min(min, room);
    out_size = std::clamp(size, out_min, room);
  };
  WindowSize out;
  fit(width, min_width, room_width, out.width, out.min_width);
  fit(height, min_height, room_height, out.height, out.min_height);
  return out;
}

}  // namespace tolvar
