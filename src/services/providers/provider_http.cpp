/*
 * Builds JSON requests, sends them and words the failures for the provider clients. A client makes
 * its request with json_request, passes it to send_request and judges the status itself, using
 * unexpected_response for one it cannot handle.
 */
#include "services/providers/provider_http.hpp"

namespace tolvar::providers {

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

// The result points into the caller's text and must not outlive it; "x//" gives "x" and "/" gives
// an empty view.
std::string_view without_trailing_slash(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

HttpRequest json_request(std::string method, std::string url, HttpHeaders headers, const Json* body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  // An error status must come back as a normal response, so that the client can still read its
  // status and body.
  request.error_for_status = false;
  request.headers = std::move(headers);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json::dump_compact(*body);
  }
  return request;
}

HttpResponse send_request(const HttpClient& http, const HttpRequest& request, std::stop_token stop) {
  try {
    return http.send(request, stop);
  } catch (const HttpError& e) {
    // Only HttpError is translated; any other exception passes through unchanged.
    throw error_from_http(e);
  }
}

CommandError unexpected_response(std::string_view provider, long status, const std::string& url) {
  return http_status_error(status, std::string(provider) + " returned an unexpected response.",
                           status_text(status) + " from " + url);
}

CommandError unexpected_data(std::string_view provider, const std::string& url, const JsonError& error) {
  return CommandError(ErrorKind::parse, "Received unexpected data from " + std::string(provider) + ".",
                      "failed to parse " + url + ": " + error.what(), false);
}

}  // namespace tolvar::providers
