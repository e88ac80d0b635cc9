// resolve_mod_dependencies and the browsing commands' arguments, run through the real command table against a
// loopback fake Modrinth.
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::FakeHttpServer;
using test::TestApp;

// The id doubles as the slug. Both texts are pasted in unescaped, so they must not contain quotes
// or backslashes.
std::string project(const std::string& id, const std::string& title) {
  return R"({"id":")" + id + R"(","slug":")" + id + R"(","title":")" + title +
         R"(","description":"","downloads":1,"followers":2})";
}

// Dependencies are raw JSON text for the whole array. The loaders are always "forge" while the
// tests ask for "fabric", so a version that gets chosen shows that the answer's own loaders aren't
// checked again after the filtered request.
std::string version(const std::string& id, const std::string& project_id, const std::string& date,
                    const std::string& dependencies = "[]") {
  return R"({"id":")" + id + R"(","project_id":")" + project_id + R"(","name":")" + id +
         R"(","version_number":"1","version_type":"beta","downloads":0,"loaders":["forge"],"dependencies":)" +
         dependencies + R"(,"date_published":")" + date + "\"}";
}

// The fake is declared before the app, so it is still there while the app is destroyed.
struct ModsCommands : ::testing::Test {
  void SetUp() override {
    // This must be served before the forced check below, which expects Modrinth to be reachable;
    // the tests start from a known online state.
    fake.serve("/v2/tag/category", "[]", "application/json");
    Endpoints endpoints;
    endpoints.modrinth = fake.base();
    app = std::make_unique<TestApp>(endpoints);
    ASSERT_EQ(app->call("force_network_check")["value"]["modrinth_reachable"], true);
  }
  // Gives the requests in the order they arrived, leaving out the path used by the reachability
  // check so that its probes can't disturb the comparison. The path is compared without the query,
  // but the full target is returned, so the filters can be checked too.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path != "/v2/tag/category") out.push_back(r.target);
    }
    return out;
  }
  FakeHttpServer fake;
  std::unique_ptr<TestApp> app;
};

TEST_F(ModsCommands, ResolvesEachDependencyInTurn) {
  // Each of the six takes a different way through the command: a bare file, a pinned version, a
  // project to choose a version for, an incompatible project, an embedded one whose page isn't
  // served, and a required one with neither a page nor versions.
  const std::string dependencies =
      R"([{"file_name":"bundled.jar","dependency_type":"required"},)"
      R"({"project_id":"fapi","version_id":"pin1","dependency_type":"required"},)"
      R"({"project_id":"lib","dependency_type":"optional"},)"
      R"({"project_id":"bad","version_id":"x","dependency_type":"incompatible"},)"
      R"({"project_id":"emb","dependency_type":"embedded"},)"
      R"({"project_id":"gone","dependency_type":"required"}])";
  fake.serve("/v2/version/root", version("root", "me", "2024", dependencies), "application/json");
  fake.serve("/v2/version/pin1", version("pin1", "fapi", "2020"), "application/json");
  for (const auto& [id, title] : {std::pair{"fapi", "Fabric API"}, {"lib", "Lib"}, {"bad", "Bad"}}) {
    fake.serve(std::string("/v2/project/") + id, project(id, title), "application/json");
  }
  // The newest date wins, not the first entry, so "old" is passed over. "new-beta" and "same-date"
  // share a date, and the one listed first is taken.
  fake.serve("/v2/project/lib/version",
             "[" + version("old", "lib", "2023-01-01") + "," + version("new-beta", "lib", "2024-02-01") +
                 "," + version("same-date", "lib", "2024-02-01") + "]",
             "application/json");
  // An empty list leaves no version to choose, so both the project and the version of this entry
  // end up null.
  fake.serve("/v2/project/gone/version", "[]", "application/json");

  const Json answer = app->call(
      "resolve_mod_dependencies",
      {{"source", "modrinth"}, {"versionId", "root"}, {"loader", "fabric"}, {"minecraftVersion", "1.20.1"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& entries = answer["value"];
  ASSERT_EQ(entries.size(), 6u);
  // With no project id there is nothing to look up, so the entry carries only its file name, and
  // every other key is written as null instead of being left out.
  EXPECT_EQ(json::dump_compact(entries[0]),
            R"({"dependency":{"project_id":null,"version_id":null,"dependency_type":"required",)"
            R"("project_name":null,"file_name":"bundled.jar"},"project":null,"compatible_version":null})");
  EXPECT_EQ(entries[1]["dependency"]["project_name"], "Fabric API");
  EXPECT_EQ(entries[1]["project"]["name"], "Fabric API");
  EXPECT_EQ(entries[1]["compatible_version"]["id"], "pin1");  // pinned, whatever its loaders
  EXPECT_EQ(entries[2]["compatible_version"]["id"], "new-beta");
  // The project is looked up so it can be shown, but an incompatible dependency gets no version
  // even though it names one; /v2/version/x is missing from the requests below.
  EXPECT_EQ(entries[3]["project"]["id"], "bad");
  EXPECT_EQ(entries[3]["compatible_version"], nullptr);
  EXPECT_EQ(entries[4]["project"], nullptr);
  EXPECT_EQ(entries[4]["dependency"]["project_name"], nullptr);
  EXPECT_EQ(entries[5]["project"], nullptr);
  EXPECT_EQ(entries[5]["compatible_version"], nullptr);

  // The percent-encoded forms of ["fabric"] and ["1.20.1"]; the closing ampersand is part of the
  // target as sent.
  const std::string filters = "?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D&";
  // The exact order shows that dependencies are resolved one after another, project first and then
  // version. The pinned fapi asks for its version directly and never for a list, and the embedded
  // emb stops after its project.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v2/version/root", "/v2/project/fapi", "/v2/version/pin1",
                                                 "/v2/project/lib", "/v2/project/lib/version" + filters,
                                                 "/v2/project/bad", "/v2/project/emb", "/v2/project/gone",
                                                 "/v2/project/gone/version" + filters}));
}

// Always offline nothing is asked: the version and each dependency come from the response cache (written by
// earlier answers), and a dependency the cache does not hold is left empty.
TEST_F(ModsCommands, AlwaysOfflineResolvesFromTheResponseCache) {
  const std::string dependencies =
      R"([{"project_id":"fapi","version_id":"pin1","dependency_type":"required"},)"
      R"({"project_id":"lib","dependency_type":"required"}])";
  fake.serve("/v2/version/root", version("root", "me", "2024", dependencies), "application/json");
  fake.serve("/v2/version/pin1", version("pin1", "fapi", "2020"), "application/json");
  fake.serve("/v2/project/fapi", project("fapi", "Fabric API"), "application/json");
  fake.serve("/v2/project/lib", project("lib", "Lib"), "application/json");
  const Json args{
      {"source", "modrinth"}, {"versionId", "root"}, {"loader", "fabric"}, {"minecraftVersion", "1.20.1"}};
  // Online: the version read keeps its answer, and so does the project page's read of Fabric API.
  ASSERT_EQ(app->call("resolve_mod_dependencies", args)["ok"], true);
  ASSERT_EQ(app->call("get_mod_project", {{"source", "modrinth"}, {"projectId", "fapi"}})["ok"], true);

  ASSERT_EQ(app->call("set_offline_mode", {{"preference", "alwaysoffline"}})["ok"], true);
  // Emptied after the switch, so the zero counts below cover only what is asked while offline.
  fake.clear_log();
  const Json answer = app->call("resolve_mod_dependencies", args);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& entries = answer["value"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["project"]["name"], "Fabric API");
  EXPECT_EQ(entries[0]["dependency"]["project_name"], "Fabric API");
  EXPECT_EQ(entries[0]["compatible_version"], nullptr);  // pin1 was never kept
  // Its page was served while resolving online, yet nothing is found now: that read isn't kept,
  // unlike the one made by get_mod_project for Fabric API.
  EXPECT_EQ(entries[1]["project"], nullptr);
  EXPECT_EQ(entries[1]["compatible_version"], nullptr);
  EXPECT_EQ(fake.total_requests(), 0u);
  // A root version that isn't cached fails the whole command, whereas a dependency that isn't
  // cached only leaves its own entry empty.
  EXPECT_EQ(app->call("resolve_mod_dependencies", {{"source", "modrinth"},
                                                   {"versionId", "never-seen"},
                                                   {"loader", "fabric"},
                                                   {"minecraftVersion", "1.20.1"}})["error"]["message"],
            "You're offline. Connect to the internet to use this feature.");
  EXPECT_EQ(fake.total_requests(), 0u);
}

// CurseForge succeeds with an empty list, even with a blank loader and game version. Source names
// are case-sensitive, so "Modrinth" is refused.
TEST_F(ModsCommands, CurseForgeVersionsResolveToNothingAndArgumentsAreExact) {
  EXPECT_EQ(
      app->call("resolve_mod_dependencies",
                {{"source", "curseforge"}, {"versionId", "1"}, {"loader", ""}, {"minecraftVersion", ""}}),
      (Json{{"ok", true}, {"value", Json::array()}}));
  EXPECT_EQ(app->call("get_mod_project", {{"source", "Modrinth"}, {"projectId", "x"}})["error"],
            "invalid args `source` for command `get_mod_project`: unknown variant `Modrinth`, expected "
            "one of `modrinth` or `curseforge`");
  EXPECT_EQ(
      app->call("get_mod_versions", {{"source", "modrinth"}, {"projectId", "x"}})["error"],
      "invalid args `projectType` for command `get_mod_versions`: command get_mod_versions missing required "
      "key projectType");
  // The missing field is inside the nested query object, and the error still names the outer
  // argument.
  EXPECT_EQ(app->call("search_mods", {{"query", {{"query", ""}}}})["error"],
            "invalid args `query` for command `search_mods`: missing field `project_type`");
  // None of these calls got as far as a request.
  EXPECT_EQ(targets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvar
