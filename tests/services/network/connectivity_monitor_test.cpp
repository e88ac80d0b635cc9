#include <gtest/gtest.h>

#include "services/network/connectivity_monitor.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar::network {
namespace {

using test::EventRecorder;
using test::FakeHttpServer;
using test::TempDir;

// Members are constructed from top to bottom, and monitor comes last because it takes the
// recorder, the settings and both server addresses.
struct Rig {
  TempDir dir;
  FakeHttpServer modrinth;
  FakeHttpServer check;
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  settings::SettingsStore settings{dir / "settings.json", settings::settings_file_defaults()};
  ConnectivityMonitor monitor{events, settings, HttpClient({.timeout = std::chrono::seconds(4)}),
                              modrinth.base(), check.base()};

  // Changes only the stored setting. No check is run, so tests can tell what follows from the
  // setting itself and what needs a new probe.
  void set_always_offline(bool on) {
    settings::update_settings(settings, [on](settings::LauncherSettings& s) {
      s.offline_mode = on ? settings::OfflineMode::alwaysoffline : settings::OfflineMode::automatic;
    });
  }
};

TEST(ConnectivityMonitor, StartsConnectingAndNotOnline) {
  Rig rig;
  EXPECT_EQ(rig.monitor.stored_state(), ConnectionState::connecting);
  EXPECT_FALSE(rig.monitor.is_online());
  EXPECT_EQ(serialize_network_status(rig.monitor.current_network_status()),
            R"({"state":"connecting","modrinth_reachable":false,"always_offline":false})");
  // Starting up is not a change of state, so nothing is sent before the first check.
  EXPECT_TRUE(rig.events->events().empty());
}

TEST(ConnectivityMonitor, ProbeOutcomesGiveTheirStates) {
  // A status of 0 means the server is stopped, which stands for a refused connection as opposed to
  // a bad answer.
  struct Case {
    int modrinth;  // 0: port closed
    int check;
    ConnectionState state;
    std::size_t check_requests;
  };
  // With Modrinth answering 204 the state is online even though the other port is closed, because
  // that one is not asked. With 503 from Modrinth, an answer of 200 or 204 from the check server
  // gives limited, while 500 gives offline.
  const Case cases[] = {
      {200, 204, ConnectionState::online, 0},  {204, 0, ConnectionState::online, 0},
      {503, 204, ConnectionState::limited, 1}, {503, 200, ConnectionState::limited, 1},
      {0, 204, ConnectionState::limited, 1},   {503, 500, ConnectionState::offline, 1},
      {0, 0, ConnectionState::offline, 0},
  };
  for (const auto& c : cases) {
    // Stored state and recorded events carry over between checks, so each case needs a fresh rig
    // to see exactly one event.
    Rig rig;
    if (c.modrinth) rig.modrinth.serve_status("/v2/tag/category", c.modrinth, "[]");
    if (c.check) rig.check.serve_status("/generate_204", c.check);
    if (!c.modrinth) rig.modrinth.stop();
    if (!c.check) rig.check.stop();
    rig.monitor.check_connectivity();
    EXPECT_EQ(rig.monitor.stored_state(), c.state) << c.modrinth << "/" << c.check;
    EXPECT_EQ(rig.monitor.is_online(), c.state == ConnectionState::online);
    // A stopped check server has no request count worth comparing, so cases with check 0 leave
    // this out.
    if (c.check)
      EXPECT_EQ(rig.check.count("/generate_204"), c.check_requests) << c.modrinth << "/" << c.check;
    auto events = rig.events->named("network://status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json({{"state", to_word(c.state)},
                                       {"modrinth_reachable", c.state == ConnectionState::online},
                                       {"always_offline", false}}));
  }
}

TEST(ConnectivityMonitor, AlwaysOfflineMakesNoRequest) {
  Rig rig;
  rig.modrinth.serve_status("/v2/tag/category", 200);
  rig.check.serve_status("/generate_204", 204);
  rig.set_always_offline(true);
  rig.monitor.check_connectivity();
  // Both servers would have answered, so a count of zero shows that the setting holds back the
  // requests themselves.
  EXPECT_EQ(rig.modrinth.total_requests() + rig.check.total_requests(), 0u);
  EXPECT_EQ(rig.monitor.stored_state(), ConnectionState::offline);
  EXPECT_FALSE(rig.monitor.is_online());
  auto events = rig.events->named("network://status");
  ASSERT_EQ(events.size(), 1u);
  // The event payload has always_offline as false even in this mode; the status built on request
  // below reports the setting.
  EXPECT_EQ(events[0].payload["always_offline"], false);
  EXPECT_EQ(serialize_network_status(rig.monitor.current_network_status()),
            R"({"state":"offline","modrinth_reachable":false,"always_offline":true})");
}

TEST(ConnectivityMonitor, EmitsOncePerChange) {
  Rig rig;
  rig.modrinth.serve_status("/v2/tag/category", 200);
  rig.check.serve_status("/generate_204", 204);
  rig.monitor.check_connectivity();
  // Repeats the check with the same outcome, which must not send a second event.
  rig.monitor.check_connectivity();
  EXPECT_EQ(rig.events->named("network://status").size(), 1u);

  rig.modrinth.serve_status("/v2/tag/category", 503);
  rig.monitor.check_connectivity();
  rig.monitor.check_connectivity();
  auto events = rig.events->named("network://status");
  // Four checks have run, but the state changed only twice: to online, then to limited.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["state"], "limited");
  EXPECT_EQ(events[1].payload["modrinth_reachable"], false);

  // Online while the mode is always offline still answers false.
  rig.modrinth.serve_status("/v2/tag/category", 200);
  rig.monitor.check_connectivity();
  ASSERT_TRUE(rig.monitor.is_online());
  rig.set_always_offline(true);
  // No check has run since the setting changed. The answer combines the stored state with the mode
  // at the time of the call.
  EXPECT_FALSE(rig.monitor.is_online());
  EXPECT_TRUE(rig.monitor.is_always_offline());
}

TEST(ConnectivityTask, ChecksAtOnceRepeatsAndStopsWithItsOwner) {
  Rig rig;
  rig.modrinth.serve_status("/v2/tag/category", 200);
  // The task shares ownership of its monitor, so it gets one on the heap instead of the rig's own
  // member.
  auto monitor = std::make_shared<ConnectivityMonitor>(rig.events, rig.settings, HttpClient(),
                                                       rig.modrinth.base(), rig.check.base());
  {
    // The first check comes at once and later ones follow at this interval.
    ConnectivityTask task(monitor, std::chrono::milliseconds(20));
    ASSERT_TRUE(rig.events->wait_for("network://status"));
    // Waits for three requests but for no longer than 500 times 10 ms, about five seconds, so a
    // task that has stopped repeating fails the test instead of hanging it.
    for (int i = 0; i < 500 && rig.modrinth.count("/v2/tag/category") < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(rig.modrinth.count("/v2/tag/category"), 3u);
  }
  const std::size_t after_stop = rig.modrinth.count("/v2/tag/category");
  // 100 ms is five intervals, enough for a task that is still running to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.modrinth.count("/v2/tag/category"), after_stop);
}

TEST(ConnectivityTask, DestroyingTheTaskCancelsAStalledProbe) {
  Rig rig;
  std::atomic<bool> release{false};
  rig.modrinth.on("GET", "/v2/tag/category", [&](const httplib::Request&, httplib::Response& res) {
    // Stalls for up to three seconds, longer than the two seconds the test allows, so a destructor
    // that merely waited for the answer would be noticed.
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.status = 200;
  });
  auto monitor = std::make_shared<ConnectivityMonitor>(rig.events, rig.settings, HttpClient(),
                                                       rig.modrinth.base(), rig.check.base());
  auto start = std::chrono::steady_clock::now();
  {
    ConnectivityTask task(monitor, std::chrono::seconds(20));
    // Gives the probe up to a second to reach the server, so that the task is destroyed during a
    // request and not before it.
    for (int i = 0; i < 200 && rig.modrinth.count("/v2/tag/category") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(monitor->stored_state(), ConnectionState::connecting) << "a cancelled check stores nothing";
  // Lets the stalled handler return early instead of running through its full wait.
  release = true;
}

}  // namespace
}  // namespace tolvar::network
