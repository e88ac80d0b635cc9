/*
 * Launches the default handler for an address through GIO, and recognises web addresses by their
 * scheme alone.
 */
#include "system_open.hpp"

#include <gio/gio.h>

#include "app/deep_links.hpp"

namespace tolvar {

std::string open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no handler for " + uri;
  g_clear_error(&error);
  return text;
}

// An address in which link_scheme finds no scheme is not a web address.
bool is_web_address(std::string_view uri) {
  const auto scheme = link_scheme(uri);
  return scheme && (*scheme == "http" || *scheme == "https");
}

}  // namespace tolvar
