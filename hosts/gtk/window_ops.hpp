// Window operations the pages drive from their own title bar (the window has no system frame), and the record
// of the last pointer press that a move-drag starts from. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tolvar {

// Remembers the presses on `widget` so start_dragging() can hand the window manager the press that began it.
void track_pointer_presses(GtkWidget* widget);

void window_minimize(GtkWindow* window);
void window_unminimize(GtkWindow* window);
void window_toggle_maximize(GtkWindow* window);
void window_unmaximize(GtkWindow* window);
bool window_is_maximized(GtkWindow* window);
bool window_is_minimized(GtkWindow* window);
bool window_is_focused(GtkWindow* window);
void window_set_focus(GtkWindow* window);
// Asks the window to close as the user would (the close request goes through the close policy).
void window_request_close(GtkWindow* window);
// Starts moving the window with the pointer; false when no press is under way.
bool window_start_dragging(GtkWindow* window);
// Leaves the minimized state, shows the window and gives it the keyboard focus; `activation_token` is the
// desktop's token of the request (empty when there is none).
void window_bring_forward(GtkWindow* window, const std::string& activation_token = {});

}  // namespace tolvar
