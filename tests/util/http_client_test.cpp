/*
 * Runs the HTTP client against local fake servers and checks both what the caller gets and what
 * the servers saw. The tests cover redirects, which URLs may be requested, cancellation,
 * inactivity limits, status errors and the offline switch. Rules about a request apply again at
 * each redirect hop, so several tests start from a permitted address and put the interesting case
 * in the redirect target. Timing tests choose delays far enough apart that the outcome shows which
 * limit took effect.
 */
#include "util/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "support/fake_http_server.hpp"
#include "util/command_error.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

TEST(HttpClient, FollowsRedirectsAndSendsUserAgent) {
  test::FakeHttpServer server;
  server.on("GET", "/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
  server.serve("/b", "final", "text/plain");
  HttpProfile profile;
  profile.user_agent = "TolvarLauncher/0.1";
  HttpClient client(profile);
  auto res = client.get(server.url("/a"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "final");
  EXPECT_EQ(res.url, server.url("/b"));
  auto reqs = server.requests();
  // The log holds /a and then /b, so index 1 is the redirected request, and it must carry the user
  // agent as well.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("User-Agent"), "TolvarLauncher/0.1");
  // No user agent configured: none sent.
  server.clear_log();
  HttpClient().get(server.url("/b"));
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "");
}

TEST(HttpClient, RedirectLoopStopsAtTen) {
  test::FakeHttpServer server;
  server.on("GET", "/loop",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  EXPECT_THROW(HttpClient().get(server.url("/loop")), HttpError);
  // Eleven is the first request plus ten followed redirects; the next redirect raises the error
  // without another request.
  EXPECT_EQ(server.count("/loop"), 11u);
}

// Plain HTTP is accepted only for loopback, given as a name, an IPv4 address or a bracketed IPv6
// address. Other schemes are refused even on loopback, as the ftp case shows.
TEST(HttpClient, RefusesPlainHttpOffLoopbackAndOtherSchemes) {
  EXPECT_TRUE(url_allowed("https://example.org/x"));
  EXPECT_TRUE(url_allowed("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(url_allowed("http://localhost/x"));
  EXPECT_TRUE(url_allowed("http://[::1]:80/"));
  EXPECT_FALSE(url_allowed("http://example.org/x"));
  EXPECT_FALSE(url_allowed("file:///etc/passwd"));
  EXPECT_FALSE(url_allowed("ftp://127.0.0.1/"));
  test::FakeHttpServer server;
  server.on("GET", "/off",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://example.org/"); });
  try {
    // The first address is on loopback and allowed, so the error can only come from checking the
    // redirect target.
    HttpClient().get(server.url("/off"));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpErrorKind::other);
  }
}

TEST(HttpClient, AuthorizationNeverFollowsARedirectToAnotherOrigin) {
  test::FakeHttpServer home;
  // Both servers offer /target, so the two redirects differ only in whether they leave the first
  // origin.
  test::FakeHttpServer elsewhere;
  home.on("GET", "/same",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
  home.on("GET", "/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/target"));
  });
  home.serve("/target", "ok");
  elsewhere.serve("/target", "ok");
  HttpRequest request;
  request.headers = {{"Authorization", "Bearer secret"}, {"X-Other", "kept"}};
  request.url = home.url("/same");
  HttpClient().send(request);
  // The last logged request is the hop to /target, which shows that the header is kept within one
  // origin.
  EXPECT_EQ(home.requests().back().header("Authorization"), "Bearer secret");
  request.url = home.url("/away");
  HttpClient().send(request);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), "");
  // Only the credential is dropped on the way to another origin; unrelated headers still travel
  // along.
  EXPECT_EQ(elsewhere.requests()[0].header("X-Other"), "kept");
}

TEST(HttpClient, PlainHttpEverywhereStillRefusesOtherSchemesOnRedirects) {
  test::FakeHttpServer server;
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/skin.png"}) {
    server.on("GET", "/hop",
              [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    HttpProfile profile;
    // This lifts the HTTPS requirement for hosts off loopback, but it must not open the door to
    // file or ftp targets.
    profile.allow_plain_http = true;
    try {
      HttpClient(profile).get(server.url("/hop"));
      ADD_FAILURE() << target;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind, HttpErrorKind::other) << target;
    }
  }
}

TEST(HttpClient, CancelEndsStalledRequestPromptly) {
  test::FakeHttpServer server;
  server.on("GET", "/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content("late", "text/plain");
  });
  std::stop_source stop;
  // The stop comes after 100 ms, while the server stays silent for 3 s. Ending within 1 s
  // therefore shows that the waiting client noticed the stop and did not sit out the reply.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  try {
    HttpClient().get(server.url("/stall"), stop.get_token());
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpErrorKind::cancelled);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  canceller.join();
}

TEST(HttpClient, InactivityLimitIgnoresPausedTime) {
  test::FakeHttpServer server;
  server.on("GET", "/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [n = 0](size_t, httplib::DataSink& sink) mutable {
                                       if (n++ == 3) {
                                         sink.done();
                                         return true;
                                       }
                                       std::this_thread::sleep_for(100ms);
                                       return sink.write("abc", 3);
                                     });
  });
  HttpProfile profile;
  // The limit sits between the 100 ms gaps, which must pass, and the 700 ms pause, which would
  // exceed it if paused time were counted.
  profile.read_timeout = 300ms;
  std::string body;
  std::atomic<bool> paused{false};
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    body.append(chunk);
    // Only the first three bytes match this size, so the stream pauses once and a separate thread
    // lifts the pause later.
    if (body.size() == 3) {
      paused = true;
      std::thread([&] {
        std::this_thread::sleep_for(700ms);
        paused = false;
      }).detach();
    }
    return true;
  };
  handlers.is_paused = [&] { return paused.load(); };
  auto res = HttpClient(profile).stream({.url = server.url("/drip")}, handlers);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(body, "abcabcabc");

  // The counterpart without a pause: 1500 ms of silence against a limit of 300 ms must end as a
  // timeout.
  server.on("GET", "/silent", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("x", "text/plain");
  });
  try {
    HttpClient(profile).get(server.url("/silent"));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpErrorKind::timeout);
  }
}

TEST(HttpClient, StatusErrorsOnlyWhenAsked) {
  test::FakeHttpServer server;
  server.serve_status("/gone", 404, "nope");
  HttpRequest req;
  req.url = server.url("/gone");
  // With this off, a 404 comes back as an ordinary response with its body; get() leaves it on and
  // throws an error carrying the status.
  req.error_for_status = false;
  auto res = HttpClient().send(req);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "nope");
  try {
    HttpClient().get(server.url("/gone"));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpErrorKind::status);
    EXPECT_EQ(e.status, 404);
  }
}

// While a switch refuses, neither a client nor a multi sends anything, a redirect hop included; the most
// recently installed switch decides, and once it is gone the one before it does again.
TEST(HttpClient, OfflineSwitchRefusesEveryRequest) {
  test::FakeHttpServer server;
  server.on("GET", "/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
  server.serve("/b", "final", "text/plain");
  // Turns a request into a comparable value: empty when it succeeded, otherwise the kind of error.
  const auto offline_kind = [&](const std::string& path) -> std::optional<HttpErrorKind> {
    try {
      HttpClient().get(server.url(path));
      return std::nullopt;
    } catch (const HttpError& e) {
      return e.kind;
    }
  };
  // Atomic because a server handler changes it below while the client's check reads it.
  std::atomic<bool> refusing = true;
  {
    // The check reads the variable on each call, so changing refusing later takes effect without
    // installing a new switch.
    const OfflineSwitch outer([&] { return refusing.load(); });
    EXPECT_TRUE(requests_refused());
    EXPECT_EQ(offline_kind("/b"), HttpErrorKind::offline);
    EXPECT_EQ(error_from_http(HttpError(HttpErrorKind::offline, "x")).kind, ErrorKind::offline);

    HttpMulti multi(HttpProfile{});
    std::optional<HttpErrorKind> multi_error;
    // A null error pointer means success. Both success and "not called yet" leave multi_error
    // empty, so only a real error fills it.
    multi.start(HttpRequest{.url = server.url("/b")}, {}, [&](HttpResponse&, const HttpError* e) {
      multi_error = e ? std::optional(e->kind) : std::nullopt;
    });
    // At most 50 polls of up to 20 ms each, about one second, so a transfer that never finishes
    // fails the test instead of hanging it.
    for (int i = 0; i < 50 && !multi_error && multi.running() > 0; ++i) multi.poll(20ms);
    EXPECT_EQ(multi_error, HttpErrorKind::offline);
    EXPECT_EQ(server.total_requests(), 0u);

    {
      // The newer switch permits requests although the outer one still refuses, and leaving this
      // scope hands the decision back.
      const OfflineSwitch inner([] { return false; });
      EXPECT_EQ(offline_kind("/b"), std::nullopt);
    }
    EXPECT_EQ(offline_kind("/b"), HttpErrorKind::offline);
    // The check is asked at every hop: a redirect after the switch closed is not followed.
    refusing = false;
    server.clear_log();
    // The handler closes the switch while it answers /a. The first check has already passed by
    // then, so only a second check before the hop can keep /b from being requested.
    server.on("GET", "/a", [&](const httplib::Request&, httplib::Response& res) {
      refusing = true;
      res.set_redirect("/b");
    });
    EXPECT_EQ(offline_kind("/a"), HttpErrorKind::offline);
    EXPECT_EQ(server.count("/a"), 1u);
    EXPECT_EQ(server.count("/b"), 0u);
  }
  // The variable still says to refuse, but the switch that asked it is gone, so requests go out
  // again.
  EXPECT_FALSE(requests_refused());
  EXPECT_EQ(offline_kind("/b"), std::nullopt);
}

TEST(HttpClient, UrlHelpers) {
  // The slash is escaped too, and the ü becomes its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(url_encode("a b/ü"), "a%20b%2F%C3%BC");
  // Exactly one slash ends up between the two parts, whether both sides bring one or neither does.
  EXPECT_EQ(url_join("http://h/", "/v2/x"), "http://h/v2/x");
  EXPECT_EQ(url_join("http://h", "v2"), "http://h/v2");
}

}  // namespace
}  // namespace tolvar
