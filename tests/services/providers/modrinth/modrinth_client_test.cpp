// The Modrinth request rules against a loopback fake: attempts and waits, the error table, decoding, the
// shared permits.
#include "services/providers/modrinth/modrinth_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/http_profiles.hpp"
#include "support/command_errors.hpp"
#include "support/fake_http_server.hpp"

namespace tolvar::providers {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;

// A default Reply is a success whose body json::read_string_list accepts, so `{}` at the end of a
// script means "then it works". An unset retry_after sends no header at all, which is a different
// case from an empty value.
struct Reply {
  int status = 200;
  std::optional<std::string> retry_after;
  std::string body = R"(["ok"])";
};

// A fake that answers each request with the next scripted reply (the last one repeats), and a client whose
// waits are recorded instead of slept.
struct Scripted {
  // Members are initialized in declaration order, and the client's initializer calls fake.base(),
  // so `fake` must stay declared before `client`. The wait callback returns true at once, and the
  // client goes on to its next attempt without any real delay.
  explicit Scripted(std::vector<Reply> replies, HttpProfile profile = modrinth_http_profile())
      : client(HttpClient(profile), fake.base(), [this](std::chrono::milliseconds wait, std::stop_token) {
          std::lock_guard lock(mutex);
          waits.push_back(wait);
          return true;
        }) {
    // Runs on the fake's threads while the test thread restarts the script and reads the waits,
    // hence the lock.
    auto handler = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // With two replies, requests 1, 2 and 3 get indexes 0, 1 and 1. A script needs at least one
      // reply: for an empty one at() throws.
      const Reply& r = script.at(std::min(next++, script.size() - 1));
      res.status = r.status;
      if (r.retry_after) res.set_header("Retry-After", *r.retry_after);
      res.set_content(r.body, "application/json");
    };
    // Covers both API roots, /v2 and /v3, so get_json_v3 is served by the same script.
    for (const char* method : {"GET", "POST"}) fake.on_regex(method, "/v[23]/.*", handler);
    restart(std::move(replies));
  }
  // A new script; the request log and the recorded waits start afresh.
  void restart(std::vector<Reply> replies) {
    std::lock_guard lock(mutex);
    script = std::move(replies);
    next = 0;
    waits.clear();
    fake.clear_log();
  }
  // Returns a copy, so the caller can compare it after the lock is gone.
  std::vector<std::chrono::milliseconds> recorded_waits() {
    std::lock_guard lock(mutex);
    return waits;
  }

  FakeHttpServer fake;
  std::mutex mutex;
  std::vector<Reply> script;
  std::size_t next = 0;
  std::vector<std::chrono::milliseconds> waits;
  ModrinthClient client;
};

struct Outcome {
  std::string message;  // "" on success
  std::string technical;
  bool retryable = false;
};

// Only CommandError is turned into an Outcome; the value of the call is dropped, so a test that
// cares about it must check it inside the call.
template <typename Call>
Outcome run(Call&& call) {
  try {
    call();
    return {};
  } catch (const CommandError& e) {
    return {e.message, e.technical, e.retryable};
  }
}

TEST(ModrinthClient, AttemptsWaitsAndErrors) {
  const std::string rate = "Modrinth is rate-limiting requests right now.";
  const std::string down = "Modrinth is temporarily unavailable.";
  const std::string odd = "Modrinth returned an unexpected response.";
  // `waits` has one entry fewer than `attempts` in each case, as a wait only happens between two
  // attempts.
  struct Case {
    std::string name;
    bool post;
    std::vector<Reply> replies;
    std::vector<std::chrono::milliseconds> waits;
    std::size_t attempts;
    std::string message;
    std::string technical;  // "<url>" stands for the request URL
    bool retryable;
  };
  // Passing nullopt leaves the header out, while "" sets it to an empty value; both end in the 2s
  // default.
  auto r429 = [](std::optional<std::string> after) { return Reply{429, std::move(after), "slow down"}; };
  // A 429 waits the whole seconds of Retry-After, or 2s if that does not parse; 3600 is too long,
  // so the call fails at once but stays retryable. Server errors wait 400ms and then 800ms,
  // counted by attempt: in "429 500 500" the first 500 already waits 800ms. A POST repeats after a
  // 429 only; its 503 ends after one attempt and is not retryable.
  const std::vector<Case> cases{
      {"429 twice then 200", false, {r429("5"), r429("5"), {}}, {5s, 5s}, 3, "", "", false},
      {"429 three times",
       false,
       {r429("1"), r429("1"), r429("1")},
       {1s, 1s},
       3,
       rate,
       "429 from <url>",
       true},
      {"+7", false, {r429("+7"), {}}, {7s}, 2, "", "", false},
      {"7.5", false, {r429("7.5"), {}}, {2s}, 2, "", "", false},
      {"-1", false, {r429("-1"), {}}, {2s}, 2, "", "", false},
      {"empty", false, {r429(""), {}}, {2s}, 2, "", "", false},
      {"date", false, {r429("Wed, 21 Oct 2015 07:28:00 GMT"), {}}, {2s}, 2, "", "", false},
      {"absent", false, {r429(std::nullopt), {}}, {2s}, 2, "", "", false},
      {"0", false, {r429("0"), {}}, {0s}, 2, "", "", false},
      {"3600 is not waited for", false, {r429("3600"), {}}, {}, 1, rate, "429 from <url>", true},
      {"503 503 200", false, {{503}, {503}, {}}, {400ms, 800ms}, 3, "", "", false},
      {"503 thrice",
       false,
       {{503}, {503}, {503}},
       {400ms, 800ms},
       3,
       down,
       "503 Service Unavailable from <url>",
       true},
      {"429 500 500",
       false,
       {r429(std::nullopt), {500}, {500}},
       {2s, 800ms},
       3,
       down,
       "500 Internal Server Error from <url>",
       true},
      {"404",
       false,
       {{404}},
       {},
       1,
       "This Modrinth resource could not be found.",
       "404: This Modrinth resource",
       false},
      {"401", false, {{401}}, {}, 1, odd, "401 Unauthorized from <url>", false},
      {"302", false, {{302}}, {}, 1, odd, "302 Found from <url>", false},
      {"POST 404", true, {{404}}, {}, 1, odd, "404 Not Found from <url>", false},
      {"POST 503", true, {{503}}, {}, 1, odd, "503 Service Unavailable from <url>", false},
      {"POST 429 then 200", true, {r429("3"), {}}, {3s}, 2, "", "", false},
      {"POST 429 thrice", true, {r429("0"), r429("0"), r429("0")}, {0s, 0s}, 3, rate, "429 from <url>", true},
  };
  // One client serves all cases, so a permit lost in one of them would still be missing in the
  // next.
  Scripted s(std::vector<Reply>{Reply{}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.restart(c.replies);
    const std::string url = s.fake.base() + "/v2/thing?x=1";
    const Outcome out = run([&] {
      const auto value = c.post ? s.client.post_json("/thing?x=1", Json{{"a", 1}}, json::read_string_list)
                                : s.client.get_json("/thing?x=1", json::read_string_list);
      // Reached only when the call returns; a failing case throws first and is judged by its
      // message.
      EXPECT_EQ(value, std::vector<std::string>{"ok"});
    });
    EXPECT_EQ(out.message, c.message);
    std::string technical = c.technical;
    // 5 is the length of "<url>". Cases without the marker, such as the 404 on GET, are compared
    // as they stand.
    if (auto at = technical.find("<url>"); at != std::string::npos) technical.replace(at, 5, url);
    EXPECT_EQ(out.technical, technical);
    EXPECT_EQ(out.retryable, c.retryable);
    EXPECT_EQ(s.recorded_waits(), c.waits);
    EXPECT_EQ(s.fake.total_requests(), c.attempts);
    // The permit has to come back after success, refusal and exhausted attempts alike.
    EXPECT_EQ(s.client.semaphore().available(), kModrinthPermits);
  }
}

TEST(ModrinthClient, RequestsCarryTheAgentAndThePostBody) {
  Scripted s(std::vector<Reply>{Reply{}});
  s.client.get_json_v3("/collection/abc", json::read_string_list);
  s.client.post_json("/version_files", Json{{"hashes", {"a1", "b2"}}, {"algorithm", "sha1"}},
                     json::read_string_list);
  const auto requests = s.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The v3 call differs by its root only; the path given by the caller is appended unchanged.
  EXPECT_EQ(requests[0].target, "/v3/collection/abc");
  EXPECT_EQ(requests[0].header("User-Agent"), "TolvarLauncher/0.1 (contact: support@tolvarlauncher.com)");
  EXPECT_EQ(requests[0].header("Content-Type"), "");
  // Compared as text, so Json has to keep members in insertion order; sorted keys would put
  // algorithm before hashes.
  EXPECT_EQ(requests[1].body, R"({"hashes":["a1","b2"],"algorithm":"sha1"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST(ModrinthClient, UndecodableAnswersAreUnexpectedData) {
  Scripted s(std::vector<Reply>{Reply{}});
  // Four ways to fail with status 200: no JSON, no text, a valid list followed by more text, and
  // valid JSON of the wrong shape.
  for (const std::string body :
       {"<html><body>Maintenance</body></html>", "", R"(["ok"] trailing)", R"({"a":1})"}) {
    SCOPED_TRACE(body);
    s.restart({{200, std::nullopt, body}});
    const Outcome out = run([&] { s.client.get_json("/x", json::read_string_list); });
    EXPECT_EQ(out.message, "Received unexpected data from Modrinth.");
    EXPECT_TRUE(out.technical.starts_with("failed to parse " + s.fake.base() + "/v2/x: ")) << out.technical;
    // Each body is a single line, so the line is fixed; the column depends on the body and is left
    // open.
    EXPECT_TRUE(out.technical.find(" at line 1 column ") != std::string::npos) << out.technical;
    EXPECT_FALSE(out.retryable);
  }
}

TEST(ModrinthClient, ASilentServerTimesOutAfterOneAttempt) {
  HttpProfile quick = modrinth_http_profile();
  // Far shorter than the 1500ms the handler sleeps, so the client gives up well before the answer
  // is written.
  quick.timeout = 300ms;
  Scripted s(std::vector<Reply>{Reply{}}, quick);
  // Added on top of the pattern handlers of Scripted; the test needs this exact path to win over
  // them, or the default reply would come back at once.
  s.fake.on("GET", "/v2/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("[]", "application/json");
  });
  const Outcome out = run([&] { s.client.get_json("/slow", json::read_string_list); });
  EXPECT_EQ(out.message, "The request timed out.");
  EXPECT_TRUE(out.retryable);
  // Retryable tells the caller that it may try again; the client itself does not repeat a
  // timed-out request.
  EXPECT_EQ(s.fake.total_requests(), 1u);
}

TEST(ModrinthClient, SixInFlightAndAnAbandonedCallReturnsItsPermit) {
  FakeHttpServer fake;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.on_regex("GET", "/v2/hold/.*", [released](const httplib::Request&, httplib::Response& res) {
    // Holds every request open until the test releases them. The 20s limit lets the handlers
    // return even if the test ends early, before the release.
    released.wait_for(20s);
    res.set_content(R"(["ok"])", "application/json");
  });
  ModrinthClient client(HttpClient(modrinth_http_profile()), fake.base());

  // Index i ties together the stop source, the call and the path /v2/hold/i.
  std::vector<std::stop_source> stops(7);
  std::vector<std::future<Outcome>> calls;
  for (int i = 0; i < 7; ++i) {
    // `i` and the token are copied, as the loop moves on while the threads start. The client is
    // taken by reference, which works because `calls` is declared after it: futures of std::async
    // wait for their task when destroyed, and they are destroyed first.
    calls.push_back(std::async(std::launch::async, [&client, i, stop = stops[i].get_token()] {
      return run([&] { client.get_json("/hold/" + std::to_string(i), json::read_string_list, stop); });
    }));
  }
  // Polls for up to 500 times 10ms, about 5s, and returns silently either way, so a count check
  // has to follow.
  auto wait_for_requests = [&](std::size_t n) {
    for (int i = 0; i < 500 && fake.total_requests() < n; ++i) std::this_thread::sleep_for(10ms);
  };
  wait_for_requests(6);
  // Gives a seventh request time to show up if the limit did not hold; without the pause the count
  // of 6 would prove little.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.total_requests(), 6u);
  EXPECT_EQ(client.semaphore().available(), 0u);

  // Abandon one call in flight: its permit lets the seventh call reach the fake.
  std::size_t abandoned = 7;
  // The threads compete for permits, so which six calls are in flight is not known beforehand.
  // `/v2/hold/` has 9 characters, so substr(9) of `/v2/hold/3` is "3"; the lowest index found is
  // taken, and 7 means none was.
  for (const auto& r : fake.requests())
    abandoned = std::min<std::size_t>(abandoned, std::stoul(r.path.substr(9)));
  ASSERT_LT(abandoned, 7u);
  stops[abandoned].request_stop();
  // get() has to return while the fake still holds the request, which shows that the stop ends the
  // call and not the server's answer.
  EXPECT_EQ(calls[abandoned].get().message, "A network error occurred.");
  wait_for_requests(7);
  EXPECT_EQ(fake.total_requests(), 7u);
  // Seven and not six: the fake may still be busy with the abandoned request when the seventh
  // arrives, although the client holds six permits at most.
  EXPECT_EQ(fake.peak_concurrency() <= 7, true);

  release.set_value();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The abandoned call is left out because its future has already given up its value, which
    // get() allows once.
    if (i != abandoned) EXPECT_EQ(calls[i].get().message, "");
  }
  EXPECT_EQ(client.semaphore().available(), kModrinthPermits);
}

TEST(ModrinthClient, AnAbandonedWaitForAPermitGivesUpItsPlace) {
  FakeHttpServer fake;
  // Served with a valid answer, so a request that slipped through would succeed and show up as an
  // empty message.
  fake.serve("/v2/x", R"(["ok"])", "application/json");
  ModrinthClient client(HttpClient(modrinth_http_profile()), fake.base());
  std::vector<Permit> held;
  // The test takes all permits itself, so the call below can get no further than waiting for one.
  for (std::size_t i = 0; i < kModrinthPermits; ++i) held.push_back(client.semaphore().acquire());
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] {
    return run([&] { client.get_json("/x", json::read_string_list, stop.get_token()); });
  });
  // Gives the call time to reach the semaphore before it is stopped.
  std::this_thread::sleep_for(100ms);
  stop.request_stop();
  EXPECT_EQ(waiting.get().message, "A network error occurred.");
  EXPECT_EQ(fake.total_requests(), 0u);
  // Destroying the permits hands them back; the full count afterwards shows that the stopped
  // waiter kept none for itself.
  held.clear();
  EXPECT_EQ(client.semaphore().available(), kModrinthPermits);
}

TEST(ModrinthClient, RetryAfterReadsTheFirstValue) {
  HttpResponse response;
  // Header names match without regard to case, and the first in order wins, so 4 is used and not
  // 9.
  response.headers = {{"retry-after", "4"}, {"Retry-After", "9"}};
  EXPECT_EQ(retry_after_wait(response), 4s);
  // 2^64, one more than a u64 holds: overflow falls back to 2s like any unreadable value.
  response.headers = {{"Retry-After", "18446744073709551616"}};
  EXPECT_EQ(retry_after_wait(response), 2s);
  response.headers = {{"Retry-After", "+"}};
  EXPECT_EQ(retry_after_wait(response), 2s);
  // Digits followed by other text are refused as a whole, not read as 1.
  response.headers = {{"Retry-After", "1 2"}};
  EXPECT_EQ(retry_after_wait(response), 2s);
}

}  // namespace
}  // namespace tolvar::providers
