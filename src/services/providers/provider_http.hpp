// The request and answer handling both provider clients share: a JSON request that leaves the status to its
// client, its sending with transport failures as CommandError, the errors both word alike, and the decoding
// of a 2xx answer by a cursor reader. Safe from any thread.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::providers {

// "<status> <reason phrase>".
std::string status_text(long status);
// `base` without its trailing slashes.
std::string_view without_trailing_slash(std::string_view base);

// `method` to `url` with `headers`, any status answered; a body goes as compact JSON, its Content-Type after
// `headers`.
HttpRequest json_request(std::string method, std::string url, HttpHeaders headers, const Json* body);
// The answer of any status; a transport failure is thrown as its CommandError.
HttpResponse send_request(const HttpClient& http, const HttpRequest& request, std::stop_token stop);

// "<provider> returned an unexpected response." / "<status> <reason> from <url>".
CommandError unexpected_response(std::string_view provider, long status, const std::string& url);
// "Received unexpected data from <provider>." / "failed to parse <url>: <the reader's fault>".
CommandError unexpected_data(std::string_view provider, const std::string& url, const JsonError& error);

// A 2xx answer's body decoded whole by `read(cursor)`; the reader's fault is thrown as unexpected_data.
template <typename Read>
auto decode_answer(std::string_view provider, const std::string& url, std::string_view text, Read& read) {
  try {
    return json::read_text(text, read);
  } catch (const JsonError& e) {
    throw unexpected_data(provider, url, e);
  }
}

}  // namespace tolvar::providers
