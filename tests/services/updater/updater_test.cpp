/*
 * Drives the updater commands from call to answer against a fake HTTP server. A test publishes
 * release records and signed packages there, sends commands through the app, and checks the reply
 * envelope, the pending update, the process-wide ready flag and the files on disk. The steps build
 * on each other: a check or a rollback request sets the pending update, a download fetches and
 * verifies its package, and an install, by command or on exit, replaces the executable. Tests that
 * repeat a check for the same version discard the pending update first, so that one case does not
 * colour the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "util/sync.hpp"

#include "services/updater/releases.hpp"
#include "services/updater/updater_service.hpp"
#include "support/fake_http_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::release_record;

// These texts are compared word for word. Where a test also looks at retryable, kUnreachable comes
// with true and the other two with false.
constexpr const char* kSomethingWrong = "Something went wrong while updating.";
constexpr const char* kUnreachable = "Couldn't reach the update server. Check your connection.";
constexpr const char* kSignature = "The downloaded update failed its signature check and was discarded.";

class Updater : public ::testing::Test {
 protected:
  // endpoints() is called while the fixture is still being built. It may use server because that
  // member is declared above app.
  Updater() : app(endpoints()) {
    // A known content lets tests tell whether the executable was replaced, kept or put back.
    test::write_text(exe, "old program");
    app.state->updater = std::make_shared<updater::UpdaterState>(updater::UpdaterSetup{
        .feed_base = server.base(),
        .public_key = key.public_key_line(),
        .current_version = "0.2.2",
        .executable = exe,
        .restart_args = {exe.string()},
        .package_folder = packages.path(),
    });
    // The flag belongs to the process and not to the fixture, so a download in an earlier test
    // could have left it set.
    process_flags().update_ready_flag = false;
  }

  // The files in the package folder.
  std::vector<std::filesystem::path> package_files() const {
    // The order of a directory listing is unspecified, so callers should rely on no more than an
    // empty or a single-entry result.
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(packages.path())) out.push_back(e.path());
    return out;
  }

  Endpoints endpoints() {
    Endpoints e;
    e.update_feed = server.base();
    return e;
  }

  void feed(const std::string& path, const Json& record) {
    server.serve(path, record.dump(), "application/json");
  }
  // A signed package at /pkg/<version> and the stable feed offering it.
  void offer(const std::string& version, const std::string& bytes = "package") {
    // The signature is made over the very bytes served, so the package verifies. A second call
    // replaces the stable feed, which is how tests move from one offered version to the next.
    server.serve("/pkg/" + version, bytes);
    feed("/latest.json", release_record(version, server.url("/pkg/" + version), key.signature_field(bytes)));
  }
  void set_updates(const std::function<void(settings::UpdatePreferences&)>& change) {
    settings::update_settings(app.state->settings_store,
                              [&](settings::LauncherSettings& s) { change(s.updates); });
  }
  // Expects success and unwraps the value. The expectation does not stop the test, so after a
  // failure the caller goes on with whatever the envelope held.
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json envelope = app.call(cmd, args);
    EXPECT_EQ(envelope["ok"], true) << cmd << " → " << envelope.dump();
    return envelope["value"];
  }
  // The counterpart of value for calls that must fail; it returns the error part for the caller to
  // inspect.
  Json error(const std::string& cmd, const Json& args = Json::object()) {
    Json envelope = app.call(cmd, args);
    EXPECT_EQ(envelope["ok"], false) << cmd << " → " << envelope.dump();
    return envelope["error"];
  }
  // manual is passed every time because the command refuses a call without it.
  Json check(bool manual = false) { return value("updater_check", {{"manual", manual}}); }

  // The order of these members matters. exe is built from bin, and app needs the server's address,
  // so app comes last; it is then also destroyed first, while the server and the folders still
  // exist.
  test::FakeHttpServer server;
  test::TestSigningKey key;
  test::TempDir bin;
  test::TempDir packages;
  std::filesystem::path exe = bin / "tolvar";
  test::TestApp app;
};

TEST_F(Updater, CheckAnswersTheRecordTheFeedOffers) {
  const std::string url = server.url("/pkg");
  // Builds a flat record, with url and signature at the top level, in contrast to the records that
  // nest them under platforms.
  const auto rec = [&](Json extra) {
    Json r = {{"url", url}, {"signature", "sig"}};
    r.update(extra);
    return r;
  };
  // Has no entry for Linux. It is an error even with version 0.2.1, which is older than the
  // running 0.2.2, so a missing platform is reported before versions are compared.
  const Json win = {{"windows-x86_64", {{"url", url}, {"signature", "s"}}}};
  struct Case {
    Json record;
    Json expected;  // an UpdateStatus subset, null, or {"error": message}
  };
  // A leading v is dropped, and name stands in for a missing version. Under semantic versioning
  // 0.2.2-beta.1 ranks below 0.2.2 and is no update, while 0.2.3-beta.1 ranks above it. Notes made
  // of white space become null, but " fix " keeps its spaces. A date keeps its offset as written,
  // and one that cannot be parsed fails the whole check.
  const Case cases[] = {
      {rec({{"version", "v0.2.3"}, {"notes", "Fixes"}, {"pub_date", "2025-05-01T15:30:00+05:30"}}),
       {{"version", "0.2.3"},
        {"current_version", "0.2.2"},
        {"notes", "Fixes"},
        {"pub_date", "2025-05-01T15:30:00+05:30"},
        {"channel", "stable"},
        {"rollback", false},
        {"downloaded", false}}},
      {rec({{"version", "0.2.2"}}), nullptr},
      {rec({{"version", "0.2.3-beta.1"}}), {{"version", "0.2.3-beta.1"}}},
      {rec({{"version", "0.2.2-beta.1"}}), nullptr},
      // Build metadata carries no precedence: the running version with a build tag is not newer.
      {rec({{"version", "0.2.2+b"}}), nullptr},
      {rec({{"version", "0.2.3+b.7"}}), {{"version", "0.2.3+b.7"}}},
      {rec({{"name", "0.2.4"}}), {{"version", "0.2.4"}}},
      {rec({{"version", "0.2.3"}, {"notes", " \n\t "}}), {{"notes", nullptr}, {"pub_date", nullptr}}},
      {rec({{"version", "0.2.3"}, {"notes", " fix "}}), {{"notes", " fix "}}},
      {{{"version", "0.2.3"}, {"platforms", win}}, {{"error", kSomethingWrong}}},
      {{{"version", "0.2.1"}, {"platforms", win}}, {{"error", kSomethingWrong}}},
      {{{"version", "0.2.3"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "s"}}}}}},
       {{"version", "0.2.3"}}},
      {rec({{"version", "0.2.3"}, {"pub_date", "May 1st"}}), {{"error", kSomethingWrong}}},
  };
  for (const auto& c : cases) {
    feed("/latest.json", c.record);
    // Drops what the previous case left pending, since several cases share a version.
    value("updater_discard");
    Json envelope = app.call("updater_check", {{"manual", false}});
    if (c.expected.is_object() && c.expected.contains("error")) {
      EXPECT_EQ(envelope["error"]["message"], c.expected["error"]) << c.record.dump();
      EXPECT_EQ(envelope["error"]["retryable"], false);
      continue;
    }
    ASSERT_EQ(envelope["ok"], true) << c.record.dump() << " → " << envelope.dump();
    if (c.expected.is_null()) {
      EXPECT_TRUE(envelope["value"].is_null()) << c.record.dump() << " → " << envelope.dump();
      continue;
    }
    // Compares just the keys a case names, so each case can list only what it is about.
    for (const auto& [k, v] : c.expected.items())
      EXPECT_EQ(envelope["value"][k], v) << c.record.dump() << " " << k;
  }
  EXPECT_EQ(server.requests().back().header("Accept"), "application/json");
  feed("/latest.json", release_record("0.2.3", url, "s"));
  check();
  std::vector<std::string> keys;
  // Kept in a named variable because items() refers to the object it is called on; a temporary
  // would be gone before the loop ran.
  const Json pending = value("updater_pending");
  for (const auto& [k, v] : pending.items()) keys.push_back(k);
  // The status has exactly these keys, in this order, and notes and pub_date are present even when
  // they are null.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "current_version", "notes", "pub_date", "channel",
                                            "rollback", "downloaded"}));
}

TEST_F(Updater, CheckStatusesAndBodies) {
  // 204 is the feed's way to say there is no update, so the check succeeds with null.
  server.serve_status("/latest.json", 204);
  EXPECT_TRUE(check().is_null());
  server.serve_status("/latest.json", 404);
  Json e = error("updater_check", {{"manual", false}});
  EXPECT_EQ(e["message"], kSomethingWrong);
  EXPECT_EQ(e["retryable"], false);
  // A body that breaks off counts as a connection problem and may be retried. The later body with
  // version given twice is complete, so it is refused as a bad record instead.
  server.serve("/latest.json", "{\"version\": ", "application/json");
  e = error("updater_check", {{"manual", false}});
  EXPECT_EQ(e["message"], kUnreachable);
  EXPECT_EQ(e["retryable"], true);
  server.serve("/latest.json", R"({"version":"0.2.3","version":"0.2.4","url":"u","signature":"s"})",
               "application/json");
  EXPECT_EQ(error("updater_check", {{"manual", false}})["message"], kSomethingWrong);
  // A missing argument gives a plain string as the error, not the object with message and
  // retryable that the updater's own failures give.
  EXPECT_TRUE(app.call("updater_check", Json::object())["error"].is_string()) << "manual is required";
}

TEST_F(Updater, SkippedVersionUnlessManual) {
  set_updates([](auto& u) { u.skipped_version = "0.2.3"; });
  // The skipped version is compared after the v is dropped, so both spellings are held back.
  for (const char* version : {"0.2.3", "v0.2.3"}) {
    feed("/latest.json", release_record(version, server.url("/p"), "s"));
    EXPECT_TRUE(check(false).is_null()) << version;
    // A manual check ignores the skip and leaves the version pending.
    EXPECT_EQ(check(true)["version"], "0.2.3") << version;
  }
  // A check that finds only the skipped version clears what a manual one offered.
  EXPECT_TRUE(check(false).is_null());
  EXPECT_TRUE(value("updater_pending").is_null());
  // Skipping covers that one version; the next release is offered as usual.
  feed("/latest.json", release_record("0.2.4", server.url("/p"), "s"));
  EXPECT_EQ(check(false)["version"], "0.2.4");
}

TEST_F(Updater, BetaChannelTakesTheNewerOfBothFeeds) {
  struct Case {
    std::optional<std::string> stable;  // nullopt: the feed is unreachable (500)
    std::optional<std::string> beta;
    Json expected;  // {version, channel}, null, or an error message
  };
  // 0.2.4-beta.1 beats 0.2.3, but 0.2.3-beta.2 ranks below the finished 0.2.3, and a tie goes to
  // stable. One failed feed is overlooked if the other has an update. If the other has none, the
  // result depends on which feed failed: a failed stable feed is an error, a failed beta feed is
  // simply no update.
  const Case cases[] = {
      {"0.2.3", "0.2.4-beta.1", {{"version", "0.2.4-beta.1"}, {"channel", "beta"}}},
      {"0.2.3", "0.2.3-beta.2", {{"version", "0.2.3"}, {"channel", "stable"}}},
      {"0.2.3", "0.2.3", {{"version", "0.2.3"}, {"channel", "stable"}}},
      {std::nullopt, "0.2.4-beta.1", {{"version", "0.2.4-beta.1"}, {"channel", "beta"}}},
      {std::nullopt, "0.2.0", kSomethingWrong},
      {"0.2.0", std::nullopt, nullptr},
  };
  set_updates([](auto& u) { u.channel = settings::UpdateChannel::beta; });
  for (const auto& c : cases) {
    const auto serve = [&](const std::string& path, const std::optional<std::string>& v) {
      if (v)
        feed(path, release_record(*v, server.url("/p"), "s"));
      else
        server.serve_status(path, 500);
    };
    serve("/latest.json", c.stable);
    serve("/beta/latest.json", c.beta);
    value("updater_discard");
    // Empties the log so that the count of two below covers this case's check alone.
    server.clear_log();
    Json envelope = app.call("updater_check", {{"manual", false}});
    if (c.expected.is_string()) {
      EXPECT_EQ(envelope["error"]["message"], c.expected);
    } else if (c.expected.is_null()) {
      EXPECT_TRUE(envelope["value"].is_null()) << envelope.dump();
    } else {
      EXPECT_EQ(envelope["value"]["version"], c.expected["version"]);
      EXPECT_EQ(envelope["value"]["channel"], c.expected["channel"]);
    }
    const auto log = server.requests();
    // Both feeds are asked in each case, stable first, even when stable answers 500, and neither
    // is asked twice.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/latest.json");
    EXPECT_EQ(log[1].path, "/beta/latest.json");
  }
  set_updates([](auto& u) { u.channel = settings::UpdateChannel::stable; });
  server.clear_log();
  // Back on the stable channel, the check must not touch the beta feed at all.
  check();
  EXPECT_EQ(server.count("/beta/latest.json"), 0u);
}

// All steps share one pending update, so their order matters: 0.2.3 gets downloaded, 0.2.4 takes
// its place, nothing is pending, 0.2.1 waits as a rollback, and 0.2.3 takes over again. The ready
// flag has to follow whether the pending package is downloaded.
TEST_F(Updater, PendingUpdateMovesWithChecksDownloadsAndRollbacks) {
  offer("0.2.3");
  check();
  EXPECT_EQ(value("updater_download")["downloaded"], true);
  EXPECT_TRUE(process_flags().update_ready_flag);

  // The same version again keeps the package; a failed check changes nothing.
  EXPECT_EQ(check()["downloaded"], true);
  EXPECT_TRUE(process_flags().update_ready_flag);
  server.serve_status("/latest.json", 500);
  error("updater_check", {{"manual", false}});
  EXPECT_EQ(value("updater_pending")["downloaded"], true);
  EXPECT_TRUE(process_flags().update_ready_flag);

  // A newer version replaces it, not downloaded.
  offer("0.2.4");
  EXPECT_EQ(check()["downloaded"], false);
  EXPECT_FALSE(process_flags().update_ready_flag);

  // No update clears it, but leaves a rollback alone.
  feed("/latest.json", release_record("0.2.2", server.url("/p"), "s"));
  EXPECT_TRUE(check().is_null());
  EXPECT_TRUE(value("updater_pending").is_null());
  // The record for a rollback comes from a path of its own, named by version, and not from the
  // feed that checks read.
  feed("/versions/0.2.1.json", release_record("0.2.1", server.url("/p"), "s"));
  EXPECT_EQ(value("updater_prepare_rollback", {{"version", "0.2.1"}})["rollback"], true);
  EXPECT_TRUE(check().is_null());
  EXPECT_EQ(value("updater_pending")["version"], "0.2.1");
  offer("0.2.3");
  // Unlike a check that finds nothing, one that finds an update does replace a waiting rollback.
  EXPECT_EQ(check()["rollback"], false);

  EXPECT_TRUE(value("updater_discard").is_null());
  EXPECT_TRUE(value("updater_pending").is_null());
}

TEST_F(Updater, DownloadKeepsOnlyAVerifiedPackage) {
  const test::TestSigningKey other;
  const std::string bytes = "package bytes";
  server.serve("/pkg", bytes);
  // One byte longer than what was signed, under a signature that is valid for the original.
  server.serve("/tampered", bytes + "!");
  const struct {
    std::string url;
    std::string signature;
    std::string message;
    bool retryable;
  } refused[] = {
      {"/pkg", other.signature_field(bytes), kSignature, false},
      {"/tampered", key.signature_field(bytes), kSignature, false},
      {"/pkg", "%%% not base64 %%%", kSignature, false},
      {"/missing", key.signature_field(bytes), kUnreachable, true},
  };
  EXPECT_EQ(error("updater_download")["message"], "There's no update to download.");
  // The cases are a signature by another key, altered bytes, a signature that cannot be decoded,
  // and a package that is not there. Only the last is worth retrying, as the others would fail the
  // same way again.
  for (const auto& c : refused) {
    feed("/latest.json", release_record("0.2.3", server.url(c.url), c.signature));
    value("updater_discard");
    check();
    Json e = error("updater_download");
    EXPECT_EQ(e["message"], c.message) << c.url;
    EXPECT_EQ(e["retryable"], c.retryable) << c.url;
    // The update itself stays pending after a refusal; it is just not downloaded, and no file may
    // remain in the package folder.
    EXPECT_EQ(value("updater_pending")["downloaded"], false);
    EXPECT_FALSE(process_flags().update_ready_flag);
    EXPECT_TRUE(package_files().empty()) << c.url;
  }
  // The pending update is still the one from the last case, which points at /missing, so no new
  // check is needed here.
  server.serve_status("/missing", 404);
  EXPECT_EQ(error("updater_download")["technical"], "Download request failed with status: 404 Not Found");
  EXPECT_EQ(server.requests().back().header("Accept"), "application/octet-stream");

  // The legacy (not prehashed) form verifies too.
  feed("/latest.json", release_record("0.2.3", server.url("/pkg"), key.signature_field(bytes, false)));
  value("updater_discard");
  check();
  EXPECT_EQ(value("updater_download")["downloaded"], true);
  // The signature is good, so the failure comes later and carries the general message, not
  // kSignature.
  EXPECT_EQ(error("updater_install")["message"], kSomethingWrong) << "the bytes cannot run";
  EXPECT_EQ(test::read_text(exe), "old program") << "rolled back";
}

TEST_F(Updater, APackageChangedAfterItsDownloadIsNotInstalled) {
  // Minisign signs a digest of the file in the prehashed form and the file itself in the legacy
  // form, so the check before an install is tried with both.
  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    const std::string bytes(300000, 'n');
    server.serve("/pkg/0.2.3", bytes);
    feed("/latest.json",
         release_record("0.2.3", server.url("/pkg/0.2.3"), key.signature_field(bytes, prehashed)));
    value("updater_discard");
    check();
    EXPECT_EQ(value("updater_download")["downloaded"], true);
    const auto files = package_files();
    // An ASSERT, because files[0] below needs the entry to exist.
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(test::read_text(files[0]), bytes);

    std::string changed = bytes;
    // Changes one byte in the middle and keeps the length at 300000, so a comparison of sizes
    // would not notice.
    changed[150000] = 'X';
    test::write_text(files[0], changed);
    const Json e = error("updater_install");
    EXPECT_EQ(e["message"], kSignature);
    EXPECT_EQ(test::read_text(exe), "old program");
    EXPECT_FALSE(std::filesystem::exists(bin / "tolvar.previous"));
    // The count must be 1, the old executable alone, which would also expose a leftover under a
    // name the test does not know.
    std::size_t in_bin = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(bin.path())) ++in_bin;
    EXPECT_EQ(in_bin, 1U) << "no partial copy beside the executable";
    // The changed file is dropped: the update must be downloaded again.
    EXPECT_EQ(value("updater_pending")["downloaded"], false);
    EXPECT_FALSE(process_flags().update_ready_flag);
    EXPECT_TRUE(package_files().empty());
  }
}

TEST_F(Updater, ProgressEventsAreThrottledAndReachTheTotal) {
  const std::string bytes(1000, 'p');
  server.on("GET", "/pkg", [&](const httplib::Request&, httplib::Response& res) {
    // Sends the 1000 bytes in four pieces of 250 with 20 ms before each, so the client sees
    // progress at 250, 500, 750 and 1000.
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               sink.write(bytes.data() + offset, 250);
                               return true;
                             });
  });
  feed("/latest.json", release_record("0.2.3", server.url("/pkg"), key.signature_field(bytes)));
  check();
  const auto started = std::chrono::steady_clock::now();
  value("updater_download");
  const auto took = std::chrono::steady_clock::now() - started;
  // The first piece and the total always; between them one event per interval at most, so a download that
  // takes less than one interval (the usual case) gives exactly two, and a stalled machine a few more.
  const auto events = app.events->named("updater://progress");
  // The division counts whole intervals. A download shorter than one interval gives 2 + 0 = 2
  // events; the limit of 4 below holds because there are only four pieces.
  const auto allowed = 2u + static_cast<std::size_t>(took / updater::kProgressInterval);
  ASSERT_GE(events.size(), 2u);
  EXPECT_LE(events.size(), std::min<std::size_t>(allowed, 4u));
  EXPECT_EQ(events.front().payload, (Json{{"version", "0.2.3"}, {"downloaded", 250}, {"total", 1000}}));
  EXPECT_EQ(events.back().payload, (Json{{"version", "0.2.3"}, {"downloaded", 1000}, {"total", 1000}}));

  // Already downloaded: answered at once, no event.
  app.events->clear();
  // The second call must find the package already there; the event list was cleared so that any
  // new event would show.
  EXPECT_EQ(value("updater_download")["downloaded"], true);
  EXPECT_TRUE(app.events->named("updater://progress").empty());
}

TEST_F(Updater, OneDownloadAtATimeAndADiscardWins) {
  Notification release_package;
  server.on("GET", "/slow", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the reply back until the test allows it. The timeout ends the wait after 20 seconds,
    // so a failing test cannot hang here for good.
    release_package.wait({}, std::chrono::seconds(20));
    res.set_content("slow", "application/octet-stream");
  });
  feed("/latest.json", release_record("0.2.3", server.url("/slow"), key.signature_field("slow")));
  check();
  // Runs on its own thread because the call does not return until the server replies.
  auto first = std::async(std::launch::async, [&] { return app.call("updater_download"); });
  while (server.count("/slow") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // By now the server has seen the first request, so that download is certainly under way and this
  // one must be turned away.
  Json second = error("updater_download");
  EXPECT_EQ(second["message"], "The update is already downloading.");
  EXPECT_EQ(second["technical"], "concurrent updater download");
  // Has to come before notify; otherwise the first download could finish before the discard.
  value("updater_discard");
  release_package.notify();
  // The bytes and the signature match, so the refusal comes only from the pending update having
  // gone while they were on their way.
  const Json e = first.get()["error"];
  EXPECT_EQ(e["message"], "A newer update replaced this one.");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_FALSE(process_flags().update_ready_flag);
}

TEST_F(Updater, InstallNeedsAPackageAndOnExitReplacesTheExecutable) {
  Json e = error("updater_install");
  EXPECT_EQ(e["message"], "The update isn't downloaded yet.");
  EXPECT_EQ(e["technical"], "install without bytes");

  offer("0.2.3", "new program");
  check();
  value("updater_download");
  {
    // The lock is held elsewhere past the deadline: nothing is installed.
    std::lock_guard held(app.state->updater->mutex);
    updater::update_on_exit(*app.state->updater, std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::read_text(exe), "old program");
  // The call that timed out left the package in place, so this one can still install it. The new
  // text is no runnable program and yet it stays, unlike with updater_install above, where such
  // bytes are rolled back.
  updater::update_on_exit(*app.state->updater);
  EXPECT_EQ(test::read_text(exe), "new program");
  // The replaced executable is kept beside the new one under this name.
  EXPECT_EQ(test::read_text(bin / "tolvar.previous"), "old program");
}

TEST_F(Updater, FailedInstallOnExitIsShownAtTheNextStart) {
  // The executable's folder cannot take the new file (it is gone, as a read-only one would refuse it).
  const auto record = bin / "update_install_failed.json";
  // Replaces the fixture's state with one whose executable lies in a folder that was never
  // created, and which has a place to record a failed install.
  app.state->updater = std::make_shared<updater::UpdaterState>(updater::UpdaterSetup{
      .feed_base = server.base(),
      .public_key = key.public_key_line(),
      .current_version = "0.2.2",
      .executable = bin / "gone" / "tolvar",
      .restart_args = {},
      .failed_install_record = record,
  });
  // Without a record on disk the answer is null and not an error.
  EXPECT_TRUE(value("updater_take_failed_install").is_null());
  offer("0.2.3", "new program");
  check();
  value("updater_download");
  // The failure does not come back to the caller; the record file is the only trace the test looks
  // for.
  updater::update_on_exit(*app.state->updater);
  EXPECT_TRUE(std::filesystem::exists(record));

  // The next start (a new state over the same data) answers the note once.
  app.state->updater = std::make_shared<updater::UpdaterState>(
      updater::UpdaterSetup{.current_version = "0.2.2", .failed_install_record = record});
  // The new state was given only the running version 0.2.2, so the 0.2.3 must come from the file.
  // Taking the note also deletes it.
  EXPECT_EQ(value("updater_take_failed_install"), (Json{{"version", "0.2.3"}, {"message", kSomethingWrong}}));
  EXPECT_TRUE(value("updater_take_failed_install").is_null());
  EXPECT_FALSE(std::filesystem::exists(record));

  // A note that is not one is dropped.
  test::write_text(record, "[1]");
  // "[1]" is valid JSON but not an object. It is answered as if there were no note, and the file
  // goes so that it is not read again at each start.
  EXPECT_TRUE(value("updater_take_failed_install").is_null());
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(Updater, ReleaseNotesAreTheFileInItsOrder) {
  server.serve("/releases.json",
               R"([{"version":"0.2.3","notes":"New","pub_date":"2025-05-01","url":"x"},{"version":"0.1.0"},)"
               R"({"version":"0.2.1","notes":"Old","pub_date":null}])",
               "application/json");
  // The order stays 0.2.3, 0.1.0, 0.2.1 and is not sorted by version. The extra url is dropped,
  // missing notes become an empty string, and a missing date becomes null.
  EXPECT_EQ(value("get_release_notes"),
            Json::parse(R"([{"version":"0.2.3","notes":"New","pub_date":"2025-05-01"},)"
                        R"({"version":"0.1.0","notes":"","pub_date":null},)"
                        R"({"version":"0.2.1","notes":"Old","pub_date":null}])"));
  EXPECT_EQ(server.requests().back().header("User-Agent"), "TolvarLauncher/0.2.2");
  // In turn: no version, notes that are null rather than absent, a key given twice, and an object
  // where a list is needed. One bad entry fails the whole list.
  for (const char* bad : {R"([{"notes":"x"}])", R"([{"version":"1.0.0","notes":null}])",
                          R"([{"version":"1.0.0","version":"1.0.1"}])", R"({"version":"1.0.0"})"}) {
    server.serve("/releases.json", bad, "application/json");
    Json e = error("get_release_notes");
    EXPECT_EQ(e["message"], "A network error occurred.") << bad;
    EXPECT_EQ(e["retryable"], true);
  }
  // A refusal by the server names its status and is not retryable, unlike a body that cannot be
  // used.
  server.serve_status("/releases.json", 404);
  Json e = error("get_release_notes");
  EXPECT_EQ(e["message"], "The server returned an error (404 Not Found).");
  EXPECT_EQ(e["retryable"], false);
}

TEST_F(Updater, RollbackTargetsAreOlderReleasesWithTheirRecordCheck) {
  // 0.2.3 is newer than the running version and 0.2.2 equals it, so both are left out. "v0.2.0"
  // and "0.2" are not strict version numbers. 0.2.2-beta.1 ranks below 0.2.2 and therefore counts
  // as older.
  server.serve(
      "/releases.json",
      R"([{"version":"0.2.3"},{"version":"0.2.2"},{"version":"0.2.1","notes":"a"},{"version":"v0.2.0"},)"
      R"({"version":"0.2"},{"version":"0.2.2-beta.1"},{"version":"0.2.0","pub_date":"d"}])",
      "application/json");
  // 0.2.0 gets no answer of its own here. It is still listed, but with installable false.
  for (const char* path : {"/versions/0.2.1.json", "/versions/0.2.2-beta.1.json"}) {
    server.on("HEAD", path, [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  }
  const Json targets = value("updater_rollback_targets");
  EXPECT_EQ(targets,
            Json::parse(R"([{"version":"0.2.1","notes":"a","pub_date":null,"installable":true},)"
                        R"({"version":"0.2.2-beta.1","notes":"","pub_date":null,"installable":true},)"
                        R"({"version":"0.2.0","notes":"","pub_date":"d","installable":false}])"));
  // The record is only probed, not fetched, and versions already ruled out cause no request.
  for (const auto& r : server.requests()) {
    if (r.path.rfind("/versions/", 0) == 0) EXPECT_EQ(r.method, "HEAD");
  }
  EXPECT_EQ(server.count("/versions/0.2.3.json") + server.count("/versions/v0.2.0.json"), 0u);
}

TEST_F(Updater, PrepareRollbackMakesTheRequestedVersionPending) {
  // The match is strict: a leading v, which a feed record may carry, is refused here, and so is a
  // space. The technical text quotes the input unchanged.
  for (const char* bad : {"0.2", "v0.2.1", " 0.2.1", ""}) {
    Json e = error("updater_prepare_rollback", {{"version", bad}});
    EXPECT_EQ(e["message"], "That isn't a valid version.");
    EXPECT_EQ(e["technical"], std::string("rollback to \"") + bad + "\"");
  }
  // The file for 0.2.1 offers 0.2.0. The version inside must equal the one asked for, or a
  // different release would be installed.
  feed("/versions/0.2.1.json", release_record("0.2.0", server.url("/p"), "s"));
  Json e = error("updater_prepare_rollback", {{"version", "0.2.1"}});
  EXPECT_EQ(e["message"], "Version 0.2.1 can't be installed from here.");
  EXPECT_EQ(e["technical"], "versions/0.2.1.json did not offer 0.2.1");
  EXPECT_EQ(error("updater_prepare_rollback", {{"version", "0.1.0"}})["message"], kSomethingWrong) << "404";
  // None of the failed attempts may have written a skipped version.
  EXPECT_FALSE(settings::read_settings(app.state->settings_store).updates.skipped_version);

  // A downloaded update gives way to the rollback.
  offer("0.2.3");
  check();
  value("updater_download");
  // The status below must still say stable, although the preference is now beta.
  set_updates([](auto& u) { u.channel = settings::UpdateChannel::beta; });
  feed("/versions/0.2.1.json", release_record("0.2.1", server.url("/p"), "s"));
  const Json status = value("updater_prepare_rollback", {{"version", "0.2.1"}});
  EXPECT_EQ(status, (Json{{"version", "0.2.1"},
                          {"current_version", "0.2.2"},
                          {"notes", "Fixes"},
                          {"pub_date", "2025-05-01T10:00:00Z"},
                          {"channel", "stable"},
                          {"rollback", true},
                          {"downloaded", false}}));
  EXPECT_FALSE(process_flags().update_ready_flag);
  // Preparing the rollback marks the running 0.2.2 as skipped, so automatic checks will not offer
  // it again straight after going back to 0.2.1. Reading the file itself shows that the setting
  // was saved and not just held in memory.
  EXPECT_EQ(json::parse_file_strict(app.state->settings_store.path())["updates"]["skipped_version"], "0.2.2");
}

}  // namespace
}  // namespace tolvar
