#include "base/http_profiles.hpp"

namespace tolvar {

using std::chrono::seconds;

HttpProfile connectivity_http_profile() {
  HttpProfile p;
  p.timeout = seconds(4);
  // The whole request is bounded at 4 s; a separate connect limit would only be longer.
  p.connect_timeout = seconds(4);
  return p;
}

HttpProfile modrinth_http_profile() {
  HttpProfile p;
  p.user_agent = std::string(kLauncherUserAgent) + " (contact: support@tolvarlauncher.com)";
  p.timeout = seconds(15);
  // One kept connection per request permit, so requests reuse connections instead of a handshake each.
  p.connection_cache = 6;
  return p;
}

HttpProfile curseforge_http_profile() {
  HttpProfile p;
  p.timeout = seconds(15);
  return p;
}

HttpProfile metadata_http_profile() {
  HttpProfile p;
  p.user_agent = kLauncherUserAgent;
  p.timeout = seconds(10);
  p.ipv4_only = true;
  return p;
}

HttpProfile paste_http_profile() {
  HttpProfile p;
  p.user_agent = "TolvarLauncher/0.2.2";
  p.timeout = seconds(30);
  return p;
}

HttpProfile loader_http_profile() {
  HttpProfile p;
  p.user_agent = kLauncherUserAgent;
  p.timeout = seconds(10);
  return p;
}

}  // namespace tolvar
