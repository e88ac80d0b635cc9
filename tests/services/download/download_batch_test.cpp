/*
 * Checks that a list of downloads runs as one task, with at most 48 transfers at a time, one final
 * event for the whole list, and pause, cancel and failure acting on all its transfers together.
 * Each test first sets up the replies of a local HTTP server, then starts the batch, either
 * blocking or on a second thread, and compares request counts, files on disk and recorded events.
 * Tests that look at a batch in progress hold the replies behind a gate and open it once they have
 * seen enough. Many end by checking that all permits are back and no partial files are left.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "util/fs.hpp"

#include "download_fixture.hpp"

namespace tolvar::test {
namespace {

// Turns the outcome into a value: nothing on success, the error on a CommandError. That lets a
// test look at the message, and lets the result travel through a future. Exceptions of other types
// pass through.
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

// The lambda works on its own copies of the manager and the list. Tests steer the batch through
// the fixture's manager, so this relies on copies sharing their state. The future's destructor
// waits for the batch, so a test must let it finish or cancel it before leaving.
std::future<std::optional<CommandError>> run_batch_async(const download::DownloadManager& manager,
                                                         std::vector<download::DownloadRequest> requests) {
  return std::async(std::launch::async, [manager, requests] { return run_batch(manager, requests); });
}

using DownloadBatchTest = DownloadFixture;

// Covers the normal case with the default limit, the reported totals and the return of the
// permits.
TEST_F(DownloadBatchTest, HundredFilesRunFortyEightAtATimeAsOneTask) {
  std::vector<download::DownloadRequest> requests;
  std::uint64_t total = 0;
  for (int i = 0; i < 100; ++i) {
    // Every body has its own length, 1000 to 1099 bytes, so a file written to the wrong place
    // shows up in the size check. The handler copies the body because it runs after this loop step
    // has ended.
    const std::string body = make_body(1000 + i, static_cast<char>('a' + i % 20));
    const std::string path = "/objects/" + std::to_string(i);
    server.on("GET", path, [body](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(150ms);  // long enough for the whole window to overlap
      res.set_content(body, "application/octet-stream");
    });
    total += body.size();
    // Every second request states its size and the others leave it to the server's reply; the
    // final total must come out the same either way.
    requests.push_back({server.url(path),
                        dest("objects/" + std::to_string(i)),
                        {sha1_hex(body), {}, {}},
                        i % 2 ? std::optional<std::uint64_t>(body.size()) : std::nullopt});
  }
  ASSERT_FALSE(run_batch(manager, requests));
  // Exactly 48 shows two things: the limit holds, and the batch uses all of it.
  EXPECT_EQ(server.peak_concurrency(), 48);
  EXPECT_EQ(server.total_requests(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(stdfs::file_size(dest("objects/" + std::to_string(i))), 1000u + i);
  EXPECT_FALSE(stdfs::exists(dir / "data" / "downloads" / "cache"));  // batches never fill the cache
  auto finals = final_events();
  // One final event stands for all 100 files, with the sum of their sizes: 100 times 1000 plus 0
  // to 99, which is 104950 bytes.
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "completed");
  EXPECT_EQ(finals[0]["name"], "Libraries (1.20.1)");
  EXPECT_EQ(finals[0]["downloaded_bytes"], total);
  EXPECT_EQ(finals[0]["total_bytes"], total);
  // Progress from all the files must carry the same task id, so the set ends up with a single
  // entry.
  std::set<std::string> ids;
  for (const auto& p : progress()) ids.insert(p["task_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
}

// A limit of zero is treated as one instead of blocking for good, and with a single transfer at a
// time the requests follow the order of the list.
TEST_F(DownloadBatchTest, ConcurrencyZeroRunsOneAtATimeInListOrder) {
  std::vector<download::DownloadRequest> requests;
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/one/" + std::to_string(i);
    server.on("GET", path, [](const httplib::Request&, httplib::Response& res) {
      // Keeps each request open for a moment, so a second one running beside it would raise the
      // peak.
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

// Sizes given by the caller are in the total from the start, while a file without one is added
// when the server announces its length.
TEST_F(DownloadBatchTest, KnownSizesCountUpFrontAndAnnouncedLengthsAddTheRest) {
  auto gate = std::make_shared<Gate>();
  server.serve("/a", make_body(100));
  server.serve("/b", make_body(200));
  serve_after(server, "/c", make_body(50), gate);
  auto done = run_batch_async(manager, {{server.url("/a"), dest("a"), {}, 100},
                                        {server.url("/b"), dest("b"), {}, 200},
                                        {server.url("/c"), dest("c"), {}, {}}});
  // By now the third file has been requested but its reply is still held back, so its length is
  // unknown and the total can only be 100 + 200 = 300.
  ASSERT_TRUE(eventually([&] { return server.count("/c") == 1 && stdfs::exists(dest("b")); }));
  auto task = only_task();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->total_bytes, 300u);
  EXPECT_EQ(task->instance_id, "inst-9");
  // Lets the third reply through; its 50 bytes bring both final numbers to 350.
  gate->open();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["total_bytes"], 350);
  EXPECT_EQ(finals[0]["downloaded_bytes"], 350);
}

// Nine transfers are held in mid-body while the seventh request gets a 404, so the batch can end
// early only by cancelling the others.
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
  // The gate is still closed here, so the nine held transfers can't have finished by themselves.
  // It is opened afterwards to release the server's handlers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  gate->open();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "The file could not be downloaded.");
  // The error has to be the one that caused the stop, not the cancellation that the other
  // transfers then ran into.
  EXPECT_EQ(error->technical, "GET " + server.url("/f/6") + " -> 404 Not Found");
  // A 404 is final and is not tried again, unlike the 503 in a later test.
  EXPECT_EQ(server.count("/f/6"), 1u);
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "failed");
  EXPECT_EQ(finals[0]["error"], "The file could not be downloaded.");
  // Neither partial nor finished files may remain, whichever transfer they belonged to.
  EXPECT_TRUE(part_files(dir / "out").empty());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(stdfs::exists(dest("f/" + std::to_string(i))));
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
}

// With 60 files, 48 are in flight and 12 wait for their turn, so pause and cancel are checked
// against both groups.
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
  // The server may now send everything, but the paused transfers must not finish: all 48 partial
  // files stay, and none of the 12 waiting files is requested.
  gate->open();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.total_requests(), 48u);
  EXPECT_EQ(part_files(dest("p")).size(), 48u);

  const auto cancelled_at = std::chrono::steady_clock::now();
  manager.cancel(task->id);
  manager.resume(task->id);  // does not undo the cancel
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  // Paused transfers have to wake up for the cancel instead of waiting for a resume.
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

// Counts connections through the client's port number, which differs between connections that are
// open at the same time.
TEST_F(DownloadBatchTest, ManyFilesShareAFewKeptConnections) {
  std::mutex mutex;
  std::set<int> ports;
  std::vector<download::DownloadRequest> requests;
  for (int i = 0; i < 300; ++i) {
    const std::string body = make_body(500 + i);
    const std::string path = "/r/" + std::to_string(i);
    // The server may run handlers on several threads, so the shared set is guarded. The set and
    // mutex are taken by reference, but the body is copied as it belongs to this loop step.
    server.on("GET", path, [&, body](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        ports.insert(req.remote_port);
      }
      res.set_content(body, "application/octet-stream");
    });
    requests.push_back({server.url(path), dest("r/" + std::to_string(i)), {sha1_hex(body), {}, {}}, {}});
  }
  ASSERT_FALSE(run_batch(manager, requests));
  EXPECT_EQ(server.total_requests(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(stdfs::file_size(dest("r/" + std::to_string(i))), 500u + i);
  // The limit below is twice the floor, which leaves room for connections that are not used to the
  // full.
  std::lock_guard lock(mutex);
  // The fake server ends a connection after 5 requests, so 60 connections is the floor; one connection per
  // file (no cache kept between transfers) would be 300.
  EXPECT_LE(ports.size(), 120u);
}

// Two refusals must delay only the file concerned: the other 20 still arrive, and the batch as a
// whole succeeds.
TEST_F(DownloadBatchTest, ServiceUnavailableIsTriedAgainAfterTheFixedWaitsWhileTheRestArrive) {
  std::atomic<int> refusals{0};
  server.on("GET", "/busy", [&](const httplib::Request&, httplib::Response& res) {
    // The counter is read before it goes up, so requests 0 and 1 are refused and the third gets
    // the file. It is atomic because handlers run on the server's threads.
    if (refusals++ < 2) {
      res.status = 503;
      res.set_header("Retry-After", "30");  // not honoured: the waits are 500 ms and 1 s
      return;
    }
    res.set_content("finally", "text/plain");
  });
  std::vector<download::DownloadRequest> requests{
      {server.url("/busy"), dest("busy"), {sha1_hex("finally"), {}, {}}, {}}};
  for (int i = 0; i < 20; ++i) {
    const std::string path = "/ok/" + std::to_string(i);
    server.serve(path, make_body(300));
    requests.push_back({server.url(path), dest("ok/" + std::to_string(i)), {}, 300});
  }
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(run_batch(manager, requests));
  const auto took = std::chrono::steady_clock::now() - started;
  // The two waits add up to 1500 ms. Staying under 5 s shows that the 30 seconds named in the
  // header were not waited for.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(server.count("/busy"), 3u);
  EXPECT_EQ(fs::read_file(dest("busy")), "finally");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(stdfs::exists(dest("ok/" + std::to_string(i))));
  EXPECT_TRUE(part_files(dir / "out").empty());
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "completed");
  // 20 files of 300 bytes plus the 7 letters of "finally" make 6007; the refused tries add
  // nothing.
  EXPECT_EQ(finals[0]["downloaded_bytes"], 20 * 300 + 7);
}

// C queues ahead of B, so cancelling C tests the middle case: C must end without having had a
// permit, and B must keep its place.
TEST_F(DownloadBatchTest, BatchWaitingForAnotherTasksPermitsGetsThemInTurnOrEndsAtItsCancel) {
  // Task A holds all 48 permits mid-body; tasks B and C wait for them.
  auto gate = std::make_shared<Gate>();
  std::vector<download::DownloadRequest> held;
  for (int i = 0; i < 48; ++i) {
    const std::string path = "/a/" + std::to_string(i);
    serve_held(server, path, make_body(5000), 100, gate);
    held.push_back({server.url(path), dest("a/" + std::to_string(i)), {}, {}});
  }
  std::vector<download::DownloadRequest> later, cancelled;
  for (int i = 0; i < 5; ++i) {
    server.serve("/b/" + std::to_string(i), make_body(200));
    later.push_back({server.url("/b/" + std::to_string(i)), dest("b/" + std::to_string(i)), {}, {}});
    server.serve("/c/" + std::to_string(i), make_body(200));
    cancelled.push_back({server.url("/c/" + std::to_string(i)), dest("c/" + std::to_string(i)), {}, {}});
  }
  // A has to hold every permit before the others start, otherwise some of their files could slip
  // in.
  auto a = run_batch_async(manager, held);
  ASSERT_TRUE(
      eventually([&] { return manager.permits().available() == 0 && server.total_requests() == 48; }));
  // C is told from A by A's first bytes, which its progress shows only once sampled.
  ASSERT_TRUE(eventually([&] {
    const auto tasks = manager.list();
    return tasks.size() == 1 && tasks[0].downloaded_bytes > 0;
  }));
  auto c = run_batch_async(manager, cancelled);
  ASSERT_TRUE(eventually([&] { return manager.list().size() == 2; }));
  std::string c_id;
  for (const auto& task : manager.list()) {
    if (task.downloaded_bytes == 0) c_id = task.id;  // A has its first bytes
  }
  ASSERT_FALSE(c_id.empty());
  // Started only after C has been identified, because B has no bytes yet either and could be
  // mistaken for it.
  auto b = run_batch_async(manager, later);
  ASSERT_TRUE(eventually([&] { return manager.list().size() == 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.total_requests(), 48u);  // nothing of B or C ran without a permit

  manager.cancel(c_id);
  ASSERT_EQ(c.wait_for(1s), std::future_status::ready) << "a cancelled wait for permits did not end promptly";
  auto error = c.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Download cancelled.");
  // A wait of zero only asks whether B has ended. It must still be waiting, as C's cancel freed no
  // permits and A holds all of them.
  EXPECT_EQ(b.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(server.total_requests(), 48u);

  // Lets A finish; the permits it gives back are what B needs to run.
  gate->open();
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(a.get());
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(b.get());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(stdfs::exists(dest("b/" + std::to_string(i))));
  EXPECT_EQ(server.count("/c/0"), 0u);
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
  EXPECT_TRUE(part_files(dir / "out").empty());
}

// An empty list succeeds at once. The pause gives a delayed progress event time to appear before
// the test concludes that there was none.
TEST_F(DownloadBatchTest, EmptyListIsNoTask) {
  ASSERT_FALSE(run_batch(manager, {}));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(manager.list().empty());
}

}  // namespace
}  // namespace tolvar::test
