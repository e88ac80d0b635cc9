/*
 * Checks how the version list is fetched, cached and replaced by its cache when the server fails.
 * Online, the server is asked first even if the cache is seconds old. An error status or repeated
 * refusals fall back to a cache within its age limit, whereas a broken or cut-off body is reported
 * as an error and leaves the cache alone. Offline, a cache is used whatever its age and nothing is
 * sent. The tests steer this through the fake's replies, the offline flag and cache files written
 * with a chosen age in seconds.
 */
#include "services/minecraft/manifest.hpp"

#include <httplib.h>

#include <thread>

#include "minecraft_fixture.hpp"
#include "services/cache/response_cache.hpp"
#include "util/command_error.hpp"

namespace tolvar::minecraft {
namespace {

using namespace std::chrono_literals;
using ManifestTest = MinecraftFixture;

const std::string kManifestPath = "/mc/game/version_manifest_v2.json";

std::string real_manifest() {
  return test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "minecraft/version_manifest_v2.json");
}

// A list of two versions, newest first, whose positions the tests rely on: index 0 is the snapshot
// with a null sha1, index 1 is release 1.14 with one. Tests change their own copy to drop or add
// fields.
Json small_manifest() {
  return Json{{"latest", {{"release", "1.21"}, {"snapshot", "24w14a"}}},
              {"versions",
               {{{"id", "24w14a"},
                 {"type", "snapshot"},
                 {"url", "https://x/24w14a.json"},
                 {"time", "t"},
                 {"releaseTime", "2024-04-03T12:00:00+00:00"},
                 {"sha1", nullptr}},
                {{"id", "1.14"},
                 {"type", "release"},
                 {"url", "https://x/1.14.json"},
                 {"time", "t"},
                 {"releaseTime", "2019-04-23T14:52:44+00:00"},
                 {"sha1", "abc"}}}}};
}

TEST_F(ManifestTest, FreshFetchIsAnsweredAndCachedCompactly) {
  fake.serve(kManifestPath, real_manifest());
  const VersionManifestV2 m = fetch_version_manifest(service.meta);
  EXPECT_GT(m.versions.size(), 800u);
  // These ids belong to the stored manifest file and have to change along with it.
  EXPECT_EQ(m.latest.release, "26.2");
  EXPECT_EQ(m.versions.front().id, "26.3-snapshot-9");
  EXPECT_EQ(fake.server().requests().at(0).header("User-Agent"), "TolvarLauncher/0.1");

  const std::string cached = test::read_text(cache_file());
  // rfind with position 0 tests for a prefix, so cached_at has to be the first key. Parsing and
  // dumping again gives the same text only if the file was written without extra whitespace and
  // the key order survives.
  EXPECT_EQ(cached.rfind("{\"cached_at\":", 0), 0u);
  EXPECT_EQ(cached, json::dump_compact(json::parse_strict(cached)));
  EXPECT_EQ(cached.find("complianceLevel"), std::string::npos);  // only modelled fields are kept
  const Json entry = json::parse_strict(cached)["data"]["versions"][0];
  EXPECT_EQ(entry.dump(), serialize_manifest_entry(m.versions.front()).dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  // The keys keep the order in which they were written. Sorted keys would put releaseTime before
  // sha1, time and type.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "url", "time", "releaseTime", "sha1"}));
}

TEST_F(ManifestTest, EntryWithoutSha1IsCachedAsNull) {
  Json manifest = small_manifest();
  manifest["versions"][0].erase("sha1");
  fake.serve(kManifestPath, manifest.dump());
  // A missing sha1 reads as no value, the same as an explicit null, and is written back as null so
  // that the key is present in the cache.
  EXPECT_FALSE(fetch_version_manifest(service.meta).versions[0].sha1);
  EXPECT_TRUE(json::parse_strict(test::read_text(cache_file()))["data"]["versions"][0]["sha1"].is_null());
}

TEST_F(ManifestTest, AlwaysOfflineUsesAnyCacheAndSendsNothing) {
  *offline = true;
  // With no cache there is nothing to answer from. The error is not retryable, because trying
  // again cannot help while the setting is on.
  const CommandError none = command_error_of([&] { fetch_version_manifest(service.meta); });
  EXPECT_EQ(none.message, "You're offline. Connect to the internet to use this feature.");
  EXPECT_EQ(none.technical, "network request attempted while offline");
  EXPECT_FALSE(none.retryable);

  // The cache is a year old and still accepted: the age limit of the online fallback does not
  // apply offline.
  write_cache(small_manifest(), 365 * 24 * 3600);
  EXPECT_EQ(fetch_version_manifest(service.meta).versions.at(1).id, "1.14");
  EXPECT_EQ(fake.server().total_requests(), 0u);
}

TEST_F(ManifestTest, FailedFetchFallsBackToACacheYoungerThanItsLimit) {
  fake.serve(kManifestPath, "", 503);
  // Ten seconds on either side of the limit leave room for the time the test itself takes. The
  // younger cache answers in place of the 503, the older one is refused and the call fails.
  write_cache(small_manifest(), kManifestFallbackMaxAge - 10);
  EXPECT_EQ(fetch_version_manifest(service.meta).versions.size(), 2u);

  write_cache(small_manifest(), kManifestFallbackMaxAge + 10);
  const CommandError stale = command_error_of([&] { fetch_version_manifest(service.meta); });
  EXPECT_EQ(stale.message, "Couldn't reach Mojang's servers to list Minecraft versions.");
  EXPECT_EQ(stale.technical, "version manifest fetch failed and no cache available");
  EXPECT_TRUE(stale.retryable);
  EXPECT_EQ(fake.server().count(kManifestPath), 2u);  // a status reply is never repeated
}

TEST_F(ManifestTest, InvalidBodyIsANetworkErrorAndKeepsTheCache) {
  write_cache(small_manifest(), 5);
  const std::string before = test::read_text(cache_file());
  // The first body is not JSON. The second is a valid manifest followed by another value, which
  // strict parsing must refuse instead of stopping after the first document.
  for (const std::string& body : {std::string("<html>"), small_manifest().dump() + " {}"}) {
    fake.serve(kManifestPath, body);
    const CommandError e = command_error_of([&] { fetch_version_manifest(service.meta); });
    EXPECT_EQ(e.message, "A network error occurred.");
    EXPECT_TRUE(e.retryable);
  }
  Json missing_key = small_manifest();
  missing_key["versions"][1].erase("releaseTime");
  fake.serve(kManifestPath, missing_key.dump());
  // The body parses but one version lacks a required field, and the error names that field. One
  // bad entry fails the whole list; it is not skipped.
  EXPECT_NE(command_error_of([&] { fetch_version_manifest(service.meta); }).technical.find("releaseTime"),
            std::string::npos);
  // The three failed fetches left the cache file unchanged byte for byte, so a bad reply cannot
  // replace a good list.
  EXPECT_EQ(test::read_text(cache_file()), before);
}

TEST_F(ManifestTest, BodyCutShortIsANetworkErrorEvenWithACache) {
  write_cache(small_manifest(), 5);
  fake.server().on("GET", kManifestPath, [](const httplib::Request&, httplib::Response& res) {
    // Announces 10,000 bytes but sends only the 11 of the opening fragment. The cache is five
    // seconds old and would do as a fallback, yet the call has to report the error, and it does so
    // after a single request.
    res.set_content_provider(10'000, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("{\"latest\": ", 11);
                               return false;  // drops the connection mid-body
                             });
  });
  const CommandError e = command_error_of([&] { fetch_version_manifest(service.meta); });
  EXPECT_EQ(e.message, "A network error occurred.");
  EXPECT_NE(e.technical.find("partial"), std::string::npos) << e.technical;  // the transfer's own failure
  EXPECT_EQ(fake.server().count(kManifestPath), 1u);
}

TEST_F(ManifestTest, TheEntryIsAResponseCacheEntry) {
  const auto folder = cache_file().parent_path();
  fake.serve(kManifestPath, small_manifest().dump());
  fetch_version_manifest(service.meta);
  // Read at the second it was written, whatever the wall clock says by now.
  const auto written = json::parse_strict(test::read_text(cache_file()))["cached_at"].get<std::uint64_t>();
  // The maximum age is 0, so the entry is accepted only because the clock passed in returns the
  // very second it was written.
  const auto stored = cache::read_cache_entry_data(
      folder, kManifestCacheKey, 0, [written] { return std::optional<std::uint64_t>(written); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(read_version_manifest(*stored).versions.size(), 2u);
  EXPECT_EQ(cache::cache_entry_path(folder, kManifestCacheKey), cache_file());

  Json other = small_manifest();
  other["latest"]["release"] = "1.14";
  // The clock returns second 1, which makes the entry decades old. The offline fetch below still
  // reads it, which proves that entries written by the general cache functions are understood here
  // too.
  cache::write_cache_entry(folder, kManifestCacheKey, other, [] { return std::optional<std::uint64_t>(1); });
  *offline = true;
  EXPECT_EQ(fetch_version_manifest(service.meta).latest.release, "1.14");
}

// Writing the cache is secondary: the fetched list has to be returned even though the folder is
// gone.
TEST_F(ManifestTest, MissingCacheFolderIsNotAnError) {
  std::filesystem::remove_all(data() / "cache");
  fake.serve(kManifestPath, small_manifest().dump());
  EXPECT_EQ(fetch_version_manifest(service.meta).versions.size(), 2u);
}

TEST_F(ManifestTest, RefusedConnectionsAreRepeatedTwiceWithWaits) {
  const int port = test::closed_port();
  service.meta.meta_base = "http://127.0.0.1:" + std::to_string(port);
  // Nothing listens for the first two sends (t = 0 and t = 300 ms); the third (t = 1100 ms) is answered.
  httplib::Server late;
  late.Get(kManifestPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content(small_manifest().dump(), "application/json");
  });
  // The server starts after 700 ms, between the second send at 300 ms and the third at 1100 ms, so
  // the first two are refused. It needs its own thread because listen() blocks until stop() is
  // called.
  std::thread starter([&] {
    std::this_thread::sleep_for(700ms);
    late.listen("127.0.0.1", port);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_version_manifest(service.meta).versions.size(), 2u);
  // The waits are 300 ms and then 800 ms, so a shorter total would mean that one was skipped.
  // There is no upper limit, as a slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1100ms);
  // Has to come before join(), since the thread cannot end while listen() is running.
  late.stop();
  starter.join();
}

TEST_F(ManifestTest, ThreeRefusalsFallBackToTheCache) {
  service.meta.meta_base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // Two waits stand between three sends. Shortening them to 1 ms keeps the test quick without
  // changing the number of attempts.
  service.meta.retry_waits[0] = service.meta.retry_waits[1] = 1ms;
  write_cache(small_manifest(), 60);
  EXPECT_EQ(fetch_version_manifest(service.meta).versions.size(), 2u);
}

TEST_F(ManifestTest, VersionOrderByReleaseTime) {
  Json manifest = small_manifest();
  // Appended last although it is newer than 1.14. In a list ordered newest first, its position
  // would make it the oldest, so the expected results hold only if release times are compared.
  manifest["versions"].push_back({{"id", "1.17"},
                                  {"type", "release"},
                                  {"url", "u"},
                                  {"time", "t"},
                                  {"releaseTime", "2021-06-08T11:00:40+00:00"}});
  fake.serve(kManifestPath, manifest.dump());
  EXPECT_EQ(lookup_version_order(service.meta, "1.14", "1.17"), std::strong_ordering::less);
  EXPECT_EQ(lookup_version_order(service.meta, "1.17", "1.14"), std::strong_ordering::greater);
  EXPECT_EQ(lookup_version_order(service.meta, "1.14", "1.14"), std::strong_ordering::equal);
  // An id that is not listed gives no order instead of an error.
  EXPECT_FALSE(lookup_version_order(service.meta, "1.14", "9.9"));
  fake.serve(kManifestPath, "", 500);
  // The lookups above have filled the cache, which would otherwise answer for the failing server.
  // With both gone, the result is empty and the fetch error does not reach the caller.
  std::filesystem::remove(cache_file());
  EXPECT_FALSE(lookup_version_order(service.meta, "1.14", "1.17"));
}

}  // namespace
}  // namespace tolvar::minecraft
