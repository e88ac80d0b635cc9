/*
 * Checks the commands that read the registry of running games, first while it is empty and then
 * with two entries put in directly, so no game has to be started. A last test asks for the
 * system's memory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(LaunchCommands, RegistryCommandsWithAGameInTheRegistry) {
  test::TestApp app;
  EXPECT_EQ(app.call("list_running_instances")["value"], Json::array());
  // For an unknown instance the log is empty and the stats are null, but kill_instance answers
  // with an error.
  EXPECT_EQ(app.call("get_instance_log", {{"instanceId", "x"}})["value"], Json::array());
  EXPECT_EQ(app.call("get_process_stats", {{"instanceId", "x"}})["value"], nullptr);
  auto not_running = app.call("kill_instance", {{"instanceId", "x"}});
  EXPECT_EQ(not_running["error"]["message"], "This instance isn't running.") << not_running.dump();
  EXPECT_FALSE(app.call("kill_instance")["ok"].get<bool>());

  // A game without a process id, and this test process standing in for a running game.
  app.state->running_games->put_running_game(launch::RunningGame{"no-pid", 10, std::nullopt, nullptr});
  // A live process id lets the stats be read for real. This entry must not be passed to
  // kill_instance, since its process is the test itself.
  app.state->running_games->put_running_game(
      launch::RunningGame{"self", 20, static_cast<std::uint32_t>(::getpid()), nullptr});
  app.state->running_games->append_captured_log("self", "hello", "stderr");
  auto listed = app.call("list_running_instances")["value"];
  ASSERT_EQ(listed.size(), 2u);
  // Entries are picked by id, so the order of the list doesn't matter.
  for (const auto& g : listed) {
    if (g["instance_id"] == "no-pid") {
      EXPECT_EQ(json::dump_compact(g), R"({"instance_id":"no-pid","started_at":10,"pid":null})");
    }
  }
  EXPECT_EQ(app.call("get_instance_log", {{"instanceId", "self"}})["value"],
            Json::parse(R"([{"line":"hello","stream":"stderr"}])"));
  auto stats = app.call("get_process_stats", {{"instanceId", "self"}})["value"];
  ASSERT_TRUE(stats.is_object()) << stats.dump();
  EXPECT_GT(stats["memory_mb"].get<std::uint64_t>(), 0u);
  // Without a process id the entry is listed but can't be killed.
  EXPECT_EQ(app.call("kill_instance", {{"instanceId", "no-pid"}})["error"]["message"],
            "Couldn't determine this instance's process.");
}

TEST(SystemCommands, MemoryInfo) {
  test::TestApp app;
  EXPECT_GT(app.call("get_system_memory_info")["value"]["total_mb"].get<std::uint64_t>(), 0u);
}

}  // namespace
}  // namespace tolvar
