/*
 * Exercises the download service end to end against a loopback HTTP server, from a single worker
 * attempt up to whole download_file calls with retries, pausing, cancelling, caching and folder
 * holds. Tests of one attempt call run_download_worker directly and read its control and counters,
 * while the others go through fetch or fetch_async and judge the outcome by the returned error,
 * the recorded progress events, the server's request count and the files on disk. A manager, an
 * event recorder and a server come from the fixture and are shared by all steps of a test, so
 * loops clear the recorder or the request log wherever a count must belong to one round.
 */
#include <gtest/gtest.h>

#include "download_fixture.hpp"
#include "services/download/transfer.hpp"
#include "util/sync.hpp"

namespace tolvar::test {
namespace {

// The outcome of one download_file call: its error, or none.
std::optional<CommandError> fetch(const download::DownloadManager& manager, download::DownloadRequest request,
                                  std::optional<std::string> instance = std::nullopt,
                                  const FolderHold& hold = {}) {
  // Only CommandError becomes a return value. Another exception type leaves this function, and
  // when the call runs through fetch_async it surfaces at get() on the future.
  try {
    auto result = download::download_file(manager, "Test file", instance, request, hold);
    EXPECT_EQ(result, request.destination);
    return std::nullopt;
  } catch (const CommandError& e) {
    return e;
  }
}

// The request is captured by value because the parameter dies when this function returns, while
// the task may still be running. The manager is copied too, and since copies share one registry,
// the caller can pause or cancel the task through its own object. A future from std::async blocks
// in its destructor until the task has ended, so no download outlives the test body.
std::future<std::optional<CommandError>> fetch_async(const download::DownloadManager& manager,
                                                     download::DownloadRequest request) {
  return std::async(std::launch::async, [manager, request] { return fetch(manager, request); });
}

using DownloadFileTest = DownloadFixture;

// Pins down which digest decides when several are given: SHA-1 first, then SHA-256, then SHA-512.
// The worker is called directly, so each case makes exactly one attempt and a mismatch is seen
// before any retry logic.
TEST_F(DownloadFileTest, DigestChoiceOneAttempt) {
  const std::string body = "hello world";
  server.serve("/f", body);
  const std::string sha1 = sha1_hex(body), sha256 = sha256_hex(body), sha512 = sha512_hex(body);
  // All-zero digests of the right length (40, 64 and 128 hex digits) are well formed but wrong, so
  // these cases fail on the comparison and not on the format.
  const std::string bad1(40, '0'), bad256(64, '0'), bad512(128, '0');
  std::string upper1 = sha1;
  for (auto& c : upper1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    download::FileHash expected;
    std::optional<std::string> mismatch;  // expected technical text when the check fails
  };
  const std::string url = server.url("/f");
  // A correct SHA-1 beside a wrong SHA-512 passes, and a wrong SHA-1 beside a correct SHA-512
  // fails, so a weaker-ranked digest neither vetoes nor rescues the result. Letter case is
  // ignored, but a trailing space is not trimmed: it causes a mismatch and shows up in the message
  // before the closing bracket.
  const Case cases[] = {
      {{}, std::nullopt},
      {{sha1, {}, {}}, std::nullopt},
      {{upper1, {}, {}}, std::nullopt},
      {{sha1 + " ", {}, {}}, "sha1 mismatch for " + url + " (expected " + sha1 + " )"},
      {{bad1, {}, sha512}, "sha1 mismatch for " + url + " (expected " + bad1 + ")"},
      {{sha1, {}, bad512}, std::nullopt},
      {{{}, sha256, bad512}, std::nullopt},
      {{{}, bad256, {}}, "sha256 mismatch for " + url + " (expected " + bad256 + ")"},
      {{{}, {}, bad512}, "sha512 mismatch for " + url + " (expected " + bad512 + ")"},
      {{{}, {}, sha512}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // Each case gets a folder of its own, digest0, digest1 and so on. With a shared path, a file
    // left by a passing case would break the later check that a mismatch leaves no destination.
    const auto target_path = dest("digest" + std::to_string(n++) + "/file.bin");
    download::TaskControl control;
    download::AttemptCounters counters;
    auto error = download::run_download_worker(manager, {url, target_path, c.expected, true}, control,
                                               counters, manager.permits().acquire());
    if (!c.mismatch) {
      ASSERT_FALSE(error) << error->technical;
      EXPECT_EQ(read_text(target_path), body);
      // The attempt's own counter and the task's total must both equal the body size, 11 bytes for
      // "hello world".
      EXPECT_EQ(counters.downloaded, body.size());
      EXPECT_EQ(control.total_bytes.load(), body.size());
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, "Download verification failed.");
      EXPECT_EQ(error->technical, *c.mismatch);
      EXPECT_TRUE(error->retryable);
      EXPECT_FALSE(stdfs::exists(target_path));
    }
    EXPECT_TRUE(part_files(dir / "out").empty());
  }
  // Every case moved one permit into the worker, so a full count here proves that successes and
  // mismatches alike gave it back.
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
}

// A status error carries its code, reason phrase and retry flag out of a single attempt. Of the
// codes tried, 429 and those from 500 up may be retried, while 403 and 404 are final.
TEST_F(DownloadFileTest, StatusFailuresOneAttempt) {
  struct Case {
    int status;
    std::string reason;
    bool retryable;
  };
  // 599 has no standard reason phrase, so the technical text falls back to a placeholder, yet the
  // code still counts as a retryable server error.
  const Case cases[] = {{404, "Not Found", false},          {403, "Forbidden", false},
                        {429, "Too Many Requests", true},   {500, "Internal Server Error", true},
                        {503, "Service Unavailable", true}, {599, "<unknown status code>", true}};
  for (const auto& c : cases) {
    const std::string path = "/s" + std::to_string(c.status);
    server.serve_status(path, c.status, "nope");
    download::TaskControl control;
    download::AttemptCounters counters;
    auto error = download::run_download_worker(manager, {server.url(path), dest("s"), {}, true}, control,
                                               counters, manager.permits().acquire());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "The file could not be downloaded.");
    EXPECT_EQ(error->technical,
              "GET " + server.url(path) + " -> " + std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(error->retryable, c.retryable) << c.status;
    EXPECT_EQ(error->kind, ErrorKind::http_status);
    EXPECT_EQ(error->http_status, c.status);
    // The four-byte error body "nope" must not be added to the task's total.
    EXPECT_EQ(control.total_bytes.load(), 0u);
  }
  EXPECT_FALSE(stdfs::exists(dest("s")));
  EXPECT_TRUE(part_files(dir / "out").empty());
}

TEST_F(DownloadFileTest, NotFoundFailsAtOnceAsOneFailedTask) {
  server.serve_status("/missing.jar", 404);
  const auto url = server.url("/missing.jar");
  auto error = fetch(manager, {url, dest("missing.jar"), {}, {}}, "inst-1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "The file could not be downloaded.");
  EXPECT_EQ(error->technical, "GET " + url + " -> 404 Not Found");
  EXPECT_FALSE(error->retryable);
  // One request shows that a 404 skips the remaining attempts.
  EXPECT_EQ(server.count("/missing.jar"), 1u);
  // The failure is reported by exactly one closing event, and the task leaves the list, so a
  // listener neither sees the error twice nor keeps a dead entry.
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "failed");
  EXPECT_EQ(finals[0]["error"], "The file could not be downloaded.");
  EXPECT_EQ(finals[0]["name"], "Test file");
  EXPECT_TRUE(manager.list().empty());
}

// Whether another attempt follows is read from the kind and the retry flag, whatever the texts say.
TEST(DownloadRetry, FollowsTheKindNotTheText) {
  struct Case {
    const char* name;
    CommandError error;
    int attempt;
    bool again;
  };
  // For status errors the retry flag decides. The network and file cases set that flag to false
  // and still get another attempt, so there the kind decides. The third attempt is the last even
  // for a retryable error, and a not-found error from a hold ends at once.
  const Case cases[] = {
      {"final status", http_status_error(404, "The file could not be downloaded.", "GET x -> 404 Not Found"),
       1, false},
      {"final status, other words", http_status_error(403, "Refused.", "forbidden by the mirror"), 1, false},
      {"busy server", http_status_error(503, "The file could not be downloaded.", "GET x -> 503", true), 1,
       true},
      {"dropped connection reading like a status",
       CommandError(ErrorKind::network, "The download connection dropped.", "GET x -> connection reset",
                    false),
       1, true},
      {"file error reading like a status",
       CommandError(ErrorKind::file, "A file operation failed.", "GET x", false), 2, true},
      {"last attempt", CommandError(ErrorKind::network, "A network error occurred.", "reset", true), 3,
       false},
      {"destination refused by its hold", not_found_error("This instance"), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    download::TaskControl control;
    // The task holds 700 of 1000 bytes, of which the failed attempt contributed 200 downloaded and
    // 300 of total. Settling subtracts just that share, leaving 500 and 700, and does so whether
    // or not another attempt follows.
    control.downloaded_bytes = 700;
    control.total_bytes = 1000;
    const download::AttemptCounters counters{200, 300};
    EXPECT_EQ(download::settle_failed_attempt(control, counters, c.error, c.attempt), c.again);
    EXPECT_EQ(control.downloaded_bytes.load(), 500u);
    EXPECT_EQ(control.total_bytes.load(), 700u);
  }
  // A stop request outranks the error: this same network error on attempt 1 would otherwise be
  // tried again.
  download::TaskControl cancelled;
  cancelled.cancel.request_stop();
  EXPECT_FALSE(download::settle_failed_attempt(
      cancelled, {}, CommandError(ErrorKind::network, "A network error occurred.", "reset", true), 1));
}

TEST_F(DownloadFileTest, RetriesHalfASecondThenASecondApartAndTakesCountersBack) {
  const std::string body = make_body(5000);
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> times;
  server.on("GET", "/flaky", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m);
    times.push_back(std::chrono::steady_clock::now());
    // The time is pushed before this check, so the size is the attempt number: the first request
    // gets 503, the second 429 and the third the real body.
    if (times.size() < 3) {
      res.status = times.size() == 1 ? 503 : 429;
      res.set_content("busy", "text/plain");
      return;
    }
    res.set_content(body, "application/octet-stream");
  });
  ASSERT_FALSE(fetch(manager, {server.url("/flaky"), dest("flaky.bin"), {sha1_hex(body), {}, {}}, {}}));
  ASSERT_EQ(times.size(), 3u);
  // The lower bounds allow 20 ms of timer slack below the nominal waits of 500 ms and 1 s. The
  // upper bound of 900 ms keeps the first wait distinguishable from the second.
  EXPECT_GE(times[1] - times[0], 480ms);
  EXPECT_LT(times[1] - times[0], 900ms);
  EXPECT_GE(times[2] - times[1], 980ms);
  EXPECT_EQ(read_text(dest("flaky.bin")), body);
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "completed");
  // Exactly one body's worth of bytes is left at the end, so nothing from the two failed attempts
  // stays in the counters.
  EXPECT_EQ(finals[0]["downloaded_bytes"], body.size());
  EXPECT_EQ(finals[0]["total_bytes"], body.size());
  EXPECT_EQ(finals[0]["speed_bps"], 0);
  EXPECT_TRUE(finals[0]["error"].is_null());
}

TEST_F(DownloadFileTest, MismatchTriedThreeTimesLeavesDestinationCacheAndFolderClean) {
  const std::string body = make_body(3000);
  server.serve("/asset", body);
  // An existing file stands at the destination, so the test can show that a body failing its check
  // never replaces it.
  write_text(dest("asset"), "old content");
  const std::string wrong = sha1_hex("something else");
  auto error = fetch(manager, {server.url("/asset"), dest("asset"), {wrong, {}, {}}, {}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Download verification failed.");
  EXPECT_EQ(server.count("/asset"), 3u);
  EXPECT_EQ(read_text(dest("asset")), "old content");
  EXPECT_TRUE(part_files(dir / "out").empty());
  EXPECT_FALSE(stdfs::exists(dir / "data" / "downloads" / "cache" / wrong));
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "failed");
  EXPECT_EQ(finals[0]["error"], "Download verification failed.");
  // Three attempts fetched 3000 bytes each, yet the final event reports 0 and not 9000, because
  // each failed attempt takes its share back.
  EXPECT_EQ(finals[0]["downloaded_bytes"], 0);
  EXPECT_EQ(finals[0]["total_bytes"], 0);
}

// Cancels a download in each state where it can be blocked and expects the same result: a prompt
// end, one cancelled event, and no temporary, destination or cache file.
TEST_F(DownloadFileTest, CancelAtEveryWaitEndsPromptlyWithoutLeftovers) {
  enum class Where { permit, response, chunk, paused, between_attempts };
  const Where all[] = {Where::permit, Where::response, Where::chunk, Where::paused, Where::between_attempts};
  const std::string body = make_body(200000);
  for (Where where : all) {
    SCOPED_TRACE(static_cast<int>(where));
    // The recorder is shared by all rounds, so without clearing it the single final event expected
    // below would be counted together with earlier ones.
    events->clear();
    // With a single permit, holding it from outside is enough to keep a download waiting, and one
    // available permit means that no transfer holds any.
    download::DownloadManager small(events, dir / "data", download::download_http_profile(), 1);
    auto gate = std::make_shared<Gate>();
    const std::string path = "/cancel" + std::to_string(static_cast<int>(where));
    std::optional<Permit> blocker;
    std::function<bool()> ready;
    switch (where) {
      case Where::permit:
        // Taking the only permit leaves the task listed but unable to start its request.
        blocker = small.permits().acquire();
        ready = [&] { return small.list().size() == 1; };
        break;
      case Where::response:
        serve_after(server, path, body, gate);
        ready = [&] { return server.count(path) == 1; };
        break;
      case Where::chunk:
      case Where::paused:
        serve_held(server, path, body, 1000, gate);
        ready = [&] { return !small.list().empty() && small.list()[0].downloaded_bytes >= 1000; };
        break;
      case Where::between_attempts:
        server.serve_status(path, 503);
        // The request has arrived and the permit is free again, so the first attempt is over and
        // the task is in its wait before the second. It also shows that this wait does not occupy
        // a permit.
        ready = [&] { return server.count(path) == 1 && small.permits().available() == 1; };
        break;
    }
    auto done = fetch_async(small, {server.url(path), dest("c/file.bin"), {sha1_hex(body), {}, {}}, {}});
    ASSERT_TRUE(eventually(ready));
    const auto task = small.list().at(0);
    if (where == Where::paused) {
      small.pause(task.id);
      // Cancelling waits for a paused event, so the round really tests a paused transfer and not
      // one that is still receiving.
      ASSERT_TRUE(eventually([&] {
        for (const auto& p : progress())
          if (p["status"] == "paused") return true;
        return false;
      }));
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    small.cancel(task.id);
    // The gate is still closed here, so the held replies cannot be what ends the download; the
    // cancel alone must do it, within a second.
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    auto error = done.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Download cancelled.");
    EXPECT_EQ(error->technical, "cancelled by user");
    EXPECT_EQ(error->kind, ErrorKind::cancelled);
    auto finals = final_events();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]["status"], "cancelled");
    EXPECT_EQ(finals[0]["error"], "Download cancelled.");
    // Nothing may be reported after the closing event, or a listener could show a finished task as
    // active again.
    EXPECT_EQ(progress().back(), finals[0]);
    EXPECT_TRUE(part_files(dir / "out").empty());
    EXPECT_FALSE(stdfs::exists(dest("c/file.bin")));
    EXPECT_FALSE(stdfs::exists(dir / "data" / "downloads" / "cache" / sha1_hex(body)));
    EXPECT_TRUE(small.list().empty());
    // The cancel must end the wait itself and not merely be noticed after a second request.
    if (where == Where::between_attempts) EXPECT_EQ(server.count(path), 1u);
    // Releases a server handler that may still be waiting, which would otherwise sit there until
    // the gate's own time limit.
    gate->open();
  }
}

TEST_F(DownloadFileTest, PauseHoldsTheTransferAndResumeContinuesIt) {
  const std::string body = make_body(256 * 1024);
  // The 256 KiB body goes out as 64 pieces with 63 gaps of 4 ms, so it takes at least 252 ms. That
  // leaves time to pause it midway.
  serve_slowly(server, "/big", body, 4096, 4ms, /*announce=*/false);
  auto done = fetch_async(manager, {server.url("/big"), dest("big.bin"), {{}, sha256_hex(body), {}}, {}});
  auto task = only_task();
  ASSERT_TRUE(task);
  ASSERT_TRUE(eventually([&] { return manager.list().at(0).downloaded_bytes > 0; }));
  EXPECT_EQ(manager.list().at(0).total_bytes, 0u);  // no announced length

  download::DownloadManager clone = manager;  // clones share the registry
  clone.pause(task->id);
  EXPECT_EQ(manager.list().at(0).status, download::DownloadStatus::paused);
  const auto paused_at = std::chrono::steady_clock::now();
  // Events from before the pause are dropped, so the first one recorded from here on must already
  // say paused.
  events->clear();
  ASSERT_TRUE(events->wait_for(download::kDownloadProgressEvent, 1, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - paused_at, 400ms);
  EXPECT_EQ(progress().front()["status"], "paused");
  std::this_thread::sleep_for(100ms);  // a chunk already in flight may still land
  const auto held = manager.list().at(0).downloaded_bytes;
  std::this_thread::sleep_for(300ms);
  // Without the pause, the remaining pieces would keep arriving during these 300 ms and the count
  // would move.
  EXPECT_EQ(manager.list().at(0).downloaded_bytes, held);
  EXPECT_EQ(manager.permits().available(), download::kDownloadPermits - 1);  // the permit stays held
  EXPECT_EQ(part_files(dir / "out").size(), 1u);

  manager.resume(task->id);
  const auto resumed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.list().at(0).status, download::DownloadStatus::downloading);
  // The rest may finish between two polls, which empties the list, so an empty list also counts as
  // progress.
  ASSERT_TRUE(
      eventually([&] { return manager.list().empty() || manager.list()[0].downloaded_bytes > held; }, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - resumed_at, 200ms);

  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(read_text(dest("big.bin")), body);
  auto finals = final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["status"], "completed");
  // The total was unknown during the transfer, but the final event reports the real size.
  EXPECT_EQ(finals[0]["total_bytes"], body.size());
  EXPECT_EQ(finals[0]["downloaded_bytes"], body.size());
}

TEST_F(DownloadFileTest, CacheServesVerifiedCopiesWithoutRequestsOrTasks) {
  const std::string body = make_body(10000);
  const std::string sha1 = sha1_hex(body);
  std::string upper = sha1;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.serve("/lib.jar", body);
  const auto cache = dir / "data" / "downloads" / "cache";

  // The cache file is named by the caller's text as given.
  ASSERT_FALSE(fetch(manager, {server.url("/lib.jar"), dest("a/lib.jar"), {upper, {}, {}}, {}}));
  EXPECT_EQ(read_text(cache / upper), body);
  EXPECT_FALSE(stdfs::exists(cache / sha1));
  EXPECT_EQ(server.count("/lib.jar"), 1u);
  // The same digest in lower case misses the entry stored under the upper-case name, so a second
  // request is made and a second cache file appears.
  ASSERT_FALSE(fetch(manager, {server.url("/lib.jar"), dest("a2/lib.jar"), {sha1, {}, {}}, {}}));
  EXPECT_EQ(read_text(cache / sha1), body);
  EXPECT_EQ(server.count("/lib.jar"), 2u);

  // A hit: no request (the server is gone), no task, no event; missing folders are made.
  server.stop();
  events->clear();
  ASSERT_FALSE(fetch(manager, {server.url("/lib.jar"), dest("b/c/d/lib.jar"), {upper, {}, {}}, {}}));
  EXPECT_EQ(read_text(dest("b/c/d/lib.jar")), body);
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(part_files(dir / "out").empty());
  EXPECT_TRUE(part_files(cache).empty());

  // A truncated cache file is not trusted: the file is fetched and the cache repaired.
  FakeHttpServer again;
  // The new server has a different address, while cache entries are found by digest alone, so the
  // file stored from the first server is what gets examined next.
  again.serve("/lib.jar", body);
  write_text(cache / sha1, body.substr(0, body.size() / 2));
  ASSERT_FALSE(fetch(manager, {again.url("/lib.jar"), dest("e/lib.jar"), {sha1, {}, {}}, {}}));
  EXPECT_EQ(again.count("/lib.jar"), 1u);
  EXPECT_EQ(read_text(dest("e/lib.jar")), body);
  EXPECT_EQ(read_text(cache / sha1), body);

  // Without a well-formed SHA-1 the cache is neither read nor filled.
  ASSERT_FALSE(fetch(manager, {again.url("/lib.jar"), dest("f/lib.jar"), {{}, sha256_hex(body), {}}, {}}));
  ASSERT_FALSE(fetch(manager, {again.url("/lib.jar"), dest("g/lib.jar"), {{}, sha256_hex(body), {}}, {}}));
  // One request repaired the cache and two more came from the SHA-256 downloads, the second of
  // which could not reuse the first.
  EXPECT_EQ(again.count("/lib.jar"), 3u);
  std::size_t cache_files = 0;
  for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(cache)) ++cache_files;
  // Just the upper-case and lower-case SHA-1 names are present.
  EXPECT_EQ(cache_files, 2u);
}

TEST_F(DownloadFileTest, EmptyBodyAndReplacedDestination) {
  server.serve("/empty", "");
  server.serve("/new", "new content");
  write_text(dest("keep/existing.txt"), "old");
  ASSERT_FALSE(fetch(manager, {server.url("/empty"), dest("empty.txt"), {}, {}}));
  EXPECT_TRUE(stdfs::exists(dest("empty.txt")));
  // An empty body is a valid download and must still create a file, here of zero bytes.
  EXPECT_EQ(stdfs::file_size(dest("empty.txt")), 0u);
  ASSERT_FALSE(fetch(manager, {server.url("/new"), dest("keep/existing.txt"), {}, {}}));
  EXPECT_EQ(read_text(dest("keep/existing.txt")), "new content");
  EXPECT_TRUE(part_files(dir / "out").empty());
}

TEST_F(DownloadFileTest, AFolderAtTheDestinationStaysAFolder) {
  server.serve("/file", "twelve bytes");
  // One folder is empty and the other is not, because a plain remove would delete the empty one
  // but fail on the other. Both must survive.
  stdfs::create_directories(dest("saves"));
  write_text(dest("worlds/World/level.dat"), "level");
  for (const char* name : {"saves", "worlds"}) {
    SCOPED_TRACE(name);
    const auto error = fetch(manager, {server.url("/file"), dest(name), {}, {}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::file);
    EXPECT_TRUE(stdfs::is_directory(dest(name)));
  }
  EXPECT_EQ(read_text(dest("worlds/World/level.dat")), "level");
  EXPECT_TRUE(part_files(dir / "out").empty());
}

// A hold that refuses at its `refuse_at`-th taking (1: the folder, 2: the temporary file, 3: the move into
// place) ends the download there with its error, makes nothing more and tries no second time.
TEST_F(DownloadFileTest, AHoldThatRefusesEndsTheDownloadAndMakesNothingMore) {
  const std::string body = make_body(4000);
  server.serve("/held.jar", body);
  for (int refuse_at = 1; refuse_at <= 3; ++refuse_at) {
    SCOPED_TRACE(refuse_at);
    const auto folder = dest("h" + std::to_string(refuse_at));
    int taken = 0;
    const download::DownloadRequest request{server.url("/held.jar"), folder / "mods" / "held.jar", {}, {}};
    // Refusing from the given taking onward, and not only at it, keeps a further attempt from
    // slipping through. The returned lock is empty and owns no mutex, since only the call itself
    // matters here.
    const FolderHold hold = [&]() -> std::unique_lock<std::recursive_mutex> {
      if (++taken >= refuse_at) throw not_found_error("This instance");
      return {};
    };
    server.clear_log();
    const auto error = fetch(manager, request, std::nullopt, hold);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::not_found);
    EXPECT_EQ(error->message, "This instance could not be found.");
    // If the download tried again after the refusal, the hold would be taken more often than this.
    EXPECT_EQ(taken, refuse_at);
    // A refusal at the folder comes before any request is sent, while at the later two stages the
    // server has been asked once. The folder exists only once the first taking was granted.
    EXPECT_EQ(server.count("/held.jar"), refuse_at == 1 ? 0u : 1u);
    EXPECT_EQ(stdfs::exists(folder), refuse_at > 1);
    EXPECT_FALSE(stdfs::exists(request.destination));
    EXPECT_TRUE(part_files(dir / "out").empty());
  }

  // A copy from the download cache is refused the same way.
  const std::string sha1 = sha1_hex(body);
  // This download fills the cache. The next one could be served from it, yet its hold refuses at
  // once and not even the parent folder is made.
  ASSERT_FALSE(fetch(manager, {server.url("/held.jar"), dest("cached/held.jar"), {sha1, {}, {}}, {}}));
  const auto error = fetch(
      manager, {server.url("/held.jar"), dest("refused/mods/held.jar"), {sha1, {}, {}}, {}}, std::nullopt,
      []() -> std::unique_lock<std::recursive_mutex> { throw not_found_error("This instance"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::not_found);
  EXPECT_FALSE(stdfs::exists(dest("refused")));
}

}  // namespace
}  // namespace tolvar::test
