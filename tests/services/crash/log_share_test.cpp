// Log sharing: redaction, the line and byte limits, and the upload against a loopback paste service (request
// body, reply reading and every upload error).
#include <gtest/gtest.h>

#include "services/crash/log_share.hpp"
#include "support/fake_http_server.hpp"
#include "util/command_error.hpp"

namespace tolvar::crash {
namespace {

// Checks the steps of sharing a log: removing secrets, cutting the text to size and posting it.
// redact_log and limit_shared_text are plain calls from text to text. The upload tests run a real
// HTTP client against a server on this machine: reply() sets the answer, upload() sends the log,
// and failure() turns the expected exception into a value to inspect. The answer must be
// registered before the upload, except where the server is stopped on purpose.
TEST(RedactLog, TokensJwtsAndTheUserFolder) {
  const std::vector<std::string> secrets{"access-token-1", "refresh-2"};
  const std::optional<std::string> windows = "C:\\Users\\player1";
  const std::optional<std::string> linux_home = "/home/player1";
  // Each row is the text, the user folder and the expected result. The whole folder path becomes
  // "~" with either kind of slash, and case must match. Elsewhere the folder's last name is
  // replaced only between separators: "D:\Users\player1\x" gives "D:\Users\~\x", while player12
  // stays. With the folder "/a/", the path "/a/b" is left alone. A token of the eyJ kind needs
  // three parts joined by dots and must not start inside a word, so "eyJonly.two" and "keyJa.b.c"
  // remain.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
      {"a access-token-1 b refresh-2refresh-2", std::nullopt,
       "a [token removed] b [token removed][token removed]"},
      {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_-x9 end", std::nullopt, "auth [token removed] end"},
      {"not a token: eyJonly.two and keyJa.b.c", std::nullopt, "not a token: eyJonly.two and keyJa.b.c"},
      {"C:\\Users\\player1\\AppData\\x", windows, "~\\AppData\\x"},
      {"C:/Users/player1/x", windows, "~/x"},
      {"D:\\Users\\player1\\x", windows, "D:\\Users\\~\\x"},
      {"c:\\users\\player1\\x", windows, "c:\\users\\player1\\x"},
      {"/home/player1/.minecraft and /mnt/old/home/player1/x and /home/player12/y", linux_home,
       "~/.minecraft and /mnt/old~/x and /home/player12/y"},
      // Only a whole path: a folder whose name goes on is someone else's.
      {"at /home/player1: /home/player1.old/a /home/player1_b \"/home/player1\" /home/player1", linux_home,
       "at ~: /home/player1.old/a /home/player1_b \"~\" ~"},
      {"C:\\Users\\player1x\\a C:\\Users\\player1 b", windows, "C:\\Users\\player1x\\a ~ b"},
      {"/srv/home/player1/x", std::optional<std::string>("/var/lib/player1/"), "/srv/home/~/x"},
      {"/a/b access-token-1", std::optional<std::string>("/a/"), "/a/b [token removed]"},
  };
  for (const auto& [text, folder, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redact_log(text, secrets, folder), expected);
  }
}

TEST(LimitSharedText, LinesBytesAndLineEnds) {
  std::string lines;
  for (int i = 1; i <= 20001; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::string limited = limit_shared_text(lines);
  EXPECT_TRUE(limited.starts_with("line 2\n"));
  EXPECT_TRUE(limited.ends_with("\nline 20001"));
  // A carriage return is dropped only before a newline; the lone one at the end stays.
  EXPECT_EQ(limit_shared_text("a\r\nb\r\n\r\nc\r"), "a\nb\n\nc\r");
  EXPECT_EQ(limit_shared_text(""), "");

  // Over 9 MiB: the end is kept, starting on a whole character.
  const std::string big = "hea\xC3\xA9" + std::string(kSharedByteLimit - 1, 'x');
  const std::string cut = limit_shared_text(big);
  // The last kSharedByteLimit bytes would begin with \xA9, half of a character. That byte is
  // dropped, not replaced, which leaves one byte less than the limit.
  EXPECT_EQ(cut, std::string(kSharedByteLimit - 1, 'x'));
}

struct UploadTest : ::testing::Test {
  std::string upload(const std::string& text = "the log") {
    HttpClient client(HttpProfile{.user_agent = "TolvarLauncher/0.2.2"});
    return upload_log(client, server.base(), text,
                      Json::array({{{"key", "k"}, {"label", "L"}, {"value", "v"}}}));
  }
  // Other exception types pass through and fail the test. If the upload succeeds, the failure is
  // recorded and an empty error returned, so the caller's checks still run.
  CommandError failure() {
    try {
      upload();
    } catch (const CommandError& e) {
      return e;
    }
    ADD_FAILURE() << "upload succeeded";
    return CommandError("", "");
  }
  void reply(int status, std::string body) {
    // The status and body are captured by value because the handler runs after reply() has
    // returned.
    server.on("POST", "/1/log", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  test::FakeHttpServer server;
};

TEST_F(UploadTest, PostsTheBodyAndAnswersTheLink) {
  reply(200, R"({"success":true,"id":"abc","url":"https://paste.example/abc","raw":"x"})");
  EXPECT_EQ(upload("hi \"there\"\n"), "https://paste.example/abc");
  // at(0) throws when no request arrived, where [0] would be undefined behaviour.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "TolvarLauncher/0.2.2");
  // Compared as exact text, so key order, escaping and the absence of spaces all count.
  EXPECT_EQ(request.body, R"({"content":"hi \"there\"\n","metadata":[{"key":"k","label":"L","value":"v"}],)"
                          R"("source":"Tolvar Launcher"})");
}

TEST_F(UploadTest, ReplyErrors) {
  // Status 200 is not enough: the reply must also report success and hold one https link. A
  // repeated `success` field is refused rather than letting one value win.
  const std::vector<std::tuple<int, std::string, std::string>> cases{
      {500, R"({"success":false,"error":"Content too large"})",
       "HTTP 500 Internal Server Error: Content too large"},
      {200, R"({"success":true})", "HTTP 200 OK: "},
      {200, R"({"success":true,"url":null,"error":null})", "HTTP 200 OK: "},
      {200, R"({"success":true,"url":"http://paste.example/abc"})",
       "HTTP 200 OK: the paste link is not https"},
      {404, R"({"url":"https://paste.example/abc"})", "HTTP 404 Not Found: missing field `success`"},
      {200, R"({"success":true,"success":true,"url":"https://x"})", "HTTP 200 OK: duplicate field `success`"},
      {502, "<html>bad gateway</html>", "HTTP 502 Bad Gateway: "},
  };
  for (const auto& [status, body, technical] : cases) {
    SCOPED_TRACE(body);
    reply(status, body);
    const CommandError error = failure();
    EXPECT_EQ(error.message, "Couldn't upload the log. Check your internet connection.");
    // Only the start is compared, so the row ending in "HTTP 502 Bad Gateway: " leaves the wording
    // after it open.
    EXPECT_TRUE(error.technical.starts_with(technical)) << error.technical;
    EXPECT_FALSE(error.retryable);
  }
}

TEST_F(UploadTest, UnreachableService) {
  server.stop();
  const CommandError error = failure();
  EXPECT_EQ(error.message, "Couldn't upload the log. Check your internet connection.");
  // With the server stopped there is no HTTP status to report, so the test asks only that some
  // technical detail is present.
  EXPECT_FALSE(error.technical.empty());
  EXPECT_FALSE(error.retryable);
}

}  // namespace
}  // namespace tolvar::crash
