/*
 * Exercises the devhost server inside the test process: access checks, command calls, event
 * streams, size and nesting limits, stopping, and the masking of game output. Fixture tests post
 * commands to a server loop on a second thread, and the events that a command emits come back on a
 * separate streaming request. A stream must be connected before the command runs, and its reader
 * thread must be joined before the collected text is examined. Two further tests use the event
 * text and the broadcaster directly, without a server.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "devhost_server.hpp"
#include "services/launch/game_session.hpp"
#include "support/sandbox.hpp"
#include "util/thread_pool.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

struct DevhostFixture : ::testing::Test {
  CommandTable table;
  AppState state;
  EventBroadcaster events;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<DevhostServer> server;
  std::thread thread;
  int port = 0;

  void SetUp() override {
    // The shared test command: it emits two events with different names, in a fixed order, and
    // returns its argument, so one call can prove both the answer and the stream.
    table.add("emit_twice", [this](CommandContext&, const Args& args) {
      auto text = args.required<std::string>("text");
      events.emit("test://one", Json{{"text", text}});
      events.emit("test://two", Json{{"n", 2}});
      return Json(text);
    });
    dispatcher = std::make_unique<Dispatcher>(table, &state, ThreadPool::shared());
    server = std::make_unique<DevhostServer>(*dispatcher, events, "secrettoken");
    port = server->bind(0);
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->run(); });
    httplib::Client probe("127.0.0.1", port);
    // Whatever status comes back ends the wait, since the result is tested for an answer and not
    // for success.
    for (int i = 0; i < 100 && !probe.Get("/x"); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    // run() holds the thread until stop() is called, so joining first would wait forever.
    server->stop();
    thread.join();
  }

  // Opens a new connection per call and adds no token by itself, so a test decides exactly which
  // access headers are sent. Without an answer the result is empty and must not be dereferenced.
  httplib::Result invoke(const std::string& body, httplib::Headers headers) {
    httplib::Client c("127.0.0.1", port);
    return c.Post("/__tolvar/invoke", headers, body, "application/json");
  }
};

TEST_F(DevhostFixture, TokenHostAndOriginAreChecked) {
  const std::string body = R"({"cmd":"emit_twice","args":{"text":"hi"}})";
  auto ok = invoke(body, {{"X-Tolvar-Token", "secrettoken"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"ok":true,"value":"hi"})");

  EXPECT_EQ(invoke(body, {})->status, 403);
  // The wrong token has the right length and differs in its last letter alone, so a check of the
  // length or of a prefix would let it through.
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettokez"}})->status, 403);
  // From here on the token is right and the call is still refused, because of a foreign Origin,
  // the literal `null` that browsers send for opaque origins, or a Host that names another
  // machine.
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettoken"}, {"Origin", "http://evil.example"}})->status,
            403);
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettoken"}, {"Origin", "null"}})->status, 403);
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettoken"}, {"Host", "attacker.example:80"}})->status, 403);
  auto same_origin = invoke(
      body, {{"X-Tolvar-Token", "secrettoken"}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(same_origin->status, 200);

  httplib::Client c("127.0.0.1", port);
  // The event stream takes its token from the query, as a browser's EventSource cannot set request
  // headers.
  EXPECT_EQ(c.Get("/__tolvar/events?token=wrong")->status, 403);
}

TEST_F(DevhostFixture, UnknownCommandAndArgumentRejection) {
  auto unknown = invoke(R"({"cmd":"get_setting","args":{}})", {{"X-Tolvar-Token", "secrettoken"}});
  EXPECT_EQ(unknown->body, R"({"ok":false,"error":"Command get_setting not found"})");
  // Leaving out `args` altogether is reported like an empty object: the first required key is
  // named as missing.
  auto missing = invoke(R"({"cmd":"emit_twice"})", {{"X-Tolvar-Token", "secrettoken"}});
  EXPECT_EQ(
      missing->body,
      R"({"ok":false,"error":"invalid args `text` for command `emit_twice`: command emit_twice missing required key text"})");
}

TEST_F(DevhostFixture, StreamsEventsInOrder) {
  std::string received;
  std::atomic<bool> connected{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    // Returning false from the receiver ends the request, which is how the reader thread finishes
    // once the second event has arrived.
    c.Get("/__tolvar/events?token=secrettoken", [&](const char* data, size_t len) {
      received.append(data, len);
      connected = true;
      return received.find("event: test://two") == std::string::npos;
    });
  });
  // The first bytes show that the stream is open. The command must wait for them, or its events
  // could be emitted before anyone is subscribed.
  for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(connected);
  invoke(R"({"cmd":"emit_twice","args":{"text":"x"}})", {{"X-Tolvar-Token", "secrettoken"}});
  reader.join();
  auto one = received.find("event: test://one\ndata: {\"text\":\"x\"}\n\n");
  auto two = received.find("event: test://two\ndata: {\"n\":2}\n\n");
  ASSERT_NE(one, std::string::npos) << received;
  ASSERT_NE(two, std::string::npos) << received;
  EXPECT_LT(one, two);
}

// Batched streams send each run of same-named events as one message of their payloads, order kept.
// A stop may come at any moment after the bind, also before the loop listens (a signal right after start-up):
// the loop still ends.
TEST(DevhostServerStop, EndsTheLoopWhenItComesBeforeOrAsItStarts) {
  AppState state;
  CommandTable table;
  EventBroadcaster events;
  Dispatcher dispatcher(table, &state, ThreadPool::shared());
  {
    DevhostServer server(dispatcher, events, "t");
    ASSERT_GT(server.bind(0), 0);
    // Stop and run follow each other on one thread here, so a stop that was forgotten would leave
    // run() looping and the test hanging.
    server.stop();
    server.run();
  }
  // Here the two calls race. Repeating the race 50 times gives the stop a chance to land at
  // different points of the start-up.
  for (int round = 0; round < 50; ++round) {
    DevhostServer server(dispatcher, events, "t");
    ASSERT_GT(server.bind(0), 0);
    auto loop = std::async(std::launch::async, [&] { server.run(); });
    server.stop();
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready) << "round " << round;
  }
}

// The input has the runs log, log, exit, log. Batching joins the first two into one array but
// keeps the last log apart, because merging across the exit would change the order.
TEST(EventStreamText, PlainOrBatchedRuns) {
  const std::deque<EventFrame> frames = {{"launch://log", R"({"line":"a"})"},
                                         {"launch://log", R"({"line":"b"})"},
                                         {"launch://exit", R"({"code":0})"},
                                         {"launch://log", R"({"line":"c"})"}};
  EXPECT_EQ(sse_text(frames, false),
            "event: launch://log\ndata: {\"line\":\"a\"}\n\nevent: launch://log\ndata: {\"line\":\"b\"}\n\n"
            "event: launch://exit\ndata: {\"code\":0}\n\nevent: launch://log\ndata: {\"line\":\"c\"}\n\n");
  EXPECT_EQ(
      sse_text(frames, true),
      "event: launch://log\ndata: [{\"line\":\"a\"},{\"line\":\"b\"}]\n\n"
      "event: launch://exit\ndata: [{\"code\":0}]\n\nevent: launch://log\ndata: [{\"line\":\"c\"}]\n\n");
  EXPECT_EQ(sse_text({}, true), "");
}

// A stream that never takes keeps the newest game lines within its bound and every other event; the others
// still get everything.
TEST(EventBroadcasterBacklog, AStreamThatNeverTakesDropsOnlyItsOldestGameLines) {
  EventBroadcaster events;
  auto stalled = events.subscribe();
  auto reader = events.subscribe();
  // 2000 lines of a little over 16 KiB make roughly 31 MiB, far more than a stalled stream may
  // hold. The number stands in front of the padding so that a line can be recognised later.
  const std::string line(16 * 1024, 'x');
  std::size_t read = 0;
  events.emit("launch://started", Json{{"instance_id", "a"}});
  for (int i = 0; i < 2000; ++i) {
    events.emit("launch://log", Json{{"line", std::to_string(i) + line}});
    // The reader empties its queue every 100 lines, so it stays small while the stalled queue
    // overflows.
    if (i % 100 == 0) read += events.take(reader, 0).size();
  }
  events.emit("launch://exit", Json{{"instance_id", "a"}});
  read += events.take(reader, 0).size();
  // 2000 log lines plus the started and exit events.
  EXPECT_EQ(read, 2002u);
  EXPECT_LE(stalled->frames.bytes(), kEventBacklogBytes);
  const auto frames = events.take(stalled, 0);
  EXPECT_EQ(frames.front().name, "launch://started");
  EXPECT_EQ(frames.back().name, "launch://exit");
  // The frame before the exit is the last line emitted, number 1999, which shows that the old
  // lines went and the new ones stayed.
  EXPECT_NE(frames[frames.size() - 2].data.find("1999x"), std::string::npos);
  EXPECT_LT(frames.size(), 1000u);
  events.unsubscribe(stalled);
  events.unsubscribe(reader);
}

TEST_F(DevhostFixture, BatchedStreamCarriesPayloadArraysInOrder) {
  std::string received;
  std::atomic<bool> connected{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    c.Get("/__tolvar/events?token=secrettoken&batch=1", [&](const char* data, size_t len) {
      received.append(data, len);
      connected = true;
      const auto y = received.find("\"y\"");
      return y == std::string::npos || received.find("test://two", y) == std::string::npos;
    });
  });
  for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(connected);
  invoke(R"({"cmd":"emit_twice","args":{"text":"x"}})", {{"X-Tolvar-Token", "secrettoken"}});
  invoke(R"({"cmd":"emit_twice","args":{"text":"y"}})", {{"X-Tolvar-Token", "secrettoken"}});
  reader.join();
  // Lines that start with a colon are comments in an event stream. A ping depends on timing, so
  // they are cut out before the exact comparison. What remains alternates between two names, so no
  // neighbours can merge and the text is the same however the events were grouped.
  for (const std::string comment : {": connected\n\n", ": ping\n\n"})
    for (auto at = received.find(comment); at != std::string::npos; at = received.find(comment))
      received.erase(at, comment.size());
  EXPECT_EQ(received,
            "event: test://one\ndata: [{\"text\":\"x\"}]\n\nevent: test://two\ndata: [{\"n\":2}]\n\n"
            "event: test://one\ndata: [{\"text\":\"y\"}]\n\nevent: test://two\ndata: [{\"n\":2}]\n\n");
}

// A raw connection for requests whose body is never (or only partly) sent.
struct RawConnection {
  int fd = -1;
  explicit RawConnection(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The receive timeout makes recv fail after 5 seconds, so a server that stays silent cannot
    // hang the test.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawConnection() { ::close(fd); }
  bool send_all(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the server into a false result instead of a SIGPIPE that would end the test
      // process.
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The status line of the answer (empty when none comes within 5 s).
  std::string status_line() {
    // Reads byte by byte up to the carriage return. A timeout, a closed connection or 200
    // characters also end it, and then what has come so far is returned.
    std::string got;
    char c = 0;
    while (got.size() < 200 && ::recv(fd, &c, 1, 0) == 1 && c != '\r') got.push_back(c);
    return got;
  }
};

// Resident memory of this process in KiB, from Linux's /proc. stol skips the blanks and stops
// before the unit, so `VmRSS:  20480 kB` gives 20480; -1 means the line was not found.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Refusals come from the headers alone: the body of a refused or oversized call is never buffered.
TEST_F(DevhostFixture, HeadersDecideBeforeTheBodyIsRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  {
    // The server runs in this same process, so a body it buffered would show up in this figure.
    const long before = resident_kib();
    RawConnection c(port);
    ASSERT_TRUE(
        c.send_all("POST /__tolvar/invoke HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n"));
    EXPECT_EQ(c.status_line(), "HTTP/1.1 403 Forbidden");
    // Whatever still arrives is not kept.
    const std::string chunk(1 << 20, '[');
    // Offers up to 64 MiB and stops early if the server closes. Keeping it all would break the 32
    // MiB allowance below.
    for (int i = 0; i < 64 && c.send_all(chunk); ++i) {
    }
    EXPECT_LT(resident_kib() - before, 32 * 1024);
  }
  {
    // With a valid token the announced length decides: 16777217 is 16 MiB plus one byte, and it is
    // refused before any body is sent.
    RawConnection c(port);
    ASSERT_TRUE(c.send_all("POST /__tolvar/invoke HTTP/1.1\r\n" + host +
                           "X-Tolvar-Token: secrettoken\r\nContent-Length: 16777217\r\n\r\n"));
    EXPECT_EQ(c.status_line(), "HTTP/1.1 413 Payload Too Large");
  }
  // A chunked body has no length up front: it is cut off at the limit.
  httplib::Client client("127.0.0.1", port);
  auto chunked = client.Post(
      "/__tolvar/invoke", {{"X-Tolvar-Token", "secrettoken"}},
      [sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
        const std::string chunk(1 << 20, ' ');
        // Offers 17 chunks of 1 MiB, one more than the 16 MiB limit, before it reports the end of
        // the body.
        if (sent >= (17u << 20)) {
          sink.done();
          return true;
        }
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      },
      "application/json");
  // The client may see the connection end before it reads the answer.
  if (chunked) {
    EXPECT_EQ(chunked->status, 413);
  }
  // The server still answers.
  EXPECT_EQ(
      invoke(R"({"cmd":"emit_twice","args":{"text":"x"}})", {{"X-Tolvar-Token", "secrettoken"}})->status,
      200);
}

TEST_F(DevhostFixture, DeepNestingIsRefusedWithoutHarm) {
  auto deep =
      invoke(std::string(100'000, '[') + std::string(100'000, ']'), {{"X-Tolvar-Token", "secrettoken"}});
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);
  // 512 levels are allowed, so the bracket in column 513 is the one that fails, long before the
  // 100,000th.
  EXPECT_EQ(deep->body, "bad request: nesting deeper than 512 levels at line 1 column 513");
  // The same limit holds for nesting inside a command's arguments. These brackets are left
  // unclosed, as parsing stops before their end.
  auto args = invoke(R"({"cmd":"emit_twice","args":{"text":)" + std::string(100'000, '[') + "}}",
                     {{"X-Tolvar-Token", "secrettoken"}});
  EXPECT_EQ(args->status, 400);
  EXPECT_EQ(
      invoke(R"({"cmd":"emit_twice","args":{"text":"x"}})", {{"X-Tolvar-Token", "secrettoken"}})->status,
      200);
}

// A game that prints its own arguments must not spread the session's token to the pages or the log.
TEST_F(DevhostFixture, AccessTokenIsMaskedInGameOutput) {
  test::TempDir dir;
  std::string received;
  std::atomic<bool> connected{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    c.Get("/__tolvar/events?token=secrettoken", [&](const char* data, size_t len) {
      received.append(data, len);
      connected = true;
      return received.find("event: launch://exit") == std::string::npos;
    });
  });
  for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(connected);

  auto registry = std::make_shared<launch::RunningGames>();
  instance::MinecraftInstance instance;
  instance.id = "inst-1";
  instance.game_dir = (dir / "game").string();
  const std::string token = "eyJ.secret-access-token.sig";
  launch::GameStart start;
  // With `sh -c`, the first word after the script becomes `$0`, here the token. The script prints
  // it once inside a line on standard output and twice in a row on standard error, so both streams
  // and adjacent matches are covered.
  start.command = launch::LaunchCommand{
      "/bin/sh", {"-c", "echo \"--accessToken $0 --uuid x\"; echo \"$0$0\" >&2", token}, instance.game_dir};
  start.instance = instance;
  start.masked_texts = {token};
  // The devhost's events are an EventBroadcaster: share it without owning it.
  launch::start_game_process(start, registry, std::shared_ptr<EventSink>(&events, [](EventSink*) {}),
                             ThreadPool::shared());
  // The reader returns once it has seen the exit event, so from here on `received` no longer
  // changes.
  reader.join();
  EXPECT_EQ(received.find(token), std::string::npos) << received;
  EXPECT_NE(received.find("--accessToken ******** --uuid x"), std::string::npos) << received;
  for (const auto& line : registry->get_captured_log("inst-1")) {
    EXPECT_EQ(line.line.find(token), std::string::npos);
  }
  // One line from each output stream: masking replaces text inside a line and does not drop the
  // line.
  EXPECT_EQ(registry->get_captured_log("inst-1").size(), 2u);
}

}  // namespace
}  // namespace tolvar
