/*
 * Follows the network status as two loopback servers change their answers, one standing in for
 * Modrinth and one for the general connectivity check. It goes from online through always offline
 * and back to automatic, where Modrinth fails but the other server answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::FakeHttpServer;
using test::TestApp;

Endpoints loopback(const FakeHttpServer& modrinth, const FakeHttpServer& check) {
  Endpoints e;
  e.modrinth = modrinth.base();
  e.connectivity_check = check.base();
  return e;
}

TEST(NetworkCommands, StatusFollowsChecksAndTheOfflineMode) {
  FakeHttpServer modrinth, check;
  modrinth.serve_status("/v2/tag/category", 200, "[]");
  TestApp app(loopback(modrinth, check));
  EXPECT_EQ(json::dump_compact(app.call("force_network_check")["value"]),
            R"({"state":"online","modrinth_reachable":true,"always_offline":false})");
  ASSERT_TRUE(app.events->wait_for("network://status"));

  // The start-up check runs beside the forced one: let both reach the fake before counting.
  for (int i = 0; i < 500 && modrinth.total_requests() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Gives late requests a moment to arrive, since a probe landing after the count would break the
  // comparison below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Both servers are counted, so the equal total after the switch shows that going offline probes
  // neither.
  const std::size_t probes = modrinth.total_requests() + check.total_requests();
  ASSERT_TRUE(app.call("set_offline_mode", {{"preference", "alwaysoffline"}})["ok"]);
  EXPECT_EQ(modrinth.total_requests() + check.total_requests(), probes);
  EXPECT_EQ(json::dump_compact(app.call("get_network_status")["value"]),
            R"({"state":"offline","modrinth_reachable":false,"always_offline":true})");
  auto events = app.events->named("network://status");
  EXPECT_EQ(json::dump_compact(events.back().payload),
            R"({"state":"offline","modrinth_reachable":false,"always_offline":false})");

  // The new answers must be in place before the mode returns to automatic, because the status read
  // right after it already has to reflect them: 503 from Modrinth with 204 from the check gives
  // "limited".
  modrinth.serve_status("/v2/tag/category", 503);
  check.serve_status("/generate_204", 204);
  ASSERT_TRUE(app.call("set_offline_mode", {{"preference", "automatic"}})["ok"]);
  EXPECT_EQ(json::dump_compact(app.call("get_network_status")["value"]),
            R"({"state":"limited","modrinth_reachable":false,"always_offline":false})");
}

}  // namespace
}  // namespace tolvar
