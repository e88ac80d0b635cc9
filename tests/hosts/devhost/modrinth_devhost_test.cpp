// The Modrinth browsing commands through the real tolvar-devhost against a loopback fake Modrinth: the exact
// requests, the mapped answers, the response-cache entries, the always-offline mode and the ages served after
// a failed request.
#include <gtest/gtest.h>

#include <chrono>

#include "services/cache/response_cache.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// The name is taken relative to the modrinth folder under TOLVAR_FIXTURES_DIR, so
// "projects_batch.json" is read from modrinth/projects_batch.json there.
std::string fixture(const std::string& name) {
  return test::read_text(stdfs::path(TOLVAR_FIXTURES_DIR) / "modrinth" / name);
}

// One search hit whose values are picked to show where each part of the answer comes from. The
// page says limit 10 while the tests ask for 20, 0 or 250, so a limit of 10 in the answer can only
// have been read from this body. The type "plugin" is one the tests never search for, which shows
// that the answer's type is mapped and not copied.
const char* kSearchPage =
    R"({"hits":[{"project_id":"P7dR8mSH","project_type":"plugin","slug":"fabric-api","author":"modmuss50",)"
    R"("title":"Fabric API","description":"Lightweight","categories":["library"],"display_categories":["fabric"],)"
    R"("versions":["1.20.1"],"downloads":5,"follows":6,"icon_url":null,"date_created":"2019",)"
    R"("date_modified":"2024","license":"Apache-2.0","gallery":[],"color":1}],"offset":40,"limit":10,)"
    R"("total_hits":1234})";

// Gives each test its own fake service, home folder and devhost process, because gtest builds a
// new fixture object for every test. No cache entry or recorded request carries over from one test
// to the next.
struct ModrinthDevhost : ::testing::Test {
  void SetUp() override {
    // The connectivity probe needs an answer before the host starts, since the check at the end of
    // SetUp expects Modrinth to be reachable. targets() leaves this path out again, so probes do
    // not disturb the request lists that the tests compare.
    fake.serve("/v2/tag/category", "[]", "application/json");
    host = std::make_unique<test::DevhostProcess>(home.path(), Json{{"modrinth", fake.base()}});
    ASSERT_TRUE(host->ready());
    // Forces the check now, so a test begins with Modrinth known to be reachable and a later
    // offline error cannot stem from a failed probe.
    ASSERT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
  }
  // Request targets other than the connectivity probe, from the `from`-th on.
  std::vector<std::string> targets(std::size_t from = 0) const {
    // The filter looks at the path, while the collected value is the target, which still has the
    // query string and its percent-encoding. Tests can therefore compare the request as it was
    // sent.
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path != "/v2/tag/category") out.push_back(r.target);
    }
    // A `from` past the end is cut to the size, which gives an empty list where the iterator would
    // otherwise run beyond end(). With 3 targets, `from` 3 and `from` 5 both give nothing.
    return {out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end()};
  }
  stdfs::path cache_dir() const { return host->data_dir() / "cache" / "modrinth"; }
  // Puts a backdated entry where the host looks for it, replacing one already stored under the
  // same key. The age becomes whole seconds: 99 hours puts cached_at 356400 seconds before now.
  // `data` must have the mapped form the host answers with, not Modrinth's own form, because that
  // is what the cache holds.
  void write_entry(const std::string& key, std::chrono::hours age, const Json& data) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The path comes from the cache's own function, so a test only has to know the key and not how
    // a key turns into a file name.
    test::write_text(cache::cache_entry_path(cache_dir(), key),
                     R"({"cached_at":)" + std::to_string(now - std::chrono::seconds(age).count()) +
                         R"(,"data":)" + json::dump_compact(data) + "}");
  }

  // Members are destroyed in reverse order, so the host goes first, while the fake service and the
  // home folder it uses still exist. Keep `host` last. It is a pointer because it can only be
  // built in SetUp, once the fake's address and the probe answer are there.
  test::FakeHttpServer fake;
  test::TempDir home;
  std::unique_ptr<test::DevhostProcess> host;
};

// Lays `changes` over a complete default query, so a case lists only what differs. A null
// `changes` has no items and leaves the defaults as they are.
Json search_query(Json changes) {
  Json q{{"query", "lights"},
         {"project_type", "mod"},
         {"loader", "fabric"},
         {"game_version", "1.20.1"},
         {"categories", Json::array()},
         {"sort", "relevance"},
         {"offset", 40},
         {"limit", 20},
         {"source", "modrinth"}};
  for (auto& [k, v] : changes.items()) {
    // The marker removes the key altogether. That keeps three inputs apart: a missing field, a
    // field set to null (pass nullptr) and an empty string, each of which the cases below use.
    if (v == "<absent>") {
      q.erase(k);
    } else {
      q[k] = v;
    }
  }
  return q;
}

// Every case is a separate search_mods call that must cause exactly one request. The second half
// then looks at the mapped answer and at the cache files those calls left behind.
TEST_F(ModrinthDevhost, SearchSendsTheExactQueryAndMapsTheHits) {
  fake.serve("/v2/search", kSearchPage, "application/json");
  // Facets are a JSON array of arrays, percent-encoded. Decoded, this one reads
  // [["project_type:mod"],["categories:fabric"],["versions:1.20.1"]]. Modrinth joins the outer
  // groups with AND, so each filter needs a group of its own.
  const std::string mod_fabric_1201 =
      "facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22versions%3A1.20.1%"
      "22%5D%5D";
  const std::string mod_1201 = "facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1%22%5D%5D";
  // The limit is held within 1 to 100: 0 is sent as 1 and 250 as 100. A loader that is missing,
  // empty or "all" adds no facet, but "All" is taken as a loader name, so the comparison is
  // case-sensitive. A shader search keeps "iris" and drops the default "fabric", and a datapack
  // search drops the loader too. Each category gets its own group, and the quote in a"b is escaped
  // for JSON first and for the URL second, giving %5C%22. "followers" is sent as "follows", and a
  // space as %20, not as a plus sign.
  const std::vector<std::pair<Json, std::string>> cases{
      {{}, "query=lights&" + mod_fabric_1201 + "&index=relevance&offset=40&limit=20"},
      {{{"limit", 0}}, "query=lights&" + mod_fabric_1201 + "&index=relevance&offset=40&limit=1"},
      {{{"limit", 250}}, "query=lights&" + mod_fabric_1201 + "&index=relevance&offset=40&limit=100"},
      {{{"loader", "<absent>"}}, "query=lights&" + mod_1201 + "&index=relevance&offset=40&limit=20"},
      {{{"loader", ""}}, "query=lights&" + mod_1201 + "&index=relevance&offset=40&limit=20"},
      {{{"loader", "all"}}, "query=lights&" + mod_1201 + "&index=relevance&offset=40&limit=20"},
      {{{"loader", "All"}, {"game_version", "all"}},
       "query=lights&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3AAll%22%5D%5D"
       "&index=relevance&offset=40&limit=20"},
      {{{"project_type", "shader"}, {"loader", "iris"}, {"game_version", nullptr}},
       "query=lights&facets=%5B%5B%22project_type%3Ashader%22%5D%2C%5B%22categories%3Airis%22%5D%5D"
       "&index=relevance&offset=40&limit=20"},
      {{{"project_type", "shader"}, {"game_version", ""}},
       "query=lights&facets=%5B%5B%22project_type%3Ashader%22%5D%5D&index=relevance&offset=40&limit=20"},
      {{{"project_type", "datapack"}, {"categories", {"magic", "a\"b"}}},
       "query=lights&facets=%5B%5B%22project_type%3Adatapack%22%5D%2C%5B%22versions%3A1.20.1%22%5D%2C"
       "%5B%22categories%3Amagic%22%5D%2C%5B%22categories%3Aa%5C%22b%22%5D%5D&index=relevance&offset=40&"
       "limit=20"},
      {{{"sort", "followers"}, {"query", ""}},
       "query=&" + mod_fabric_1201 + "&index=follows&offset=40&limit=20"},
      {{{"sort", "newest"}, {"query", "\xC3\xA9 a-._~"}},
       "query=%C3%A9%20a-._~&" + mod_fabric_1201 + "&index=newest&offset=40&limit=20"},
  };
  for (const auto& [changes, query] : cases) {
    SCOPED_TRACE(changes.dump());
    // Counted anew for each case, so the comparison below sees only the requests of this one call
    // and also fails if there is more than one.
    const std::size_t before = targets().size();
    const Json answer = host->invoke("search_mods", {{"query", search_query(changes)}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(targets(before), std::vector<std::string>{"/v2/search?" + query});
    // The contains() test must come first: `changes` is const, and reading a missing key of a
    // const Json with [] is not allowed.
    const bool datapack = changes.contains("project_type") && changes["project_type"] == "datapack";
    // Only a datapack search puts its own type on the hits. In the other cases, shader searches
    // among them, the page's "plugin" comes out as "mod".
    EXPECT_EQ(answer["value"]["hits"][0]["project_type"], datapack ? "datapack" : "mod");
  }

  // The hits, numbers from the answer, and the cache entry under the raw limit.
  const Json answer = host->value("search_mods", {{"query", search_query({{"limit", 0}})}});
  // Comparing the dumped text also fixes the order of the members. Modrinth's short description
  // lands in `summary` and `description` stays null, "fabric" moves to the loaders, `color` is
  // dropped, and the limit is the page's 10 although 0 was asked for.
  EXPECT_EQ(
      json::dump_compact(answer),
      R"({"hits":[{"source":"modrinth","project_type":"mod","id":"P7dR8mSH","slug":"fabric-api",)"
      R"("name":"Fabric API","summary":"Lightweight","description":null,"author":"modmuss50","icon_url":null,)"
      R"("downloads":5,"followers":6,"categories":["library"],"loaders":["fabric"],"game_versions":["1.20.1"],)"
      R"("license":"Apache-2.0","gallery":[],"source_url":null,"date_created":"2019","date_updated":"2024"}],)"
      R"("offset":40,"limit":10,"total_hits":1234})");
  // The key ends in the caller's limit 0, while the request carried limit=1. Raw limits that lead
  // to the same request therefore still get separate entries.
  const stdfs::path entry = cache::cache_entry_path(cache_dir(), "search|mod|lights|fabric|1.20.1|0|[]|40|0");
  ASSERT_TRUE(stdfs::exists(entry));
  const std::string stored = test::read_text(entry);
  EXPECT_TRUE(stored.starts_with(R"({"cached_at":)")) << stored;
  // The entry holds the mapped answer, not the body Modrinth sent. Only the timestamp between the
  // two checked ends is left open, as it changes from run to run.
  EXPECT_TRUE(stored.ends_with(R"(,"data":)" + json::dump_compact(answer) + "}")) << stored;
  EXPECT_EQ(entry.filename().string().size(), 45u);
  EXPECT_TRUE(
      stdfs::exists(cache::cache_entry_path(cache_dir(), "search|mod|lights|fabric|1.20.1|0|[]|40|250")));
  // The categories are written into the key as a JSON list with a space after the comma, and
  // "fabric" stays in it although the datapack request left the loader out.
  EXPECT_TRUE(stdfs::exists(cache::cache_entry_path(
      cache_dir(), R"(search|datapack|lights|fabric|1.20.1|0|["magic", "a\"b"]|40|20)")));
}

// Checks how ids and filters are written into request paths, and that cache keys keep them as the
// caller gave them.
TEST_F(ModrinthDevhost, ProjectAndVersionRequestsHitTheirExactPaths) {
  const Json sodium = json::parse_strict(fixture("projects_batch.json"))[1];
  // One handler answers both kinds of request and tells them apart by "/version?". The question
  // mark is expected even when no filter follows it. `sodium` is captured by reference, so the
  // requests have to be made while this test body is running.
  fake.on_regex("GET", "/v2/project/.*", [&](const httplib::Request& req, httplib::Response& res) {
    const bool list = req.target.find("/version?") != std::string::npos;
    res.set_content(list ? fixture("project_versions_lithium.json") : sodium.dump(), "application/json");
  });
  // An id has to stay a single path segment. The slash in "a/b" is sent as %2F, since a bare one
  // would address a different path, and é is sent as its two UTF-8 bytes.
  for (const auto& [id, path] :
       std::vector<std::pair<std::string, std::string>>{{"AANobbMI", "/v2/project/AANobbMI"},
                                                        {"a b", "/v2/project/a%20b"},
                                                        {"a/b", "/v2/project/a%2Fb"},
                                                        {"\xC3\xA9", "/v2/project/%C3%A9"}}) {
    const std::size_t before = targets().size();
    const Json project = host->value("get_mod_project", {{"source", "modrinth"}, {"projectId", id}});
    EXPECT_EQ(targets(before), std::vector<std::string>{path});
    EXPECT_EQ(project["name"], "Sodium");
    // The key uses the id before percent-encoding, for example project|a b.
    EXPECT_TRUE(stdfs::exists(cache::cache_entry_path(cache_dir(), "project|" + id)));
  }

  const std::string fabric = "loaders=%5B%22fabric%22%5D&";
  const std::string v1201 = "game_versions=%5B%221.20.1%22%5D&";
  // Each row gives loader, game version, project type and the expected query, where every filter
  // that is sent ends in "&". "all", an empty string and no value add nothing, while "All" is sent
  // as it stands. Datapacks always ask for the loader "datapack", whichever loader was given. A
  // shader list passes "iris" on but drops "Iris", and a resource pack list sends no loader at
  // all.
  const std::vector<std::tuple<Json, Json, std::string, std::string>> lists{
      {nullptr, nullptr, "mod", ""},
      {"fabric", "1.20.1", "mod", fabric + v1201},
      {"all", "all", "mod", ""},
      {"All", "", "mod", "loaders=%5B%22All%22%5D&"},
      {"fabric", "1.20.1", "datapack", "loaders=%5B%22datapack%22%5D&" + v1201},
      {nullptr, nullptr, "datapack", "loaders=%5B%22datapack%22%5D&"},
      {"iris", nullptr, "shader", "loaders=%5B%22iris%22%5D&"},
      {"Iris", "1.20.1", "shader", v1201},
      {"fabric", "1.20.1", "resourcepack", v1201},
      {"fab\"ric", nullptr, "mod", "loaders=%5B%22fab%5C%22ric%22%5D&"},
  };
  for (const auto& [loader, game_version, type, query] : lists) {
    SCOPED_TRACE(loader.dump() + " " + game_version.dump() + " " + type);
    // One request is expected per row, although the version-list keys checked at the end name no
    // project type. An entry stored a moment ago does not replace the request while the service
    // answers.
    const std::size_t before = targets().size();
    Json args{{"source", "modrinth"}, {"projectId", "gvQqBUqZ"}, {"projectType", type}};
    // A null in the table means that the argument is left out of the call, not that it is sent as
    // null.
    if (!loader.is_null()) args["loader"] = loader;
    if (!game_version.is_null()) args["gameVersion"] = game_version;
    const Json versions = host->value("get_mod_versions", args);
    EXPECT_EQ(targets(before), std::vector<std::string>{"/v2/project/gvQqBUqZ/version?" + query});
    // The fake returns the same list whatever the query says, so 43 in every row shows that the
    // host leaves the filtering to Modrinth.
    ASSERT_EQ(versions.size(), 43u);
    // The type is the one the caller asked for: the same body yields "mod", "datapack", "shader"
    // or "resourcepack" depending on the row.
    EXPECT_EQ(versions[0]["project_type"], type);
    EXPECT_EQ(versions[0]["id"], "nMhjKWVE");
  }
  // The version-list key holds the raw filters: "all" and none are two entries.
  EXPECT_TRUE(stdfs::exists(cache::cache_entry_path(cache_dir(), "versions|gvQqBUqZ|all|all")));
  EXPECT_TRUE(stdfs::exists(cache::cache_entry_path(cache_dir(), "versions|gvQqBUqZ||")));
}

// The project is fetched once online to get a true mapped answer, which is then stored again with
// an old date before the preference is switched.
TEST_F(ModrinthDevhost, AlwaysOfflineAnswersOnlyFromTheCache) {
  const Json sodium = json::parse_strict(fixture("projects_batch.json"))[1];
  fake.serve("/v2/project/AANobbMI", sodium.dump(), "application/json");
  const Json online = host->value("get_mod_project", {{"source", "modrinth"}, {"projectId", "AANobbMI"}});
  // Ten days old: any age serves while offline.
  write_entry("project|AANobbMI", std::chrono::hours(240), online);

  ASSERT_EQ(host->invoke("set_offline_mode", {{"preference", "alwaysoffline"}})["ok"], true);
  // Taken after the switch, so the online fetch above does not count against the offline calls.
  const std::size_t before = targets().size();
  // At 240 hours the entry is far past the 100 hours allowed after a failed request, yet it is
  // returned unchanged.
  EXPECT_EQ(host->value("get_mod_project", {{"source", "modrinth"}, {"projectId", "AANobbMI"}}), online);
  const Json offline = {{"message", "You're offline. Connect to the internet to use this feature."},
                        {"retryable", false},
                        {"technical", "network request attempted while offline"}};
  // Nothing was stored for this id, nor for the search and the version list below, so each gives
  // the same offline error, marked as not retryable.
  EXPECT_EQ(host->error("get_mod_project", {{"source", "modrinth"}, {"projectId", "other"}}), offline);
  EXPECT_EQ(host->error("search_mods", {{"query", search_query({})}}), offline);
  EXPECT_EQ(
      host->error("get_mod_versions", {{"source", "modrinth"}, {"projectId", "x"}, {"projectType", "mod"}}),
      offline);
  EXPECT_EQ(targets(before), std::vector<std::string>{});
}

// Two failures are covered: versions answer 503, while projects and searches are not served and
// come back as not found. Both fall back to the cache if the entry is young enough.
TEST_F(ModrinthDevhost, AFailedRequestIsAnsweredFromAYoungEnoughEntry) {
  // Project entries serve up to 100 h, versions 50 h, search pages 8 h 20 min.
  fake.on_regex("GET", "/v2/version/.*",
                [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // These are complete entries in mapped form. The name "Cached" can only come from the cache, as
  // the fake never sends it.
  const Json project = json::parse_strict(
      R"({"source":"modrinth","project_type":"mod","id":"p","slug":"s","name":"Cached","summary":"",)"
      R"("description":null,"author":"","icon_url":null,"downloads":0,"followers":0,"categories":[],"loaders":[],)"
      R"("game_versions":[],"license":null,"gallery":[],"source_url":null,"date_created":null,"date_updated":null})");
  const Json version = json::parse_strict(
      R"({"source":"modrinth","id":"v","project_id":"p","name":"Cached","version_number":"1","loaders":[],)"
      R"("game_versions":[],"dependencies":[],"files":[],"downloads":0,"version_type":"release"})");
  const Json page{{"hits", Json::array({project})}, {"offset", 0}, {"limit", 1}, {"total_hits", 1}};
  // The project and version ages lie one hour either side of their limits, 99 and 101 around 100,
  // and 49 and 51 around 50, so the running time of the test cannot tip them over.
  write_entry("project|young", std::chrono::hours(99), project);
  write_entry("project|old", std::chrono::hours(101), project);
  write_entry("version|young", std::chrono::hours(49), version);
  write_entry("version|old", std::chrono::hours(51), version);
  write_entry(R"(search|mod|young|||0|[]|0|1)", std::chrono::hours(2), page);
  write_entry(R"(search|mod|old|||0|[]|0|1)", std::chrono::hours(9), page);

  auto get_project = [&](const char* id) {
    return host->invoke("get_mod_project", {{"source", "modrinth"}, {"projectId", id}});
  };
  EXPECT_EQ(get_project("young")["value"]["name"], "Cached");
  // With the entry too old, the caller gets the error of the request itself.
  EXPECT_EQ(get_project("old")["error"]["message"], "This Modrinth resource could not be found.");

  // The version read behind resolve_mod_dependencies: 503 three times, then the cache or the failure.
  auto resolve = [&](const char* id) {
    // invoke() returns the whole envelope, which is needed because one call succeeds and the other
    // fails.
    return host->invoke(
        "resolve_mod_dependencies",
        {{"source", "modrinth"}, {"versionId", id}, {"loader", ""}, {"minecraftVersion", ""}});
  };
  // The cached version lists no dependencies, so a successful resolve gives an empty array.
  EXPECT_EQ(resolve("young"), (Json{{"ok", true}, {"value", Json::array()}}));
  EXPECT_EQ(resolve("old")["error"]["message"], "Modrinth is temporarily unavailable.");
  // A 503 is tried three times in all before the host gives up and looks at the cache.
  EXPECT_EQ(fake.count("/v2/version/old"), 3u);

  auto search = [&](const char* words) {
    // Every default that would alter the key has to be changed: a missing loader and game version
    // leave the two empty fields in search|mod|young|||0|[]|0|1, and offset 0 and limit 1 form its
    // end.
    return host->invoke("search_mods", {{"query", search_query({{"query", words},
                                                                {"loader", "<absent>"},
                                                                {"game_version", "<absent>"},
                                                                {"offset", 0},
                                                                {"limit", 1}})}});
  };
  EXPECT_EQ(search("young")["value"], page);
  EXPECT_EQ(search("old")["error"]["message"], "This Modrinth resource could not be found.");
}

}  // namespace
}  // namespace tolvar
