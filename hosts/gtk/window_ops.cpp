/*
 * Carries out the window operations through GTK calls and starts move-drags from a remembered
 * pointer press. The handlers connected by track_pointer_presses() write to one last_press record,
 * shared by the tracked widgets, and window_start_dragging() uses it up, so one press starts at
 * most one drag.
 */
#include "window_ops.hpp"

namespace tolvar {

namespace {

struct LastPress {
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
  bool held = false;
} last_press;

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer) {
  // A double click also sends a GDK_2BUTTON_PRESS event; plain presses alone are recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    last_press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                  event->time, true};
  }
  // FALSE lets the event go on to the web view, so the page still gets its clicks.
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer) {
  last_press.held = false;
  return FALSE;
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized has no GdkWindow and reports no state bits, so it counts as not
  // minimized.
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

void track_pointer_presses(GtkWidget* widget) {
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_release), nullptr);
}

void window_minimize(GtkWindow* window) {
  gtk_window_iconify(window);
}

void window_unminimize(GtkWindow* window) {
  gtk_window_deiconify(window);
}

void window_toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void window_unmaximize(GtkWindow* window) {
  gtk_window_unmaximize(window);
}

bool window_is_maximized(GtkWindow* window) {
  return gtk_window_is_maximized(window);
}

bool window_is_minimized(GtkWindow* window) {
  return (state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool window_is_focused(GtkWindow* window) {
  return gtk_window_is_active(window);
}

void window_set_focus(GtkWindow* window) {
  gtk_window_present(window);
}

void window_request_close(GtkWindow* window) {
  // Goes through delete-event like the window manager's close button, so the close policy decides.
  gtk_window_close(window);
}

bool window_start_dragging(GtkWindow* window) {
  if (!last_press.held) return false;
  gtk_window_begin_move_drag(window, static_cast<gint>(last_press.button), last_press.x_root,
                             last_press.y_root, last_press.time);
  // During the move the window manager holds the pointer and the release may not reach the widget.
  // Without this reset a later call could start a drag from the old press.
  last_press.held = false;
  return true;
}

void window_bring_forward(GtkWindow* window, const std::string& activation_token) {
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  if (!activation_token.empty()) {
    // Lets the window manager see the request as the user's own, so focus-stealing prevention allows it.
    gtk_window_set_startup_id(window, activation_token.c_str());
  }
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

}  // namespace tolvar
