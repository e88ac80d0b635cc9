// The one client of the Modrinth API: six requests in flight across the program, up to three attempts on
// rate limits (429) and server faults (5xx, GET only), one table of errors. A call holds its permit through
// its attempts, waits and the decoding of the answer, and returns it on every exit. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/providers/provider_http.hpp"
#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"
#include "util/sync.hpp"

namespace tolvar::providers {

// The wait between two attempts; answers false when `stop` came first. Tests replace it.
using RetrySleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

inline constexpr std::size_t kModrinthPermits = 6;
// A Retry-After longer than this is not waited for: the call ends with the rate-limit error.
inline constexpr std::chrono::seconds kLongestRetryAfter{60};

// The wait a 429 answer asks for: its first Retry-After value when that is "+"? digits within u64, else 2 s.
std::chrono::seconds retry_after_wait(const HttpResponse& response);

class ModrinthClient {
 public:
  // `origin`: the Modrinth API origin; the v2 and v3 bases are "/v2" and "/v3" below it.
  ModrinthClient(HttpClient http, std::string_view origin, RetrySleeper sleeper = {});

  const std::string& v2_base() const { return v2_base_; }
  const std::string& v3_base() const { return v3_base_; }
  Semaphore& semaphore() const { return *semaphore_; }

  // GET of v2/v3 base + path (path begins with "/" and is already encoded); the answer is decoded whole by
  // `read(cursor)`. Throws CommandError.
  template <typename Read>
  auto get_json(std::string_view path, Read&& read, std::stop_token stop = {}) const {
    return request(Method::get, v2_base_ + std::string(path), nullptr, read, stop);
  }
  template <typename Read>
  auto get_json_v3(std::string_view path, Read&& read, std::stop_token stop = {}) const {
    return request(Method::get, v3_base_ + std::string(path), nullptr, read, stop);
  }
  // POST of `body` as compact JSON to v2 base + path; only 429 is retried.
  template <typename Read>
  auto post_json(std::string_view path, const Json& body, Read&& read, std::stop_token stop = {}) const {
    return request(Method::post, v2_base_ + std::string(path), &body, read, stop);
  }

 private:
  enum class Method { get, post };

  template <typename Read>
  auto request(Method method, const std::string& url, const Json* body, Read& read,
               std::stop_token stop) const {
    Permit permit = take_permit(stop);
    return decode_answer("Modrinth", url, fetch(method, url, body, stop), read);
  }

  Permit take_permit(std::stop_token stop) const;
  // The attempt loop; the body of the 2xx answer, or the call's CommandError.
  std::string fetch(Method method, const std::string& url, const Json* body, std::stop_token stop) const;

  HttpClient http_;
  std::string v2_base_;
  std::string v3_base_;
  std::unique_ptr<Semaphore> semaphore_;
  RetrySleeper sleep_;
};

}  // namespace tolvar::providers
