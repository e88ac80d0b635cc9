/*
 * Fetches addresses for the loader providers and words what goes wrong as CommandError. Failure
 * statuses are not errors here: get_any_status hands them back, so a caller must test the status
 * before it reads the body.
 */
#include "services/loaders/loader_http.hpp"

namespace tolvar::loaders {

HttpResponse get_any_status(const HttpClient& client, const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.error_for_status = false;
  try {
    return client.send(request);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
}

std::string status_from(long status, std::string_view where) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status)) + " from " +
         std::string(where);
}

CommandError decode_error(std::string_view description) {
  CommandError error = error_from_http(
      HttpError(HttpErrorKind::other, "error decoding response body: " + std::string(description)));
  // Only the kind changes, so a body that can't be read is told apart from a failed transfer while
  // the message stays the same.
  error.kind = ErrorKind::parse;
  return error;
}

bool is_plain_version_text(std::string_view text) {
  // Every byte is tested by itself, so "1.20.1-rc1" passes and a multi-byte UTF-8 character fails
  // at its first byte.
  for (unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void require_plain_version_text(std::string_view text) {
  if (is_plain_version_text(text)) return;
  throw CommandError(ErrorKind::invalid_input, "This version name can't be used.",
                     "unsupported characters in version \"" + std::string(text) + "\"", false);
}

}  // namespace tolvar::loaders
