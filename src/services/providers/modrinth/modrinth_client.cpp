/*
 * Runs one Modrinth request as a loop of attempts that ends in a response body or a CommandError.
 * The header's request template calls take_permit first and fetch second, so pauses between
 * attempts still occupy a slot. A 429 is retried for GET and POST after the wait its header asks
 * for, a 5xx for GET alone after a growing pause. The stop token is passed to the permit wait, the
 * send and the pauses.
 */
#include "services/providers/modrinth/modrinth_client.hpp"

#include <cctype>
#include <limits>

#include "util/log.hpp"

namespace tolvar::providers {

namespace {

CommandError rate_limited(const std::string& url) {
  return http_status_error(429, "Modrinth is rate-limiting requests right now.", "429 from " + url, true);
}

CommandError unavailable(long status, const std::string& url) {
  return http_status_error(status, "Modrinth is temporarily unavailable.",
                           status_text(status) + " from " + url, true);
}

CommandError cancelled(const std::string& what) {
  return CommandError(ErrorKind::cancelled, "A network error occurred.", "request cancelled: " + what, true);
}

bool sleep_between_attempts(std::chrono::milliseconds wait, std::stop_token stop) {
  return sleep_for(wait, stop);
}

}  // namespace

std::chrono::seconds retry_after_wait(const HttpResponse& response) {
  constexpr std::chrono::seconds fallback{2};
  std::optional<std::string_view> value;
  for (const auto& [name, text] : response.headers) {
    // The size test must come first: std::equal takes its length from the name, so a longer name
    // would run past the literal and a mere prefix such as "retry" would match. The cast keeps
    // std::tolower defined for bytes above 127.
    if (name.size() == 11 && std::equal(name.begin(), name.end(), "retry-after", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      value = text;
      break;
    }
  }
  if (!value) return fallback;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t seconds = 0;
  for (const char c : digits) {
    // Only whole seconds are read: "7" and "+7" give 7 s, while an HTTP date fails at its first
    // letter and gives 2 s.
    if (c < '0' || c > '9') return fallback;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: seconds * 10 + d fits exactly when seconds is at most (max - d)
    // / 10. Without it a huge number could wrap round to a short wait.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fallback;
    seconds = seconds * 10 + d;
  }
  // Anything longer than the longest wait we honour is cut to just above it (it is never slept).
  if (seconds > static_cast<std::uint64_t>(kLongestRetryAfter.count())) return kLongestRetryAfter + fallback;
  return std::chrono::seconds(seconds);
}

// The semaphore lives on the heap, so its address stays the same when the client is moved into a
// provider. An empty sleeper selects the real sleep.
ModrinthClient::ModrinthClient(HttpClient http, std::string_view origin, RetrySleeper sleeper)
    : http_(std::move(http)),
      v2_base_(std::string(without_trailing_slash(origin)) + "/v2"),
      v3_base_(std::string(without_trailing_slash(origin)) + "/v3"),
      semaphore_(std::make_unique<Semaphore>(kModrinthPermits)),
      sleep_(sleeper ? std::move(sleeper) : RetrySleeper(sleep_between_attempts)) {}

// The caller must hold the returned permit until its request is done; dropping it early lets a
// seventh request start.
Permit ModrinthClient::take_permit(std::stop_token stop) const {
  std::optional<Permit> permit = acquire_request_permit(*semaphore_, stop);
  if (!permit) throw cancelled("waiting for a Modrinth request permit");
  return std::move(*permit);
}

std::string ModrinthClient::fetch(Method method, const std::string& url, const Json* body,
                                  std::stop_token stop) const {
  // One count serves both kinds of retry: a 503, then a 429, leaves a single attempt, and a
  // further 429 or 5xx throws.
  for (int attempt = 1;; ++attempt) {
    HttpResponse response =
        send_request(http_, json_request(method == Method::post ? "POST" : "GET", url, {}, body), stop);
    const long status = response.status;
    if (status == 429) {
      const std::chrono::seconds wait = retry_after_wait(response);
      // A Retry-After of 60 is slept; 90 comes back as 62 s, fails the second test and ends the
      // call at once.
      if (attempt <= 2 && wait <= kLongestRetryAfter) {
        log::debug("modrinth", "429 from " + url + ", attempt " + std::to_string(attempt) + ", waiting " +
                                   std::to_string(wait.count()) + " s");
        if (!sleep_(wait, stop)) throw cancelled(url);
        continue;
      }
      throw rate_limited(url);
    }
    if (method == Method::get && status == 404) throw not_found_error("This Modrinth resource");
    // A POST skips this branch and the 404 one, so its server faults end as an unexpected response
    // without being sent again.
    if (method == Method::get && status >= 500 && status <= 599) {
      if (attempt <= 2) {
        log::debug("modrinth", status_text(status) + " from " + url + ", attempt " + std::to_string(attempt));
        // 400 ms after the first attempt, 800 ms after the second.
        if (!sleep_(std::chrono::milliseconds(400 * attempt), stop)) throw cancelled(url);
        continue;
      }
      throw unavailable(status, url);
    }
    if (status >= 200 && status <= 299) return std::move(response.body);
    throw unexpected_response("Modrinth", status, url);
  }
}

}  // namespace tolvar::providers
