/*
 * Checks over real HTTP that the devhost serves the embedded site and, under the asset route,
 * pictures from the allowed data folder. The fixture builds a dispatcher and a server with the
 * site handler, runs the server loop on its own thread and waits until it answers. The tests then
 * send requests to the port that bind returned. Teardown has to stop the loop before it joins the
 * thread.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/app_state.hpp"
#include "devhost_server.hpp"
#include "devhost_site.hpp"
#include "support/sandbox.hpp"
#include "util/http_client.hpp"
#include "util/thread_pool.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

struct DevhostSiteFixture : ::testing::Test {
  CommandTable table;
  AppState state;
  EventBroadcaster events;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<DevhostServer> server;
  std::thread thread;
  int port = 0;
  test::TempDir data;
  test::TempDir elsewhere;

  void SetUp() override {
    dispatcher = std::make_unique<Dispatcher>(table, &state, ThreadPool::shared());
    // The token goes in twice, to the server and to the site handler. The roots name the data
    // folder alone, which leaves `elsewhere` outside the scope.
    server = std::make_unique<DevhostServer>(*dispatcher, events, "secrettoken",
                                             devhost_site_handler("secrettoken", [this] {
                                               return LocalAccessRoots{data.path(), {}};
                                             }));
    port = server->bind(0);
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->run(); });
    // The loop starts on another thread, so requests are repeated until one is answered, with
    // about a second of sleeping at most.
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 100 && !probe.Get("/"); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    server->stop();
    thread.join();
  }
};

TEST_F(DevhostSiteFixture, ServesTheEmbeddedSiteByTheLookupRule) {
  httplib::Client c("127.0.0.1", port);
  auto doc = c.Get("/instances?token=abc");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->status, 200);
  EXPECT_EQ(doc->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(doc->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"),
            std::string::npos);
  EXPECT_NE(doc->body.find("<html lang=\"en\""), std::string::npos);

  auto payload = c.Get("/instances/index.txt?_rsc=abc");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->status, 200);
  EXPECT_EQ(payload->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(payload->has_header("Content-Security-Policy"));

  // An encoded path is decoded once by the lookup; an unknown path gets the home document.
  auto encoded = c.Get("/%69nstances/");
  ASSERT_TRUE(encoded);
  // The first request carried a query and this one has none, so equal bodies also show that the
  // query does not change the document.
  EXPECT_EQ(encoded->body, doc->body);
  auto unknown = c.Get("/does/not/exist");
  auto home = c.Get("/");
  ASSERT_TRUE(unknown && home);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->body, home->body);
}

TEST_F(DevhostSiteFixture, ServesPicturesOfTheAssetScopeWithTheToken) {
  // Just the eight signature bytes are real PNG, so the 200 below shows that the picture is sent
  // without being decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  test::write_text(data / "instances/My World/screenshots/a b.png", png);
  test::write_text(data / "notes.txt", "secret");
  test::write_text(elsewhere / "b.png", png);
  auto url = [](const std::filesystem::path& p, const std::string& token) {
    return "/__tolvar/asset?path=" + url_encode(p.string()) + "&token=" + token;
  };
  httplib::Client c("127.0.0.1", port);

  auto ok = c.Get(url(data / "instances/My World/screenshots/a b.png", "secrettoken"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(ok->body, png);

  // A wrong token answers 403, while a request with the right token for a text file, a path
  // outside the scope or no path at all answers 404.
  EXPECT_EQ(c.Get(url(data / "instances/My World/screenshots/a b.png", "wrong"))->status, 403);
  EXPECT_EQ(c.Get("/__tolvar/asset?path=" + url_encode((data / "notes.txt").string()) + "&token=secrettoken")
                ->status,
            404);
  EXPECT_EQ(c.Get(url(elsewhere / "b.png", "secrettoken"))->status, 404);
  EXPECT_EQ(c.Get(url(data / "instances/../../b.png", "secrettoken"))->status, 404);
  EXPECT_EQ(c.Get("/__tolvar/asset?token=secrettoken")->status, 404);
}

}  // namespace
}  // namespace tolvar
