// The collection import through the command table: each chosen project installed from a fake Modrinth
// catalogue, one after the other, failures reported as skipped items.
#include <gtest/gtest.h>

#include "services/mods/content_fixture.hpp"

namespace tolvar {
namespace {

using test::ContentInstall;

// The catalogue is arranged so that one import meets several outcomes: sodium is listed twice and
// needs fapi, which the collection itself doesn't list, and broken has no version for the
// instance's loader. Lithium installs plainly.
struct CollectionImport : ContentInstall {
  void SetUp() override {
    ContentInstall::SetUp();
    fake.serve("/v3/collection/C1",
               R"({"id":"C1","name":"Speed","projects":["sodium","broken","sodium","lithium"]})",
               "application/json");
    // Only broken gets a title from this reply. The other projects are missing from it, so their
    // ids serve as names, as in the skipped entry named "sodium".
    fake.serve(
        "/v2/projects",
        R"([{"id":"broken","slug":"b","title":"Broken Mod","description":"","downloads":0,"followers":0}])",
        "application/json");
    simple("sodium", "s1", "sodium.jar", "2024-01-01T00:00:00Z",
           Json::array({test::modrinth_dependency("fapi", "required")}));
    simple("fapi", "f1", "fapi.jar");
    simple("lithium", "l1", "lithium.jar");
    catalogue.project("broken", "Broken Mod");
    catalogue.version({"b1",
                       "broken",
                       "2024-01-01T00:00:00Z",
                       {"forge"},
                       {"1.20.1"},
                       Json::array(),
                       {{"broken.jar", "x"}}});
  }
  // An empty instance id stands for the fixture's own instance. The command answers ok even if
  // each item fails, since those failures are part of the value.
  Json import(const Json& selected, const std::string& instance_id = "") {
    const Json answer =
        app->call("import_modrinth_collection", {{"instanceId", instance_id.empty() ? inst.id : instance_id},
                                                 {"collection", "https://modrinth.com/collection/C1"},
                                                 {"selectedProjectIds", selected}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["value"];
  }
  static std::vector<std::string> field(const Json& list, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key]);
    return out;
  }
};

TEST_F(CollectionImport, EveryItemInOrderFailuresSkipped) {
  // Without this setting the expected list could not count on fapi, which is reached only as a
  // dependency of sodium.
  ASSERT_EQ(app->call("set_auto_install_dependencies", {{"enabled", true}})["ok"], true);
  // A null selection takes the whole collection, whereas an empty array, tested below, takes
  // nothing.
  const Json result = import(nullptr);
  EXPECT_EQ(result["collection_name"], "Speed");
  // The dependency follows the project that needed it and comes before the next one in the
  // collection.
  EXPECT_EQ(field(result["installed"], "project_id"),
            (std::vector<std::string>{"sodium", "fapi", "lithium"}));
  // Comparing the dumped text fixes the order of items and keys as well. The second sodium is
  // skipped because the first one is already installed by then.
  EXPECT_EQ(
      json::dump_compact(result["skipped"]),
      R"([{"project_id":"broken","name":"Broken Mod","reason":"This version doesn't support 1.20.1 on fabric."},)"
      R"({"project_id":"sodium","name":"sodium","reason":"Already installed."}])");
  EXPECT_EQ(records().size(), 3U);
}

TEST_F(CollectionImport, SelectionChoosesByExactIds) {
  const Json none = import(Json::array());
  EXPECT_EQ(json::dump_compact(none), R"({"collection_name":"Speed","installed":[],"skipped":[]})");

  // Ids match by exact case, and those that aren't in the collection are dropped without a skipped
  // entry.
  const Json some = import({"lithium", "LITHIUM", "not-in-collection"});
  EXPECT_EQ(field(some["installed"], "project_id"), (std::vector<std::string>{"lithium"}));
  EXPECT_TRUE(some["skipped"].empty());
  // A project that wasn't chosen isn't even asked for its versions.
  EXPECT_EQ(count("/v2/project/sodium/version"), 0U);
}

TEST_F(CollectionImport, UnknownInstanceSkipsEveryItemAndAFailedFetchInstallsNothing) {
  const Json result = import({"lithium", "broken"}, "no-such-instance");
  EXPECT_TRUE(result["installed"].empty());
  EXPECT_EQ(
      field(result["skipped"], "reason"),
      (std::vector<std::string>{"This instance could not be found.", "This instance could not be found."}));

  // When the collection itself can't be fetched there are no items to report on, so the command as
  // a whole answers with an error.
  fake.serve_status("/v3/collection/C1", 404);
  const Json answer =
      app->call("import_modrinth_collection",
                {{"instanceId", inst.id}, {"collection", "C1"}, {"selectedProjectIds", nullptr}});
  EXPECT_EQ(answer["error"]["message"], "This Modrinth resource could not be found.");
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace tolvar
