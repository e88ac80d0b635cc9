// The decisions behind window events: the minimized flag and the web-view memory target, close requests that
// turn into the update on close, and the running-game count kept by the launch listeners. The window host
// calls these on its main thread (the launch listeners on the emitting thread) and does what WindowHost asks.
#pragma once

#include <string>
#include <string_view>

#include "base/process_flags.hpp"
#include "platform/webview_memory.hpp"

namespace tolvar {

// What the policies ask of the window host. The GTK host implements it; tests pass a recording fake.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Queues, for every web view, a job on the main thread that applies `level`; returns at once. Any thread.
  virtual void apply_memory_level(MemoryLevel level) = 0;
  // Hides every window that holds a web view. Main thread.
  virtual void hide_webview_windows() = 0;
  // Starts the update on close and returns at once. Main thread.
  virtual void spawn_update_on_exit() = 0;
  // Unminimizes, shows and focuses the window "main" when there is one; returns at once. Any thread.
  virtual void raise_main_window() {}
};

// The path a window opens for its configured start page: "index.html" (of any folder) opens the folder, so
// the first document has the same address as a link to that route. "index.html" → "/", "a/index.html" →
// "/a/", "settings/" → "/settings/".
std::string start_page_path(std::string_view url);

// The inner size a window opens at and the smallest it may be resized to, in logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Fits the configured size into the room the monitor's work area leaves (the work area less the window's own
// frame): the configured size where it fits, else the room, but never below the configured minimum unless
// the room itself is smaller, when the minimum comes down to the room. A room of 0 or less (not known)
// keeps the configuration.
WindowSize fit_window_size(int width, int height, int min_width, int min_height, int room_width,
                           int room_height);

// Low while a game runs or the window is minimized, else normal.
MemoryLevel decide_memory_level(const ProcessFlags& flags);

// Decides the level from the flags as they are now and hands it to every web view.
void apply_webview_memory_target(const ProcessFlags& flags, WindowHost& host);

// A window reported its minimized state; the walk runs only when the state changed.
void on_window_minimized_state(ProcessFlags& flags, WindowHost& host, bool minimized);

enum class CloseDecision { proceed, refuse };

// A window asks to close. Refused (and the update on close started once) while install on close is on, an
// update is ready and no game runs; every other request goes ahead.
CloseDecision on_close_requested(ProcessFlags& flags, WindowHost& host);

// The listeners of "launch://started" and the first listener of "launch://exit".
void on_game_started(ProcessFlags& flags, WindowHost& host);
void on_game_exited(ProcessFlags& flags, WindowHost& host);

}  // namespace tolvar
