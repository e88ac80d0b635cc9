#include <gtest/gtest.h>

#include <set>

#include "download_fixture.hpp"

namespace tolvar::test {
namespace {

std::optional<CommandError> run_batch(const download::DownloadManager& manager,
                                      std::vector<download::DownloadRequest> requests,
                                      std::size_t concurrency = download::kDownloadPermits) {
  try {
    download::download_batch(manager, "Libraries (1.20.1)", std::move(requests), std::string("inst-9"),
                             concurrency);
    return std::nullopt;
  } catch (const CommandError& e) {
    return e;
  }
}

std::future<std::optional<CommandError>> run_batch_async(const download::DownloadManager& manager,
                                                         std::vector<download::DownloadRequest> requests) {
  return std::async(std::launch::async, [manager, requests] { return run_batch(manager, requests); });
}

using DownloadBatchTest = DownloadFixture;

TEST_F(DownloadBatchTest, HundredFilesRunFortyEightAtATimeAsOneTask) {
  std::vector<download::DownloadRequest> requests;
  std::uint64_t total = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string body = make_body(1000 + i, static_cast<char>('a' + i % 20));
    const std::string path = "/objects/" + std::to_string(i);
    server.on("GET", path, [body](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(150ms);  // long enough for the whole window to overlap
      res.set_content(body, "application/octet-stream");
    });
    total += body.size();
    requests.push_back({server.url(path),
                        dest("objects/" + std::to_string(i)),
                        {sha1_hex(body), {}, {}},
                        i % 2 ? std::optional<std::uint64_t>(body.size()) : std::nullopt});
  }
  ASSERT_FALSE(run_batch(manager, requests));
  EXPECT_EQ(server.peak_concurrency(), 48);
  EXPECT_EQ(server.total_requests(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(stdfs::file_size(dest("objects/" + std::to_string(i))), 1000u + i);
  EXPECT_FALSE(stdfs::exists(dir / "data" / "downloads" / "cache"));  // batches never fill the cache
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "completed");
  EXPECT_EQ(finals[0]["name"], "Libraries (1.20.1)");
  EXPECT_EQ(finals[0]["downloaded_bytes"], total);
  EXPECT_EQ(finals[0]["total_bytes"], total);
  std::set<std::string> ids;
  for (const auto& p : progress()) ids.insert(p["task_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
}

TEST_F(DownloadBatchTest, ConcurrencyZeroRunsOneAtATimeInListOrder) {
  std::vector<download::DownloadRequest> requests;
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/one/" + std::to_string(i);
    server.on("GET", path, [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(20ms);
      res.set_content("x", "text/plain");
    });
    requests.push_back({server.url(path), dest("one/" + std::to_string(i)), {}, {}});
  }
  ASSERT_FALSE(run_batch(manager, requests, 0));
  EXPECT_EQ(server.peak_concurrency(), 1);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(log[i].path, "/one/" + std::to_string(i));
}

TEST_F(DownloadBatchTest, KnownSizesCountUpFrontAndAnnouncedLengthsAddTheRest) {
  auto gate = std::make_shared<Gate>();
  server.serve("/a", make_body(100));
  server.serve("/b", make_body(200));
  serve_after(server, "/c", make_body(50), gate);
  auto done = run_batch_async(manager, {{server.url("/a"), dest("a"), {}, 100},
                                        {server.url("/b"), dest("b"), {}, 200},
                                        {server.url("/c"), dest("c"), {}, {}}});
  ASSERT_TRUE(eventually([&] { return server.count("/c") == 1 && stdfs::exists(dest("b")); }));
  auto task = only_task();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->total_bytes, 300u);
  EXPECT_EQ(task->instance_id, "inst-9");
  gate->open();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["total_bytes"], 350);
  EXPECT_EQ(finals[0]["downloaded_bytes"], 350);
}

TEST_F(DownloadBatchTest, FirstFailureCancelsTheRestAndIsTheErrorReturned) {
  auto gate = std::make_shared<Gate>();
  std::vector<download::DownloadRequest> requests;
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/f/" + std::to_string(i);
    if (i == 6) {
      server.on("GET", path, [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(100ms);  // the others are mid-body by now
        res.status = 404;
      });
    } else {
      serve_held(server, path, make_body(100000), 500, gate);
    }
    requests.push_back({server.url(path), dest("f/" + std::to_string(i)), {}, 100000});
  }
  const auto started = std::chrono::steady_clock::now();
  auto error = run_batch(manager, requests);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  gate->open();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "The file could not be downloaded.");
  EXPECT_EQ(error->technical, "GET " + server.url("/f/6") + " -> 404 Not Found");
  EXPECT_EQ(server.count("/f/6"), 1u);
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "failed");
  EXPECT_EQ(finals[0]["error"], "The file could not be downloaded.");
  EXPECT_TRUE(part_files(dir / "out").empty());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(stdfs::exists(dest("f/" + std::to_string(i))));
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
}

TEST_F(DownloadBatchTest, PauseAndCancelActOnEveryTransferOfTheTask) {
  auto gate = std::make_shared<Gate>();
  std::vector<download::DownloadRequest> requests;
  for (int i = 0; i < 60; ++i) {
    const std::string path = "/p/" + std::to_string(i);
    serve_held(server, path, make_body(20000), 100, gate);
    requests.push_back({server.url(path), dest("p/" + std::to_string(i)), {}, {}});
  }
  auto done = run_batch_async(manager, requests);
  auto task = only_task();
  ASSERT_TRUE(task);
  // Every transfer in flight has its temporary file and first bytes before the pause.
  ASSERT_TRUE(eventually([&] { return manager.list().at(0).downloaded_bytes == 48 * 100; }));
  manager.pause(task->id);
  EXPECT_EQ(manager.list().at(0).status, download::DownloadStatus::paused);
  // A paused batch keeps its permits: another task has to wait.
  EXPECT_EQ(manager.permits().available(), 0u);
  gate->open();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.total_requests(), 48u);
  EXPECT_EQ(part_files(dest("p")).size(), 48u);

  const auto cancelled_at = std::chrono::steady_clock::now();
  manager.cancel(task->id);
  manager.resume(task->id);  // does not undo the cancel
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  auto error = done.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Download cancelled.");
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "cancelled");
  EXPECT_EQ(server.total_requests(), 48u);  // the last 12 observed the cancel before any request
  EXPECT_TRUE(part_files(dir / "out").empty());
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
}

TEST_F(DownloadBatchTest, EmptyListIsNoTask) {
  ASSERT_FALSE(run_batch(manager, {}));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(manager.list().empty());
}

}  // namespace
}  // namespace tolvar::test
