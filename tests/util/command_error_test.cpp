/*
 * Pins how failures from files, JSON and HTTP become a CommandError, and how that error then looks
 * to the page and in the log. The conversion tests mostly build their input by hand. The HTTP
 * tests run a real HttpClient against a local server or a closed port and pass the HttpError they
 * catch to error_from_http. Texts are compared word for word, so a changed wording has to be
 * changed here too.
 */
#include "util/command_error.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"

namespace tolvar {
namespace {

TEST(CommandError, SerializesSortedKeysAlways) {
  // Keys come out in alphabetical order, and an empty technical text is written as "" rather than
  // left out. Without a flag of its own the error is not retryable.
  EXPECT_EQ(json::dump_compact(serialize_command_error(make_command_error("Oops.", ""))),
            R"({"message":"Oops.","retryable":false,"technical":""})");
  EXPECT_EQ(json::dump_compact(serialize_command_error(CommandError("A", "b", true))),
            R"({"message":"A","retryable":true,"technical":"b"})");
  auto owned = make_command_error_owned("M", std::string("t"));
  EXPECT_EQ(owned.technical, "t");
  EXPECT_FALSE(owned.retryable);
}

// The kind stays inside the core: the page form of an error is the same whatever kind and status it has.
TEST(CommandError, KindAndStatusNeverReachThePage) {
  CommandError plain("The file could not be downloaded.", "GET x -> 404 Not Found", false);
  // The texts are copied from plain, so the two errors differ just in kind and status. If either
  // of those were serialized, the comparison below would show it.
  CommandError kinded = http_status_error(404, plain.message, plain.technical);
  EXPECT_EQ(
      json::dump_compact(serialize_command_error(kinded)),
      R"({"message":"The file could not be downloaded.","retryable":false,"technical":"GET x -> 404 Not Found"})");
  EXPECT_EQ(json::dump_compact(serialize_command_error(kinded)),
            json::dump_compact(serialize_command_error(plain)));
  EXPECT_EQ(json::dump_compact(serialize_command_error(offline_error())),
            R"({"message":"You're offline. Connect to the internet to use this feature.","retryable":false,)"
            R"("technical":"network request attempted while offline"})");
}

TEST(CommandError, EachHelperSetsItsKind) {
  const std::filesystem::filesystem_error fe("open", "/x", std::error_code(EACCES, std::system_category()));
  // A real parse of an unfinished object supplies the library's own exception. If it ever stopped
  // throwing, the fallback below would have kind other and its table row would fail.
  const auto nlohmann_error = [] {
    try {
      (void)nlohmann::json::parse("{");
    } catch (const nlohmann::json::exception& e) {
      return error_from_json(e);
    }
    return CommandError("", "");
  }();
  struct Row {
    const char* helper;
    CommandError error;
    ErrorKind kind;
  };
  // A plain CommandError has kind other unless a kind is given. The HTTP rows show the mapping
  // from HttpErrorKind: connect and other both become network, while timeout, cancelled and status
  // keep a kind of their own.
  const Row rows[] = {
      {"plain constructor", CommandError("A", "b"), ErrorKind::other},
      {"make_command_error", make_command_error("A", "b"), ErrorKind::other},
      {"make_command_error with kind", make_command_error(ErrorKind::conflict, "A", "b"),
       ErrorKind::conflict},
      {"make_command_error_owned with kind", make_command_error_owned(ErrorKind::invalid_input, "A", "b"),
       ErrorKind::invalid_input},
      {"error_from_io(filesystem_error)", error_from_io(fe), ErrorKind::file},
      {"error_from_io(error_code)", error_from_io(std::make_error_code(std::errc::io_error), "/x"),
       ErrorKind::file},
      {"error_from_json(JsonError)", error_from_json(JsonError("expected value", 1, 1)), ErrorKind::parse},
      {"error_from_json(nlohmann)", nlohmann_error, ErrorKind::parse},
      {"error_from_http(timeout)", error_from_http(HttpError(HttpErrorKind::timeout, "t")),
       ErrorKind::timeout},
      {"error_from_http(connect)", error_from_http(HttpError(HttpErrorKind::connect, "c")),
       ErrorKind::network},
      {"error_from_http(other)", error_from_http(HttpError(HttpErrorKind::other, "o")), ErrorKind::network},
      {"error_from_http(cancelled)",
       error_from_http(HttpError(HttpErrorKind::cancelled, "request cancelled")), ErrorKind::cancelled},
      {"error_from_http(status)", error_from_http(HttpError(HttpErrorKind::status, "s", 503)),
       ErrorKind::http_status},
      {"http_status_error", http_status_error(429, "A", "b", true), ErrorKind::http_status},
      {"not_found_error", not_found_error("This instance"), ErrorKind::not_found},
      {"offline_error", offline_error(), ErrorKind::offline},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.helper);
    EXPECT_EQ(row.error.kind, row.kind) << error_kind_name(row.error.kind);
    // This works in both directions: an http_status error without a number fails, and so does any
    // other kind that carries one.
    EXPECT_EQ(row.error.http_status.has_value(), row.kind == ErrorKind::http_status);
  }
  // The table checks just that a status is present; here its value is followed through the
  // conversion.
  EXPECT_EQ(error_from_http(HttpError(HttpErrorKind::status, "s", 503)).http_status, 503);
  EXPECT_TRUE(http_status_error(429, "A", "b", true).retryable);
  // A cancelled transfer keeps the words of any broken transfer.
  EXPECT_EQ(error_from_http(HttpError(HttpErrorKind::cancelled, "request cancelled")).message,
            "A network error occurred.");
}

TEST(CommandError, LogDescriptionsNameTheKindAndQuoteNoDocument) {
  // The form is kind, message, then the technical text in brackets.
  EXPECT_EQ(describe_failure(http_status_error(404, "The file could not be downloaded.", "GET x -> 404")),
            "http_status: The file could not be downloaded. (GET x -> 404)");
  // Kind other gets no prefix, and an empty technical text no brackets.
  EXPECT_EQ(describe_failure(make_command_error("Oops.", "")), "Oops.");
  EXPECT_EQ(describe_failure(std::runtime_error("plain")), "plain");
  // A reader's description can quote a value of the document; the log form never does.
  try {
    // Reading a string as a number fails, and the description of that failure quotes the string.
    json::as_u64(json::require(json::parse_strict(R"({"token": "secret-1"})"), "token"));
    FAIL() << "no error";
  } catch (const JsonError& e) {
    // This has to hold first. If the description did not contain the value, the check on the log
    // form would pass without proving anything.
    ASSERT_NE(e.description().find("secret-1"), std::string::npos);
    EXPECT_EQ(describe_failure(e).find("secret-1"), std::string::npos) << describe_failure(e);
  }
  try {
    json::parse_strict("{\"a\": 1,\n \"a\": 2}");
  } catch (const JsonError& e) {
    EXPECT_EQ(describe_failure(e), "duplicate field `a` at line 2 column 2");
  }
  try {
    json::parse_strict("{\"token\": secret-2}");
  } catch (const JsonError& e) {
    // Columns count from 1: the brace is 1, "token" with its quotes 2 to 8, the colon 9, the space
    // 10, so the bare word starts at 11.
    EXPECT_EQ(describe_failure(e), "not valid JSON at line 1 column 11");
  }
  try {
    // An int does not derive from std::exception, so there is no text to take and the fixed words
    // are used.
    throw 7;
  } catch (...) {
    EXPECT_EQ(describe_current_failure(), "unknown failure");
  }
}

TEST(CommandError, SharedForms) {
  // The caller's words open the message and also follow the 404 in the technical text.
  auto nf = not_found_error("This instance");
  EXPECT_EQ(nf.message, "This instance could not be found.");
  EXPECT_EQ(nf.technical, "404: This instance");
  auto off = offline_error();
  EXPECT_EQ(off.message, "You're offline. Connect to the internet to use this feature.");
  EXPECT_EQ(off.technical, "network request attempted while offline");
}

TEST(CommandError, FromIoAndJson) {
  // The technical text is the system's text alone; the path goes to the log.
  test::TempDir logs;
  // The log file is set for the whole process, so this test has to close it again before it ends.
  log::set_file(logs / "log.txt");
  std::filesystem::filesystem_error fe("open", "/x/y", std::error_code(ENOENT, std::system_category()));
  auto io = error_from_io(fe);
  EXPECT_EQ(io.message, "A file operation failed.");
  EXPECT_EQ(io.technical, "No such file or directory (os error 2)");
  // The numbers are Linux errno values: ENOENT is 2 and EISDIR is 21. A bare error_code has no
  // path, so the caller passes one along for the log.
  EXPECT_EQ(error_from_io(std::error_code(EISDIR, std::generic_category()), "/a/b").technical,
            "Is a directory (os error 21)");
  // Closed before reading, so that nothing is still held back in a buffer.
  log::close_file();
  const std::string logged = test::read_text(logs / "log.txt");
  EXPECT_NE(logged.find("No such file or directory (os error 2): /x/y"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Is a directory (os error 21): /a/b"), std::string::npos) << logged;

  auto positioned = error_from_json(JsonError("expected value", 3, 7));
  EXPECT_EQ(positioned.message, "Received unexpected data.");
  EXPECT_EQ(positioned.technical, "expected value at line 3 column 7");
  // Without a position the "at line" part is left out.
  EXPECT_EQ(error_from_json(JsonError("missing field `id`")).technical, "missing field `id`");
}

TEST(CommandError, FromHttpStatusTable) {
  // 418 has a known reason phrase; 509 and 599 have none and get the placeholder.
  const std::vector<std::pair<long, std::string>> rows = {
      {404, "The server returned an error (404 Not Found)."},
      {429, "The server returned an error (429 Too Many Requests)."},
      {418, "The server returned an error (418 I'm a teapot)."},
      {503, "The server returned an error (503 Service Unavailable)."},
      {599, "The server returned an error (599 <unknown status code>)."},
      {509, "The server returned an error (509 <unknown status code>)."},
  };
  test::FakeHttpServer server;
  HttpClient client;
  for (const auto& [status, message] : rows) {
    SCOPED_TRACE(status);
    // The same path is set to a new status in each round, so one server serves the whole table.
    server.serve_status("/s", static_cast<int>(status));
    try {
      client.get(server.url("/s"));
      FAIL() << "no error";
    } catch (const HttpError& e) {
      auto ce = error_from_http(e);
      EXPECT_EQ(ce.message, message);
      // Even 429 and 503 are not retryable when they come through this conversion. A caller that
      // wants a retry says so through http_status_error.
      EXPECT_FALSE(ce.retryable);
      EXPECT_EQ(ce.technical, e.text);
      EXPECT_EQ(ce.kind, ErrorKind::http_status);
      EXPECT_EQ(ce.http_status, status);
    }
  }
}

TEST(CommandError, FromHttpTransportFailures) {
  HttpClient client;
  try {
    // Nothing listens on this port, so the connection is refused locally and the test needs no
    // outside network.
    client.get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/");
    FAIL();
  } catch (const HttpError& e) {
    auto ce = error_from_http(e);
    EXPECT_EQ(ce.message, "Couldn't reach the server. Check your connection.");
    EXPECT_TRUE(ce.retryable);
    EXPECT_EQ(ce.kind, ErrorKind::network);
  }
  test::FakeHttpServer server;
  server.on("GET", "/slow", [](const httplib::Request&, httplib::Response& res) {
    // The answer takes 800 ms and the client below waits 200 ms. The gap has to stay wide, or a
    // slow machine could blur the two.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("late", "text/plain");
  });
  HttpProfile quick;
  quick.timeout = std::chrono::milliseconds(200);
  try {
    HttpClient(quick).get(server.url("/slow"));
    FAIL();
  } catch (const HttpError& e) {
    auto ce = error_from_http(e);
    EXPECT_EQ(ce.message, "The request timed out.");
    EXPECT_TRUE(ce.retryable);
    EXPECT_EQ(ce.kind, ErrorKind::timeout);
  }
  try {
    // This failure is neither a refused connection nor a timeout, so it gets the general message.
    HttpClient(quick).get("ftp://127.0.0.1/");
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(error_from_http(e).message, "A network error occurred.");
  }
}

}  // namespace
}  // namespace tolvar
