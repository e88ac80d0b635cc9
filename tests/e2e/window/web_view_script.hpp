// What the window tests share: running the GTK main loop until a condition holds, and running a script in a
// web view for its JSON result. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace tolvar::test
