// The CurseForge request rules against a loopback fake: the key read for every request, its headers, the
// answer errors and the file requests.
#include "services/providers/curseforge/curseforge_provider.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/http_profiles.hpp"
#include "support/fake_http_server.hpp"

namespace tolvar::providers {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;

// One answer serves both the version list and the lookup by file id, since both return a list of
// files under data.
const char* kFiles =
    R"({"data":[{"id":123,"modId":9,"displayName":"d","fileName":"f.jar","fileLength":5,"fileDate":"2024",)"
    R"("downloadCount":3,"gameVersions":["1.20.1","Fabric"]}]})";

// A one-shot server that keeps the raw bytes of the request head it receives and answers `reply`: the fake
// server trims header values, this shows what was sent.
class RawCapture {
 public:
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns.
  explicit RawCapture(std::string reply) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only the loopback address is bound. The port is left at zero, so the system picks a free
    // one, which getsockname then reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int conn = ::accept(listener_, nullptr, nullptr);
      // Reached when the destructor shuts the listener down before a client has come.
      if (conn < 0) return;
      char buf[4096];
      // One read may return only part of the head, so bytes are collected until the blank line
      // that ends it, or until the connection closes or fails.
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, static_cast<std::size_t>(n));
      }
      (void)!::write(conn, reply.data(), reply.size());
      ::close(conn);
    });
  }
  // The shutdown wakes an accept that is still waiting; without it the join would block forever if
  // no request was made. The descriptor is closed only after the join, so the thread does not work
  // on a closed or reused one.
  ~RawCapture() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until the exchange is over, which makes it possible to read head_ without a lock. It may
  // be called only once, after a request was made: a second join on the same thread throws.
  std::string head() {
    thread_.join();
    return head_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Written by the thread alone until it has been joined.
  std::string head_;
};

// Couples a fake server with a provider whose key can be changed between requests. The provider
// gets a callback instead of a key, and the callback takes the lock since requests may read the
// key on another thread.
struct Fixture {
  explicit Fixture(HttpProfile profile = curseforge_http_profile())
      : provider(CurseForgeClient(HttpClient(profile), fake.base(), [this] {
          std::lock_guard lock(mutex);
          return key;
        })) {}
  void set_key(std::optional<std::string> k) {
    std::lock_guard lock(mutex);
    key = std::move(k);
  }
  // Returns the CommandError that the call throws; other exceptions pass through. If nothing is
  // thrown, the test is marked as failed and an empty error is returned, so that the checks after
  // it can still run.
  template <typename Call>
  CommandError error_of(Call&& call) {
    try {
      call();
    } catch (const CommandError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return CommandError("", "");
  }

  // Declared before provider, whose construction needs the server's address. The mutex and the key
  // stand above it too, so they outlive the callback that uses them.
  FakeHttpServer fake;
  std::mutex mutex;
  std::optional<std::string> key = "k";
  CurseForgeProvider provider;
};

TEST(CurseForgeClient, TheKeyIsReadForEveryRequestAndSentUnchanged) {
  Fixture f;
  f.fake.serve("/v1/mods/9/files", kFiles, "application/json");
  // No key, an empty key and one of nothing but white space all count as not configured. The last
  // one contains U+2003, so the test for blanks has to know more than ASCII.
  for (const std::optional<std::string> missing :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \t\xE2\x80\x83\n")}) {
    f.set_key(missing);
    EXPECT_FALSE(f.provider.is_configured());
    const CommandError e =
        f.error_of([&] { f.provider.list_project_versions("9", {}, {}, content::ProjectType::mod); });
    EXPECT_EQ(e.message, "Add a CurseForge API key in Settings to enable CurseForge.");
    EXPECT_EQ(e.technical, "curseforge api key not configured");
    EXPECT_FALSE(e.retryable);
  }
  EXPECT_EQ(f.fake.total_requests(), 0u);
  // Fetching several projects answers with an empty list when there is no key, where a single
  // request throws.
  EXPECT_TRUE(f.provider.get_projects(std::vector<std::string>{"1", "2"}).empty());
  EXPECT_EQ(f.fake.total_requests(), 0u);

  // Blanks around a key do not make it invalid, and they are not trimmed either, as the raw
  // capture below shows.
  f.set_key(" k ");
  EXPECT_TRUE(f.provider.is_configured());
  EXPECT_EQ(f.provider.list_project_versions("9", {}, {}, content::ProjectType::mod).size(), 1u);

  const std::string files(kFiles);
  // The length is taken from the body, and the connection is announced as closing because this
  // server takes only one.
  RawCapture raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(files.size()) + "\r\nConnection: close\r\n\r\n" + files);
  CurseForgeProvider direct(
      CurseForgeClient(HttpClient(curseforge_http_profile()), raw.base(), [] { return std::string(" k "); }));
  EXPECT_EQ(direct.list_project_versions("9", {}, {}, content::ProjectType::mod).size(), 1u);
  const std::string head = raw.head();
  // Of the two spaces after the colon, one is the usual separator and one belongs to the key; the
  // blank before the line break is the key's as well.
  const auto key_line = head.find("\r\nx-api-key:  k \r\n");
  ASSERT_NE(key_line, std::string::npos) << head;
  EXPECT_GT(head.find("\r\nAccept: application/json\r\n"), key_line) << head;
  // The CurseForge profile sends no User-Agent, not even a default one from the HTTP library.
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
}

TEST(CurseForgeClient, AKeyThatIsNoHeaderValueIsNeverSent) {
  Fixture f;
  f.fake.serve("/v1/mods/9", "{}", "application/json");
  // Line breaks, NUL and DEL may not appear in a header value; a line break would end the header
  // and begin another. The NUL case passes its length because the string would otherwise stop at
  // "k".
  for (const std::string key :
       std::vector<std::string>{"k\r\nX-Injected: 1", "k\n", std::string("k\0", 2), "k\x7F"}) {
    f.set_key(key);
    const CommandError e = f.error_of([&] { f.provider.get_project("9"); });
    EXPECT_EQ(e.message, "A network error occurred.");
    EXPECT_TRUE(e.retryable);
    // The error text must not repeat the key.
    EXPECT_EQ(e.technical.find("k\r"), std::string::npos);
  }
  EXPECT_EQ(f.fake.total_requests(), 0u);
  f.set_key("k\tk");  // a tab is a valid header character
  // The complaint about the data shows that this request did reach the server and that its "{}"
  // answer was read.
  EXPECT_EQ(f.error_of([&] { f.provider.get_project("9"); }).message,
            "Received unexpected data from CurseForge.");
}

TEST(CurseForgeClient, AnswerErrorsAfterOneRequestEach) {
  Fixture f;
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::string technical;  // "<url>" stands for the request URL
  };
  // Columns count from 1. The first body has 17 characters, so column 17 is its final brace; in
  // the second the object ends at column 70, a space follows, and column 72 is the opening
  // bracket.
  const std::vector<Case> cases{
      {403, "", "CurseForge rejected the configured API key.", "403 Forbidden from <url>"},
      {401, "", "CurseForge rejected the configured API key.", "401 Unauthorized from <url>"},
      {404, "", "This CurseForge resource could not be found.", "404: This CurseForge resource"},
      {429, "", "CurseForge returned an unexpected response.", "429 Too Many Requests from <url>"},
      {503, "", "CurseForge returned an unexpected response.", "503 Service Unavailable from <url>"},
      {200, R"({"data":{"id":1}})", "Received unexpected data from CurseForge.",
       "failed to parse <url>: missing field `name` at line 1 column 17"},
      {200, R"({"data":{"id":1,"name":"n","slug":"s","summary":"","downloadCount":0}} [])",
       "Received unexpected data from CurseForge.",
       "failed to parse <url>: trailing characters at line 1 column 72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Empties the request log so that the count of one below holds for each case by itself.
    f.fake.clear_log();
    // The case is captured by value, as the handler stays registered after its turn of the loop.
    f.fake.on_regex("GET", "/v1/mods/.*", [c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    // The slash and the question mark must be escaped, or the id would change the path and start a
    // query.
    const CommandError e = f.error_of([&] { f.provider.get_project("a/b?"); });
    EXPECT_EQ(e.message, c.message);
    std::string technical = c.technical;
    // The 404 text names no address, so there the placeholder is missing and nothing is replaced.
    if (auto at = technical.find("<url>"); at != std::string::npos) {
      technical.replace(at, 5, f.fake.base() + "/v1/mods/a%2Fb%3F");
    }
    EXPECT_EQ(e.technical, technical);
    // Neither 429 nor 503 is marked as retryable, and the single logged request shows that the
    // client does not repeat it by itself.
    EXPECT_FALSE(e.retryable);
    ASSERT_EQ(f.fake.total_requests(), 1u);
    EXPECT_EQ(f.fake.requests()[0].target, "/v1/mods/a%2Fb%3F");
  }
}

TEST(CurseForgeClient, ASlowAnswerTimesOut) {
  HttpProfile quick = curseforge_http_profile();
  // The answer takes 1500 ms, five times this limit, so the outcome does not hang on small delays.
  quick.timeout = 300ms;
  Fixture f(quick);
  f.fake.on("GET", "/v1/mods/1", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  const CommandError e = f.error_of([&] { f.provider.get_project("1"); });
  EXPECT_EQ(e.message, "The request timed out.");
  EXPECT_TRUE(e.retryable);
}

TEST(CurseForgeClient, FileByIdPostsOneParsedId) {
  Fixture f;
  f.fake.on("POST", "/v1/mods/files", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kFiles, "application/json");
  });
  // The id is parsed as a number, so the plus sign is accepted but does not show up in the body,
  // which carries 123 without quotes.
  const content::ModVersion v = f.provider.get_version("+123");
  EXPECT_EQ(v.id, "123");
  // The answer does not state a project type; a file fetched by id is taken to be a mod.
  EXPECT_EQ(v.project_type, content::ProjectType::mod);
  const auto sent = f.fake.requests().at(0);
  EXPECT_EQ(sent.body, R"({"fileIds":[123]})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("x-api-key"), "k");

  // 4294967296 is one more than a 32-bit unsigned number can hold. Signs without digits, trailing
  // letters, blanks and the empty string are refused as well.
  for (const std::string id : {"-1", "12a", "4294967296", "", "+", " 1", "1 "}) {
    const CommandError e = f.error_of([&] { f.provider.get_version(id); });
    EXPECT_EQ(e.message, "This CurseForge file could not be found.");
    EXPECT_EQ(e.technical, "invalid file id: " + id);
  }
  // Still the one request from the start: ids that do not parse are turned down before anything is
  // sent.
  EXPECT_EQ(f.fake.total_requests(), 1u);

  f.fake.on("POST", "/v1/mods/files", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  // The largest id that parses does go out. An empty list then gives the same message as a bad id,
  // but a different technical text.
  const CommandError none = f.error_of([&] { f.provider.get_version("4294967295"); });
  EXPECT_EQ(none.message, "This CurseForge file could not be found.");
  EXPECT_EQ(none.technical, "404: This CurseForge file");
}

TEST(CurseForgeClient, ProjectsAreReadOneAfterTheOtherAndFailuresLeftOut) {
  Fixture f;
  // Project 2 is given no answer, so its request fails.
  for (const char* id : {"1", "3"}) {
    f.fake.serve(
        std::string("/v1/mods/") + id,
        std::string(R"({"data":{"id":)") + id + R"(,"name":"n","slug":"s","summary":"","downloadCount":0}})",
        "application/json");
  }
  // The result keeps the order asked for and the repeated "1", which is fetched a second time:
  // four ids make four requests, and only "2" drops out.
  const auto projects = f.provider.get_projects(std::vector<std::string>{"1", "2", "3", "1"});
  std::vector<std::string> ids;
  for (const auto& p : projects) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "1"}));
  EXPECT_EQ(f.fake.total_requests(), 4u);
}

}  // namespace
}  // namespace tolvar::providers
