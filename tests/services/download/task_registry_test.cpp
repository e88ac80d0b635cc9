/*
 * Checks how a download task's speed and final status are worked out and reported as progress
 * events. The speed arithmetic is tested on its own, while the other tests spawn tasks on the
 * fixture's manager, write byte counts straight into the shared control object and read back the
 * events that come out. No transfer runs, so the byte counts in the events come from those writes
 * alone. finish_download_task ends a task: it emits the final event and takes the id out of the
 * registry.
 */
#include <gtest/gtest.h>

#include <limits>

#include "download_fixture.hpp"
#include "services/download/speed_sampler.hpp"

namespace tolvar::test {
namespace {

using TaskRegistryTest = DownloadFixture;

// Keeps the order of the events, and is needed because progress() also holds those of tasks
// finished earlier in the same test.
std::vector<Json> events_of(const std::vector<Json>& all, const std::string& id) {
  std::vector<Json> out;
  for (const auto& p : all)
    if (p["task_id"] == id) out.push_back(p);
  return out;
}

TEST(SpeedSampler, SmoothingAndStoredValue) {
  // A previous speed of zero counts as no history, so the sample replaces it. Otherwise the old
  // value weighs 0.6 and the new one 0.4: 1000 * 0.6 + 2000 * 0.4 = 1400.
  EXPECT_EQ(download::smooth_speed(0.0, 1000.0), 1000.0);
  EXPECT_DOUBLE_EQ(download::smooth_speed(1000.0, 0.0), 600.0);
  EXPECT_DOUBLE_EQ(download::smooth_speed(1000.0, 2000.0), 1400.0);
  // Fractions are cut off, not rounded. Negative and NaN speeds become 0 and huge ones the largest
  // value, since a plain cast of such doubles to an integer is undefined in C++.
  EXPECT_EQ(download::speed_to_u64(1234.99), 1234u);
  EXPECT_EQ(download::speed_to_u64(0.4), 0u);
  EXPECT_EQ(download::speed_to_u64(-5.0), 0u);
  EXPECT_EQ(download::speed_to_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(download::speed_to_u64(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TaskRegistryTest, SamplerReportsDecaysWhilePausedAndStopsAtTheFinalEvent) {
  auto [id, control] = download::spawn_download_task(manager, "Game assets (17)", std::string("inst"));
  // The count is set above the total on purpose; the final event below must raise the total to
  // match it.
  control->downloaded_bytes = 100000;
  control->total_bytes = 50000;
  ASSERT_TRUE(events->wait_for(download::kDownloadProgressEvent, 1, 2s));
  auto first = progress().front();
  EXPECT_EQ(first["status"], "downloading");
  // The first sample that sees bytes is taken as it is: 100000 bytes over a little more than 250 ms.
  const auto speed = first["speed_bps"].get<std::uint64_t>();
  // 100000 bytes in 250 ms would be 400000 per second, the ceiling. The lower bound of 250000
  // allows for a sample taken as late as 400 ms.
  EXPECT_GT(speed, 250000u);
  EXPECT_LE(speed, 400000u);

  // The pause has to land before the next sample, or the second event would still say
  // "downloading".
  manager.pause(id);
  ASSERT_TRUE(events->wait_for(download::kDownloadProgressEvent, 4, 3s));
  auto seen = progress();
  EXPECT_EQ(seen[1]["status"], "paused");
  const auto s1 = seen[1]["speed_bps"].get<double>(), s2 = seen[2]["speed_bps"].get<double>();
  // No new bytes arrive, so each sample is 0 and only 0.6 of the last speed remains: 400000 would
  // go to 240000, then 144000.
  EXPECT_NEAR(s1 / speed, 0.6, 0.01);
  EXPECT_NEAR(s2 / s1, 0.6, 0.01);

  download::finish_download_task(manager, id, "Game assets (17)", control, nullptr);
  const auto count = progress().size();
  // Long enough for two more samples, had the sampler kept running.
  std::this_thread::sleep_for(600ms);
  auto all = progress();
  ASSERT_EQ(all.size(), count);  // nothing after the final event
  const Json& last = all.back();
  EXPECT_EQ(last["status"], "completed");
  EXPECT_EQ(last["speed_bps"], 0);
  EXPECT_EQ(last["downloaded_bytes"], 100000);
  EXPECT_EQ(last["total_bytes"], 100000);
  EXPECT_TRUE(last["error"].is_null());
  EXPECT_FALSE(manager.is_registered(id));
}

// "cancelled" needs both a cancelled kind of error and a stop request on the task's token; with
// only one of them the task has failed.
TEST_F(TaskRegistryTest, FinalStatusFollowsTheErrorAndTheToken) {
  struct Case {
    bool cancel_token;
    CommandError error;
    std::string status;
  };
  const Case cases[] = {
      {true, download::download_cancelled_error(), "cancelled"},
      {false, download::download_cancelled_error(), "failed"},
      {true, make_command_error("The file could not be downloaded.", "GET x -> 404 Not Found"), "failed"},
      // The kind decides, never the words.
      {true, make_command_error("Download cancelled.", "cancelled by user"), "failed"},
      {true, error_from_http(HttpError(HttpErrorKind::cancelled, "request cancelled")), "cancelled"},
  };
  for (const auto& c : cases) {
    auto [id, control] = download::spawn_download_task(manager, "t", std::nullopt);
    control->downloaded_bytes = 10;
    control->total_bytes = 300;
    if (c.cancel_token) manager.cancel(id);
    download::finish_download_task(manager, id, "t", control, &c.error);
    auto mine = events_of(progress(), id);
    // The task ends before its first sample is due, so the final event is its only one.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["status"], c.status);
    EXPECT_EQ(mine[0]["error"], c.error.message);
    // A task that ends with an error keeps its counters as they were, 10 of 300, unlike a
    // completed one.
    EXPECT_EQ(mine[0]["downloaded_bytes"], 10);
    EXPECT_EQ(mine[0]["total_bytes"], 300);
  }
  // A completed task whose up-front total was larger reports that total in both counters.
  auto [id, control] = download::spawn_download_task(manager, "t", std::nullopt);
  control->downloaded_bytes = 10;
  control->total_bytes = 300;
  download::finish_download_task(manager, id, "t", control, nullptr);
  auto mine = events_of(progress(), id);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["downloaded_bytes"], 300);
  // Finishing an id that is no longer registered still emits its final event.
  download::finish_download_task(manager, id, "t", control, nullptr);
  EXPECT_EQ(events_of(progress(), id).size(), 2u);
}

TEST_F(TaskRegistryTest, ClonesShareTasksAndUnknownIdsChangeNothing) {
  // The clone works on the same registry: a task spawned or finished through it shows up or
  // disappears in the original too.
  download::DownloadManager clone = download::clone_download_manager(manager);
  auto [id, control] = download::spawn_download_task(clone, "Java 21 runtime", std::nullopt);
  auto listed = manager.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_EQ(to_json(listed[0]),
            Json::parse(R"({"id":")" + id +
                        R"(","name":"Java 21 runtime","instance_id":null,"url":"","downloaded_bytes":0,)"
                        R"("total_bytes":0,"speed_bps":0,"status":"downloading","error":null})"));
  manager.pause("nope");
  manager.cancel("nope");
  // Checked on the one registered task, to show that an unknown id does not fall through to
  // another.
  EXPECT_FALSE(control->paused);
  EXPECT_FALSE(control->cancel.stop_requested());
  manager.cancel(id);
  EXPECT_TRUE(control->cancel.stop_requested());
  download::finish_download_task(clone, id, "Java 21 runtime", control, nullptr);
  EXPECT_TRUE(manager.list().empty());
  manager.resume(id);  // after the finish: nothing
}

}  // namespace
}  // namespace tolvar::test
