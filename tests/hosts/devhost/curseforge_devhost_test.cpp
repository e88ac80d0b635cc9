// The CurseForge provider through the real tolvar-devhost against a loopback fake CurseForge that refuses
// every request without the test key: the configuration check, the key rules, the exact search query and the
// mapped records.
#include <gtest/gtest.h>

#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// The blanks are part of the stored value. The key still counts as configured and is accepted,
// while a key of blanks alone counts as missing.
const char* kKey = " test-key ";

// The page figures are fixed at index 40, size 20 and 5000 hits whatever was asked, which shows
// whether the launcher reports the server's figures or its own. The J delimiter is needed because
// the name ends in a parenthesis followed by a quote, which would close a plain raw string.
const char* kSearch =
    R"J({"data":[{"id":238222,"gameId":432,"name":"Just Enough Items (JEI)","slug":"jei","summary":"View Items",)J"
    R"("downloadCount":294000000,"classId":6,"authors":[{"id":1,"name":"mezz"}],"logo":{"thumbnailUrl":"t",)"
    R"("url":"u"},"categories":[{"name":"API and Library"}],"links":{"websiteUrl":"https://cf/jei"},)"
    R"("latestFiles":[{"id":1,"modId":238222,"displayName":"d","fileName":"f","fileLength":1,"fileDate":"x",)"
    R"("downloadCount":0,"gameVersions":["1.20.1","Forge"]}],"dateCreated":"2015","dateModified":"2024"}],)"
    R"("pagination":{"index":40,"pageSize":20,"resultCount":1,"totalCount":5000}})";

// A file record with awkward values: no download URL, loaders, Java and the client side mixed in
// with game versions, and the SHA-1 hash listed after the MD5 one.
const char* kFiles =
    R"({"data":[{"id":4712868,"modId":238222,"displayName":"jei 15.2","fileName":"jei-15.2.jar",)"
    R"("downloadUrl":null,"gameVersions":["1.20.1","Forge","NeoForge","Client","Java 17","1.20"],)"
    R"("hashes":[{"value":"md5","algo":2},{"value":"sha","algo":1}],"dependencies":[{"modId":1,"relationType":3}],)"
    R"("fileLength":1112891,"fileDate":"2023-08-19T21:53:48.3Z","downloadCount":12}]})";

struct CurseForgeDevhost : ::testing::Test {
  void SetUp() override {
    // One handler answers every GET below /v1/, so the key check comes before any choice of reply.
    fake.on_regex("GET", "/v1/.*", [](const httplib::Request& req, httplib::Response& res) {
      // The server reads the value without its surrounding blanks.
      if (req.get_header_value("x-api-key") != "test-key") {
        res.status = 403;
        return;
      }
      // The path excludes the query string, so both comparisons hold whatever parameters were
      // sent. Any other path is answered as a single project.
      const bool search = req.path == "/v1/mods/search";
      const bool files = req.path.ends_with("/files");
      res.set_content(search  ? kSearch
                      : files ? kFiles
                              : std::string(R"({"data":)") + search_mod() + "}",
                      "application/json");
    });
    host = std::make_unique<test::DevhostProcess>(home.path(), Json{{"curseforge", fake.base()}});
    ASSERT_TRUE(host->ready());
  }
  // A project reply wraps the first search record, so both routes give the launcher the same data
  // to map.
  static std::string search_mod() {
    const Json page = json::parse_strict(kSearch);
    return page["data"][0].dump();
  }
  // A failed assertion here leaves only this helper, not the calling test, which goes on with the
  // key as it was.
  void set_key(const Json& key) {
    ASSERT_EQ(host->invoke("set_curseforge_api_key", {{"apiKey", key}})["ok"], true);
  }
  std::vector<std::string> targets(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.target);
    // Clamping the start to the list's size gives an empty result when from lies past the end,
    // instead of an invalid iterator.
    return {out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end()};
  }

  test::FakeHttpServer fake;
  test::TempDir home;
  // Declared last so that the devhost is destroyed before its home folder and the server it talks
  // to.
  std::unique_ptr<test::DevhostProcess> host;
};

// Starts from a full query and overwrites only the given keys; an empty or null changes value
// leaves it as it is. The category is set in each query yet appears in none of the expected
// request strings, so sending it would fail the search test.
Json query(const Json& changes) {
  Json q{{"query", "jei"},          {"project_type", "mod"}, {"loader", nullptr}, {"game_version", nullptr},
         {"categories", {"magic"}}, {"sort", "relevance"},   {"offset", 0},       {"limit", 20},
         {"source", "curseforge"}};
  for (const auto& [k, v] : changes.items()) q[k] = v;
  return q;
}

TEST_F(CurseForgeDevhost, TheKeyDecidesAndIsSentAsStored) {
  EXPECT_EQ(host->value("is_curseforge_configured"), false);
  const Json missing = {{"message", "Add a CurseForge API key in Settings to enable CurseForge."},
                        {"retryable", false},
                        {"technical", "curseforge api key not configured"}};
  EXPECT_EQ(host->error("search_mods", {{"query", query({})}}), missing);
  set_key("   ");
  EXPECT_EQ(host->value("is_curseforge_configured"), false);
  EXPECT_EQ(host->error("get_mod_project", {{"source", "curseforge"}, {"projectId", "238222"}}), missing);
  // The calls above fail or answer locally: without a usable key, no request leaves the launcher.
  EXPECT_EQ(fake.total_requests(), 0u);

  set_key(" wrong ");
  const Json rejected = host->error("get_mod_project", {{"source", "curseforge"}, {"projectId", "238222"}});
  EXPECT_EQ(rejected["message"], "CurseForge rejected the configured API key.");
  // The status and URL are reported, but the key must not appear anywhere in the error, which the
  // next line checks.
  EXPECT_EQ(rejected["technical"], "403 Forbidden from " + fake.base() + "/v1/mods/238222");
  EXPECT_EQ(json::dump_compact(rejected).find("wrong"), std::string::npos);

  set_key(kKey);
  EXPECT_EQ(host->value("is_curseforge_configured"), true);
  EXPECT_EQ(host->value("resolve_mod_dependencies", {{"source", "curseforge"},
                                                     {"versionId", "4712868"},
                                                     {"loader", "forge"},
                                                     {"minecraftVersion", "1.20.1"}}),
            Json::array());
  // The single request is the one rejected above. Resolving dependencies answers with an empty
  // list without contacting the server, even with a valid key.
  EXPECT_EQ(fake.total_requests(), 1u);
}

TEST_F(CurseForgeDevhost, SearchSendsTheExactQuery) {
  set_key(kKey);
  const std::string head = "/v1/mods/search?gameId=432&";
  // The full string is compared, so parameter order counts. A limit of 0 is raised to 1 and 200
  // lowered to 50; followers sorts by the same field as relevance. Empty text, an unknown loader
  // and the game version "all" are left out, as is the loader for a resource pack. Blanks are
  // encoded as %20.
  const std::vector<std::pair<Json, std::string>> cases{
      {{}, "classId=6&sortField=2&sortOrder=desc&index=0&pageSize=20&searchFilter=jei"},
      {{{"limit", 0}}, "classId=6&sortField=2&sortOrder=desc&index=0&pageSize=1&searchFilter=jei"},
      {{{"limit", 200}, {"offset", 40}},
       "classId=6&sortField=2&sortOrder=desc&index=40&pageSize=50&searchFilter=jei"},
      {{{"query", ""}, {"sort", "followers"}}, "classId=6&sortField=2&sortOrder=desc&index=0&pageSize=20"},
      {{{"query", "jei mod"}, {"sort", "downloads"}},
       "classId=6&sortField=6&sortOrder=desc&index=0&pageSize=20&searchFilter=jei%20mod"},
      {{{"project_type", "resourcepack"}, {"loader", "forge"}, {"sort", "updated"}},
       "classId=12&sortField=3&sortOrder=desc&index=0&pageSize=20&searchFilter=jei"},
      {{{"loader", "neoforge"}, {"game_version", "1.20.1"}, {"sort", "newest"}},
       "classId=6&sortField=11&sortOrder=desc&index=0&pageSize=20&searchFilter=jei&modLoaderType=6&"
       "gameVersion=1.20.1"},
      {{{"loader", "liteloader"}, {"game_version", "all"}},
       "classId=6&sortField=2&sortOrder=desc&index=0&pageSize=20&searchFilter=jei"},
      {{{"project_type", "datapack"}, {"game_version", "1.20 pre"}},
       "classId=6945&sortField=2&sortOrder=desc&index=0&pageSize=20&searchFilter=jei&gameVersion=1.20%20pre"},
      {{{"project_type", "shader"}},
       "classId=6552&sortField=2&sortOrder=desc&index=0&pageSize=20&searchFilter=jei"},
      {{{"project_type", "modpack"}},
       "classId=4471&sortField=2&sortOrder=desc&index=0&pageSize=20&searchFilter=jei"},
  };
  for (const auto& [changes, expected] : cases) {
    SCOPED_TRACE(changes.dump());
    // Remembering the count isolates this round's requests. Comparing with a list of one also
    // proves that a search sends a single request.
    const std::size_t before = targets().size();
    const Json page = host->value("search_mods", {{"query", query(changes)}});
    EXPECT_EQ(targets(before), std::vector<std::string>{head + expected});
    // These are the server's figures: the offset is 40 even in the rounds that asked for index 0.
    EXPECT_EQ(page["offset"], 40);
    EXPECT_EQ(page["limit"], 20);
    EXPECT_EQ(page["total_hits"], 5000);
  }
  const Json page = host->value("search_mods", {{"query", query({{"project_type", "datapack"}})}});
  // The search asked for data packs, yet the hit is a mod: the type does not follow the query. The
  // mixed gameVersions list is split, with Forge going to the loaders in its original case and
  // 1.20.1 to the game versions.
  EXPECT_EQ(json::dump_compact(page["hits"][0]),
            R"({"source":"curseforge","project_type":"mod","id":"238222","slug":"jei",)"
            R"J("name":"Just Enough Items (JEI)","summary":"View Items","description":null,"author":"mezz",)J"
            R"("icon_url":"t","downloads":294000000,"followers":0,"categories":["API and Library"],)"
            R"("loaders":["Forge"],"game_versions":["1.20.1"],"license":null,"gallery":[],)"
            R"("source_url":"https://cf/jei","date_created":"2015","date_updated":"2024"})");
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("User-Agent"), "");
}

TEST_F(CurseForgeDevhost, ProjectAndFilesMapTheRecords) {
  set_key(kKey);
  const Json project = host->value("get_mod_project", {{"source", "curseforge"}, {"projectId", "238222"}});
  EXPECT_EQ(project["id"], "238222");
  EXPECT_EQ(project["project_type"], "mod");
  EXPECT_EQ(targets().back(), "/v1/mods/238222");

  const Json versions = host->value("get_mod_versions", {{"source", "curseforge"},
                                                         {"projectId", "238222"},
                                                         {"loader", "Fabric"},
                                                         {"gameVersion", "1.20.1"},
                                                         {"projectType", "mod"}});
  // The loader is given as "Fabric" with a capital and still maps to type 4, so its case does not
  // matter.
  EXPECT_EQ(targets().back(), "/v1/mods/238222/files?pageSize=50&modLoaderType=4&gameVersion=1.20.1");
  // The version number is the file name, since the record has no separate one. Forge and NeoForge
  // become lower-case loaders, while Client and Java 17 are dropped from both lists. The null URL
  // becomes an empty string, the SHA-1 is picked by its algo value rather than its position, and
  // the listed dependency is not carried over.
  EXPECT_EQ(
      json::dump_compact(versions),
      R"([{"source":"curseforge","project_type":"mod","id":"4712868","project_id":"238222","name":"jei 15.2",)"
      R"("version_number":"jei-15.2.jar","changelog":null,"loaders":["forge","neoforge"],)"
      R"("game_versions":["1.20.1","1.20"],"dependencies":[],"files":[{"filename":"jei-15.2.jar","url":"",)"
      R"("primary":true,"size":1112891,"sha1":"sha","sha512":null}],"date_published":"2023-08-19T21:53:48.3Z",)"
      R"("downloads":12,"version_type":"release"}])");

  host->value("get_mod_versions", {{"source", "curseforge"},
                                   {"projectId", "238222"},
                                   {"loader", "Fabric"},
                                   {"gameVersion", "all"},
                                   {"projectType", "resourcepack"}});
  // For a resource pack the loader is dropped even though one was given, and "all" adds no version
  // filter, so only the page size remains.
  EXPECT_EQ(targets().back(), "/v1/mods/238222/files?pageSize=50");
}

}  // namespace
}  // namespace tolvar
