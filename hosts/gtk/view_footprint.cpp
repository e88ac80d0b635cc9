/*
 * Works out once whether the views have to draw without a GPU, and keeps windows and web views
 * cheap and dark from the start. renders_without_gpu weighs the environment, the render nodes and
 * the X server, and apply_lean_view_settings uses its answer to switch acceleration off and to
 * tell the page. The remaining functions set colours before the page paints and limit the web
 * context's caches.
 */
#include "view_footprint.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/log.hpp"

namespace tolvar {

namespace {

// "renderD128" counts and "card0" does not. With the error code passed in, a missing /dev/dri
// gives an empty loop and so false, not an exception.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Either DRI extension will do. The three numbers are required by the call, but only its result
// matters.
bool x_server_renders_directly(GdkDisplay* display) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(x, "DRI3", &opcode, &event, &error) ||
         XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

bool decide_software() {
  // Only the first character is looked at: "1" and "true" force software drawing, while "0" and an
  // empty value do not.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && *forced != '0')
    return true;
  if (!has_render_node()) return true;
  GdkDisplay* display = gdk_display_get_default();
  // Only an X11 display can be asked this way; with any other display, or none, the render node
  // found above settles it.
  if (display && GDK_IS_X11_DISPLAY(display)) return !x_server_renders_directly(display);
  return false;
}

}  // namespace

// The first call fixes the answer for the whole run, so it belongs after the display is open:
// before that, the X server check is skipped.
bool renders_without_gpu() {
  static const bool software = [] {
    const bool s = decide_software();
    log::info("gtk", s ? "rendering without GPU acceleration" : "rendering with GPU acceleration");
    return s;
  }();
  return software;
}

void prefer_dark_controls() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

void paint_first_frame(GtkWindow* window, WebKitWebView* view, std::string_view color) {
  GdkRGBA rgba{};
  // A colour GDK cannot parse changes nothing, and its text does not reach the style sheet built
  // below.
  if (!gdk_rgba_parse(&rgba, std::string(color).c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  // Without a compositor the frame's resize edge is drawn solid (light in the default GTK theme).
  const std::string c(color);
  const std::string rule = "window, window.background { background-color: " + c +
                           "; }\nwindow.solid-csd { box-shadow: inset 0 0 0 4px " + c +
                           "; }\n"
                           "decoration { border-color: " +
                           c + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  // Added to this window's own style context, so other windows keep their theme.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void apply_lean_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!renders_without_gpu()) return;
  // Software GL composites every animation frame on the processor; without it a still page costs nothing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Injected at document start, so the flag is set before the page's own scripts look for it. It
  // applies to pages loaded after this call.
  WebKitUserScript* flag = webkit_user_script_new(
      "window.__TOLVAR_RENDERING__=\"software\";", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, flag);
  webkit_user_script_unref(flag);
}

// Both levels get the document viewer cache model; only the low level also empties the memory
// cache. A null context is left alone.
void apply_context_memory_level(WebKitWebContext* context, MemoryLevel level) {
  if (!context) return;
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Read back so that the log shows the model in effect, not the one asked for.
  const bool smallest = webkit_web_context_get_cache_model(context) == WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
  const std::string model = smallest ? "document viewer" : "other";
  if (level == MemoryLevel::normal) {
    log::info("gtk", "web view memory level normal (cache model " + model + ")");
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  // The clearing is asynchronous: its result is logged from the callback, normally after the line
  // at the end of this function.
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          log::info("gtk", "web view memory level low: memory cache released");
        } else {
          log::warn("gtk", std::string("web view memory cache not released: ") +
                               (error ? error->message : "unknown error"));
          if (error) g_error_free(error);
        }
      },
      nullptr);
  log::info("gtk", "web view memory level low (cache model " + model + ")");
}

}  // namespace tolvar
