// list_loader_versions, list_loader_game_versions and loader_install_supported through the real command
// table, every loader service on one loopback fake.
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// The fake is declared before the app, so the app is destroyed first and never outlives the server
// its endpoints point to.
struct LoaderCommands : ::testing::Test {
  test::FakeHttpServer fake;
  std::unique_ptr<test::TestApp> app;

  // The endpoints are handed to the app's constructor, so they have to be set before it is made.
  // Clearing the log afterwards drops whatever was requested during construction, and
  // total_requests then counts only what the test itself causes.
  void SetUp() override {
    Endpoints e;
    for (const char* key : {"fabric_meta", "quilt_meta", "forge_files", "forge_maven", "neoforge_maven",
                            "forgewrapper", "mojang_meta"})
      e.set(key, fake.base());
    app = std::make_unique<test::TestApp>(e);
    fake.clear_log();
  }
};

TEST_F(LoaderCommands, VanillaListsNothingWithoutRequestsAndEveryKindSupportsInstall) {
  EXPECT_EQ(app->call("list_loader_versions", {{"loader", "vanilla"}, {"minecraftVersion", "1.20.1"}}),
            (Json{{"ok", true}, {"value", Json::array()}}));
  // Zero requests shows that the empty list is answered without asking any service.
  EXPECT_EQ(fake.total_requests(), 0u);
  // A loader may be given as a plain string or as an object with one key and a null value; the
  // last case covers the object form.
  for (Json loader : {Json("vanilla"), Json("fabric"), Json("forge"), Json("neoforge"), Json("quilt"),
                      Json{{"neoforge", nullptr}}}) {
    EXPECT_EQ(app->call("loader_install_supported", {{"loader", loader}}),
              (Json{{"ok", true}, {"value", true}}))
        << loader;
  }
}

// Fabric's list keeps the order it was served in, with the unstable 0.16.0 first. Forge's two
// promotions come back as 47.1.0, 47.2.0, the reverse of the served order. NeoForge's are ordered
// by number: 20.1.10 goes after 20.1.3, where text order would put it right after 20.1.1.
TEST_F(LoaderCommands, ListsInTheProvidersOrder) {
  fake.serve(
      "/v2/versions/loader/1.20.1",
      R"([{"loader":{"version":"0.16.0","stable":false}},{"loader":{"version":"0.15.11","stable":true}}])");
  fake.serve("/v3/versions/loader/1.20.1", R"([{"loader":{"version":"0.26.0"}}])");
  fake.serve("/net/minecraftforge/forge/promotions_slim.json",
             R"({"promos":{"1.20.1-latest":"47.2.0","1.20.1-recommended":"47.1.0"}})");
  fake.serve("/api/maven/versions/releases/net/neoforged/neoforge",
             R"({"versions":["20.1.3","20.1.10","20.1.1"]})");
  const std::pair<Json, Json> cases[] = {
      {"fabric", Json{"0.16.0", "0.15.11"}},
      {"quilt", Json{"0.26.0"}},
      {"forge", Json{"47.1.0", "47.2.0"}},
      {Json{{"neoforge", nullptr}}, Json{"20.1.1", "20.1.3", "20.1.10"}},
  };
  for (const auto& [loader, versions] : cases) {
    EXPECT_EQ(app->call("list_loader_versions", {{"loader", loader}, {"minecraftVersion", "1.20.1"}}),
              (Json{{"ok", true}, {"value", versions}}))
        << loader;
  }
}

// Forge's keys lose their suffix, so the latest and recommended entries of 1.12.2 give one
// version, and 1.7.10_pre4 sorts after 1.20.1 as text would. NeoForge's game version comes from
// the first two numbers: 20.2.3-beta gives 1.20.2, 21.0.3 gives 1.21 with the zero dropped, and
// 21.1.77-beta and 21.1.1 together give a single 1.21.1. The two snapshot builds at the end of its
// list add nothing.
TEST_F(LoaderCommands, GameVersionsEachLoadersMetadataNames) {
  // The metadata services' game lists (Fabric's and Quilt's records carry more keys than the version).
  fake.serve("/v2/versions/game",
             R"([{"version":"1.21.1","stable":true},{"version":"24w14a","stable":false},)"
             R"({"version":"1.14","stable":true}])");
  fake.serve("/v3/versions/game", R"([{"version":"1.20.1","stable":true}])");
  fake.serve(
      "/net/minecraftforge/forge/promotions_slim.json",
      R"({"homepage":"x","promos":{"1.12.2-latest":"14.23.5.2860","1.12.2-recommended":"14.23.5.2859",)"
      R"("1.7.10_pre4-latest":"10.12.2.1149","1.20.1-latest":"47.2.0"}})");
  fake.serve("/api/maven/versions/releases/net/neoforged/neoforge",
             R"({"versions":["20.2.3-beta","20.4.80","21.0.3","21.1.77-beta","21.1.1",)"
             R"("0.25w14craftmine.3-beta","24w14a.2-beta"]})");
  const std::pair<Json, Json> cases[] = {
      {"fabric", Json{"1.21.1", "24w14a", "1.14"}},
      {"quilt", Json{"1.20.1"}},
      {"forge", Json{"1.12.2", "1.20.1", "1.7.10_pre4"}},
      {"neoforge", Json{"1.20.2", "1.20.4", "1.21", "1.21.1"}},
  };
  for (const auto& [loader, versions] : cases)
    EXPECT_EQ(app->call("list_loader_game_versions", {{"loader", loader}}),
              (Json{{"ok", true}, {"value", versions}}))
        << loader;
  // The loop above made requests, so the log is emptied before counting those for vanilla.
  fake.clear_log();
  EXPECT_EQ(app->call("list_loader_game_versions", {{"loader", "vanilla"}}),
            (Json{{"ok", true}, {"value", Json::array()}}));
  EXPECT_EQ(fake.total_requests(), 0u);

  // This replaces the list served above for the same path, so it must come after the loop. An
  // error is expected even though the same list was read successfully before.
  fake.serve_status("/v3/versions/game", 503);
  EXPECT_EQ(app->call("list_loader_game_versions", {{"loader", "quilt"}})["error"]["message"],
            "Couldn't reach the Quilt loader metadata service.");
  // An unreadable list is a decode failure of the transfer, as for the loader lists.
  fake.serve("/v2/versions/game", R"([{"stable":true}])");
  EXPECT_EQ(app->call("list_loader_game_versions", {{"loader", "fabric"}})["error"]["message"],
            "A network error occurred.");
}

// A failing service gives an error object with message, retryable and technical, while a missing,
// unknown or wrongly typed argument gives a plain string. The is_string checks rely on that
// difference.
TEST_F(LoaderCommands, ProviderErrorsAndBadArguments) {
  fake.serve_status("/v2/versions/loader/1.20.1", 503);
  EXPECT_EQ(
      app->call("list_loader_versions", {{"loader", "fabric"}, {"minecraftVersion", "1.20.1"}})["error"],
      (Json{{"message", "Couldn't reach the Fabric loader metadata service."},
            {"retryable", false},
            {"technical", "503 Service Unavailable from " + fake.url("/v2/versions/loader/1.20.1")}}));
  EXPECT_TRUE(app->call("list_loader_versions", {{"loader", "fabric"}})["error"].is_string());
  EXPECT_TRUE(
      app->call("list_loader_versions", {{"loader", "liteloader"}, {"minecraftVersion", "1"}})["error"]
          .is_string());
  EXPECT_TRUE(app->call("loader_install_supported", {{"loader", 3}})["error"].is_string());
}

}  // namespace
}  // namespace tolvar
