#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "devhost_server.hpp"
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
    table.add("emit_twice", [this](AppState&, const Args& args) {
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
    for (int i = 0; i < 100 && !probe.Get("/x"); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    server->stop();
    thread.join();
  }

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
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettokez"}})->status, 403);
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettoken"}, {"Origin", "http://evil.example"}})->status,
            403);
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettoken"}, {"Origin", "null"}})->status, 403);
  EXPECT_EQ(invoke(body, {{"X-Tolvar-Token", "secrettoken"}, {"Host", "attacker.example:80"}})->status, 403);
  auto same_origin = invoke(
      body, {{"X-Tolvar-Token", "secrettoken"}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(same_origin->status, 200);

  httplib::Client c("127.0.0.1", port);
  EXPECT_EQ(c.Get("/__tolvar/events?token=wrong")->status, 403);
}

TEST_F(DevhostFixture, UnknownCommandAndArgumentRejection) {
  auto unknown = invoke(R"({"cmd":"get_setting","args":{}})", {{"X-Tolvar-Token", "secrettoken"}});
  EXPECT_EQ(unknown->body, R"({"ok":false,"error":"Command get_setting not found"})");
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
    c.Get("/__tolvar/events?token=secrettoken", [&](const char* data, size_t len) {
      received.append(data, len);
      connected = true;
      return received.find("event: test://two") == std::string::npos;
    });
  });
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

}  // namespace
}  // namespace tolvar
