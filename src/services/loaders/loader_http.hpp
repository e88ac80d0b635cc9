// Request and error helpers shared by the mod-loader providers: one GET whose failure statuses the caller
// words itself, the "{status} from {where}" technical text, decode errors, and the check of version texts
// before they enter an address or a path. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/command_error.hpp"
#include "util/http_client.hpp"

namespace tolvar::loaders {

// One plain GET answered whatever its status, with the whole body. Throws the common HTTP conversion
// (error_from_http) when nothing usable arrives.
HttpResponse get_any_status(const HttpClient& client, const std::string& url);

inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// "404 Not Found from <where>", or "599 <unknown status code> from <where>".
std::string status_from(long status, std::string_view where);

// A body that is not the expected JSON counts as an HTTP decode error ("A network error occurred.").
CommandError decode_error(std::string_view description);

// True when every character is one of A-Z a-z 0-9 . _ + - (the empty text included).
bool is_plain_version_text(std::string_view text);
// Refuses a version text that would need escaping inside a path:
// "This version name can't be used." / "unsupported characters in version \"<text>\"".
void require_plain_version_text(std::string_view text);

}  // namespace tolvar::loaders
