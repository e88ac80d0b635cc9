// What the window tests share: running the GTK main loop until a condition holds, running a script in a web
// view for its JSON result, and saving what a web view shows. Main thread only.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "util/json.hpp"

namespace tolvar::test {

// Runs the main loop until `done` or `seconds` pass; answers `done()`.
inline bool pump_until(const std::function<bool()>& done, double seconds = 20) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (!done() && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// Runs `body` as an async function in the page and answers its JSON result (the engine does not keep the
// order of object keys, so results compare as plain JSON). Throws when the script fails or does not finish.
inline nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string json;
    std::string error;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          gchar* text = jsc_value_to_json(value, 0);
          r->json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          r->error = error ? error->message : "failed";
          g_clear_error(&error);
        }
        r->done = true;
      },
      &result);
  if (!pump_until([&] { return result.done; })) throw std::runtime_error("script did not finish: " + body);
  if (!result.error.empty()) throw std::runtime_error("script failed: " + result.error + " in " + body);
  return nlohmann::json::parse(result.json);
}

// Saves the visible part of `view` as a PNG at `path` (making its folder); false when no picture came.
inline bool save_snapshot(WebKitWebView* view, const std::filesystem::path& path) {
  struct Result {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } result;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        r->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        r->done = true;
      },
      &result);
  if (!pump_until([&] { return result.done; }, 30) || !result.surface) return false;
  std::filesystem::create_directories(path.parent_path());
  const bool ok = cairo_surface_write_to_png(result.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(result.surface);
  return ok;
}

}  // namespace tolvar::test
