/*
 * Checks the download list and its pause, resume and cancel commands, first with nothing running
 * and then against a live transfer. A loopback server sends a file slowly while a second thread
 * blocks in the download call, which leaves the test thread free to act on the task in between.
 * The task id read from the list links the commands, the listed state and the progress events.
 * Cancelling ends the blocked call with an error and takes the task off the list.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "services/download/download_manager.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

TEST(DownloadsCommands, IdleListAndArgumentChecks) {
  test::TestApp app;
  EXPECT_EQ(app.call("list_downloads"), Json::parse(R"({"ok":true,"value":[]})"));
  for (const char* name : {"pause_download", "resume_download", "cancel_download"}) {
    SCOPED_TRACE(name);
    // An id that matches no task is not an error; the command answers null as it does for a real
    // one. A missing or non-string id, by contrast, is refused with a plain string.
    EXPECT_EQ(app.call(name, {{"taskId", "never-issued"}}), Json::parse(R"({"ok":true,"value":null})"));
    auto missing = app.call(name);
    EXPECT_FALSE(missing["ok"].get<bool>());
    EXPECT_TRUE(missing["error"].is_string()) << missing.dump();
    auto number = app.call(name, {{"taskId", 7}});
    EXPECT_FALSE(number["ok"].get<bool>());
    EXPECT_TRUE(number["error"].is_string()) << number.dump();
  }
  // Events could arrive late, so the test waits a moment before it concludes that idle calls
  // announce nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.events->named("download://progress").empty());
}

TEST(DownloadsCommands, ListPauseResumeCancelARunningTask) {
  test::TestApp app;
  test::FakeHttpServer server;
  const std::string body(64 * 1024, 'x');
  server.on("GET", "/slow.jar", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The first 1 KiB goes out at once, so progress soon shows. The
                               // other 63 pieces wait 20 ms each, about 1.3 seconds in all, which
                               // leaves time to pause and cancel midway.
                               if (offset > 0) std::this_thread::sleep_for(20ms);
                               return sink.write(body.data() + offset,
                                                 std::min<std::size_t>(1024, body.size() - offset));
                             });
  });
  // The future is declared after the server and body it uses, so it is destroyed first and waits
  // for the download thread while both still exist.
  auto done = std::async(std::launch::async, [&] {
    try {
      download::download_file(app.state->download_manager, "Minecraft client", std::nullopt,
                              {server.url("/slow.jar"), app.home / "out/slow.jar", {}, {}});
      return std::string("completed");
    } catch (const CommandError& e) {
      return e.message;
    }
  });

  Json list;
  // Polls for up to about 2.5 seconds until some bytes have arrived, so the snapshot shows a
  // transfer that is really under way.
  for (int i = 0; i < 500; ++i) {
    list = app.call("list_downloads")["value"];
    if (!list.empty() && list[0]["downloaded_bytes"].get<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const Json& task = list[0];
  const std::string id = task["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  std::vector<std::string> keys;
  for (auto it = task.begin(); it != task.end(); ++it) keys.push_back(it.key());
  // Checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "instance_id", "url", "downloaded_bytes",
                                            "total_bytes", "speed_bps", "status", "error"}));
  EXPECT_EQ(task["name"], "Minecraft client");
  EXPECT_TRUE(task["instance_id"].is_null());
  // The listed url is empty although the download has an address.
  EXPECT_EQ(task["url"], "");
  EXPECT_EQ(task["total_bytes"], body.size());
  EXPECT_EQ(task["status"], "downloading");
  EXPECT_TRUE(task["error"].is_null());

  EXPECT_TRUE(app.call("pause_download", {{"taskId", id}})["value"].is_null());
  EXPECT_EQ(app.call("list_downloads")["value"][0]["status"], "paused");
  EXPECT_TRUE(app.call("resume_download", {{"taskId", id}})["value"].is_null());
  EXPECT_EQ(app.call("list_downloads")["value"][0]["status"], "downloading");
  EXPECT_TRUE(app.call("cancel_download", {{"taskId", id}})["value"].is_null());
  EXPECT_TRUE(app.call("resume_download", {{"taskId", id}})["value"].is_null());  // does not undo the cancel

  // Bounds the wait, so a cancel that never reaches the download shows up as a failed check here.
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(done.get(), "Download cancelled.");
  EXPECT_EQ(app.call("list_downloads")["value"], Json::array());
  auto progress = app.events->named(download::kDownloadProgressEvent);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload["status"], "cancelled");
  EXPECT_EQ(progress.back().payload["task_id"], id);
  std::vector<std::string> event_keys;
  for (auto it = progress.back().payload.begin(); it != progress.back().payload.end(); ++it) {
    event_keys.push_back(it.key());
  }
  // Events name the id task_id and, unlike list entries, leave out instance_id and url.
  EXPECT_EQ(event_keys, (std::vector<std::string>{"task_id", "name", "downloaded_bytes", "total_bytes",
                                                  "speed_bps", "status", "error"}));
}

}  // namespace
}  // namespace tolvar
