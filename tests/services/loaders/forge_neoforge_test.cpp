// Forge promotions and NeoForge build lists against loopback services: order, default build, errors.
#include "loaders_fixture.hpp"

namespace tolvar::loaders {
namespace {

const char* kPromotionsPath = "/net/minecraftforge/forge/promotions_slim.json";
const char* kNeoForgePath = "/api/maven/versions/releases/net/neoforged/neoforge";

using ForgeLists = LoadersFixture;

TEST_F(ForgeLists, PromotionsListInTextOrderRecommendedFirstForInstall) {
  serve(kPromotionsPath, Json{{"homepage", "x"},
                              {"promos",
                               {{"1.20.1-recommended", "47.1.0"},
                                {"1.20.1-latest", "47.2.0"},
                                {"1.20-recommended", "46.0.14"},
                                {"1.20-latest", "46.0.14"},
                                {"1.19.4-latest", "45.10.0"},
                                {"1.19.4-recommended", "45.2.0"},
                                {"1.18-latest", "40.0.0"}}}}
                             .dump());
  // The order follows the served text, not the size of the numbers: for 1.20.1 the recommended
  // build stands first, for 1.19.4 the latest one does.
  EXPECT_EQ(forge().list_versions("1.20.1"), (std::vector<std::string>{"47.1.0", "47.2.0"}));
  // Both entries for 1.20 name 46.0.14, which is listed once. The 1.20.1 entries must not appear
  // here, although their keys start with the same text.
  EXPECT_EQ(forge().list_versions("1.20"), (std::vector<std::string>{"46.0.14"}));
  EXPECT_EQ(forge().list_versions("1.19.4"), (std::vector<std::string>{"45.10.0", "45.2.0"}));
  EXPECT_TRUE(forge().list_versions("1.12.2").empty());

  // Install without a build: the recommended one, else the latest; the installer address tells which.
  struct Case {
    std::string game, installer;
  };
  // For 1.20.1 the recommended 47.1.0 wins over the newer 47.2.0. For 1.18 only a latest entry
  // exists, so 40.0.0 is used.
  for (const Case& c : {Case{"1.20.1", "1.20.1-47.1.0"}, Case{"1.18", "1.18-40.0.0"}}) {
    auto e =
        command_error_of([&] { forge().install(instance(instance::LoaderKind::forge, c.game), service); });
    // The installer is not served, so the install fails at its download and the error reveals the
    // chosen build.
    EXPECT_EQ(e.technical, "installer download failed: " + loaders.base() +
                               "/forge/net/minecraftforge/forge/" + c.installer + "/forge-" + c.installer +
                               "-installer.jar");
  }
  auto e =
      command_error_of([&] { forge().install(instance(instance::LoaderKind::forge, "1.12.2"), service); });
  EXPECT_EQ(e.message, "No Forge build is available for this Minecraft version.");
  EXPECT_EQ(e.technical, "no promo for 1.12.2");
  // Trying again would read the same list, so a game version without a build is not offered for
  // retry.
  EXPECT_FALSE(e.retryable);
}

TEST_F(ForgeLists, GivenBuildNeedsNoPromotions) {
  // With the service down, a request for the promotions would fail with the message about the
  // Forge version list. The installer error below shows that this step was passed over.
  loaders.stop();
  auto e = command_error_of(
      [&] { forge().install(instance(instance::LoaderKind::forge, "1.20.1", "47.1.0"), service); });
  EXPECT_EQ(e.message, "forge 47.1.0 isn't available for Minecraft 1.20.1.");
  EXPECT_EQ(e.technical,
            "installer download failed: " + loaders.base() +
                "/forge/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar");
}

// An error status and an unreadable body are told apart: the first gives Forge's own message and
// is not retryable, the second gives the general network message and is.
TEST_F(ForgeLists, PromotionsFailures) {
  serve_status(kPromotionsPath, 503);
  auto e = command_error_of([&] { forge().list_versions("1.20.1"); });
  EXPECT_EQ(e.message, "Couldn't reach the Forge version list.");
  EXPECT_EQ(e.technical, "503 Service Unavailable from promotions_slim.json");
  EXPECT_FALSE(e.retryable);

  // The bodies are a build that is a number instead of text, no `promos` at all, `promos` given
  // twice, and text after the closing brace. Each fails the whole list instead of giving a partial
  // one.
  for (const char* body : {R"({"promos":{"1.20.1-latest":47}})", R"({"homepage":"x"})",
                           R"({"promos":{},"promos":{}})", R"({"promos":{}} x)"}) {
    serve(kPromotionsPath, body);
    // The first round lists and the second installs without a build. Both read the promotions, so
    // they must report the same error.
    for (int install = 0; install < 2; ++install) {
      e = command_error_of([&] {
        if (install)
          forge().install(instance(instance::LoaderKind::forge, "1.20.1"), service);
        else
          forge().list_versions("1.20.1");
      });
      EXPECT_EQ(e.message, "A network error occurred.") << body;
      EXPECT_TRUE(e.retryable);
    }
  }
  // Inside `promos` a repeated key keeps its last value.
  serve(kPromotionsPath, R"({"promos":{"1.20.1-latest":"47.0.1","1.20.1-latest":"47.0.2"}})");
  EXPECT_EQ(forge().list_versions("1.20.1"), std::vector<std::string>{"47.0.2"});
}

// A leading "1." is dropped and a dot is added at the end; 1.21 has no third number and gets a
// zero, giving "21.0.". The closing dot matters: "21.1" without it would also match the builds of
// 21.10.
TEST(NeoForgeOrder, BuildPrefixes) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.21.1", "21.1."},   {"1.21", "21.0."}, {"1.20.4", "20.4."}, {"21.1", "21.1."},
      {"24w14a", "24w14a."}, {"1", "1."},       {"1.", "."},         {"", "."},
  };
  for (const auto& [game, prefix] : cases) EXPECT_EQ(neoforge_build_prefix(game), prefix) << game;
}

// A zero in second place is dropped, so 21.0.3-beta belongs to 1.21 and not 1.21.0. The build
// needs at least three parts and must start with a number, which is why "21.1", ".1.2" and
// "24w14a.2-beta" have no release.
TEST(NeoForgeOrder, ReleaseOfABuildIsTheInverseOfItsPrefix) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"21.1.77", "1.21.1"},
      {"21.0.3-beta", "1.21"},
      {"20.4.80-beta", "1.20.4"},
      {"20.2.3-beta", "1.20.2"},
      {"21.10.2", "1.21.10"},
      {"24w14a.2-beta", std::nullopt},
      {"0.25w14craftmine.3-beta", std::nullopt},
      {"21", std::nullopt},
      {"21.1", std::nullopt},
      {".1.2", std::nullopt},
      {"x.1.2", std::nullopt},
  };
  for (const auto& [build, game] : cases) {
    EXPECT_EQ(neoforge_game_version(build), game) << build;
    // Checks the way back: 21.10.2 gives 1.21.10, whose prefix is "21.10.", and the build starts
    // with it.
    if (game) EXPECT_TRUE(std::string_view(build).starts_with(neoforge_build_prefix(*game))) << build;
  }
}

// The text is split at dots and each part becomes a 32-bit number, or 0 if it is not wholly one.
// So "77-beta" counts as 0, and so does 4294967296, which is one too large. Leading zeros and a
// plus sign are accepted, a minus sign is not. Empty text still gives one part.
TEST(NeoForgeOrder, VersionKeys) {
  const std::pair<std::string, std::vector<std::uint32_t>> cases[] = {
      {"21.1.77", {21, 1, 77}},
      {"21.1.77-beta", {21, 1, 0}},
      {"21.1.010", {21, 1, 10}},
      {"21.1", {21, 1}},
      {"21.1.", {21, 1, 0}},
      {"21..5", {21, 0, 5}},
      {"", {0}},
      {"+7.-1.+", {7, 0, 0}},
      {"4294967295.4294967296", {4294967295u, 0}},
      {"00000000000000000001", {1}},
      {"1a.2", {0, 2}},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(version_parts(text), key) << text;
}

// Keys are compared part by part, so 10 follows 9, and a shorter key such as {21, 1} comes before
// {21, 1, 0}. 21.1.77-beta has the key {21, 1, 0} and lands before 21.1.1. The two rows with
// 21.1.0 and its beta have equal keys and keep the order they came in.
TEST(NeoForgeOrder, SortIsStableByKey) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"21.1.9", "21.1.10", "21.1.77-beta", "21.1.1"}, {"21.1.77-beta", "21.1.1", "21.1.9", "21.1.10"}},
      {{"21.1.0-beta", "21.1.0"}, {"21.1.0-beta", "21.1.0"}},
      {{"21.1.0", "21.1.0-beta"}, {"21.1.0", "21.1.0-beta"}},
      {{"21.1.10", "21.1.010", "21.1.0", "21.1"}, {"21.1", "21.1.0", "21.1.10", "21.1.010"}},
  };
  // Takes copies, because the sort works in place and the table is const.
  for (auto [in, out] : cases) {
    sort_version_strings(in);
    EXPECT_EQ(in, out);
  }
}

using NeoForgeLists = LoadersFixture;

TEST_F(NeoForgeLists, FiltersByGameVersionAndSortsOldestFirst) {
  serve(
      kNeoForgePath,
      R"( {"isSnapshot":false,"versions":["21.1.9","21.1.10","21.1.77-beta","21.1.1","20.6.5","21.0.3","21.0.1-beta"]} )",
      "application/json");
  // 20.6.5 and the 21.0 builds are left out by the prefix "21.1.".
  EXPECT_EQ(neoforge().list_versions("1.21.1"),
            (std::vector<std::string>{"21.1.77-beta", "21.1.1", "21.1.9", "21.1.10"}));
  EXPECT_EQ(neoforge().list_versions("1.21"), (std::vector<std::string>{"21.0.1-beta", "21.0.3"}));
  EXPECT_TRUE(neoforge().list_versions("1.19.2").empty());

  // Without a build the newest listed one is installed.
  auto e = command_error_of(
      [&] { neoforge().install(instance(instance::LoaderKind::neoforge, "1.21.1"), service); });
  // The default is the last entry after sorting, 21.1.10. The beta with the higher number 77 is
  // not picked, since it sorts first.
  EXPECT_EQ(e.message, "neoforge 21.1.10 isn't available for Minecraft 1.21.1.");
  EXPECT_EQ(e.technical, "installer download failed: " + loaders.base() +
                             "/releases/net/neoforged/neoforge/21.1.10/neoforge-21.1.10-installer.jar");
  e = command_error_of(
      [&] { neoforge().install(instance(instance::LoaderKind::neoforge, "1.19.2"), service); });
  EXPECT_EQ(e.message, "No NeoForge build is available for this Minecraft version.");
  EXPECT_EQ(e.technical, "empty neoforge version list for 1.19.2");
  EXPECT_FALSE(e.retryable);
}

// An empty build is still a given build, unlike an unset one. It is used as it stands, which
// leaves two spaces in the message.
TEST_F(NeoForgeLists, GivenBuildMakesNoListRequestEvenWhenEmpty) {
  auto e = command_error_of(
      [&] { neoforge().install(instance(instance::LoaderKind::neoforge, "1.21.1", ""), service); });
  EXPECT_EQ(e.message, "neoforge  isn't available for Minecraft 1.21.1.");
  EXPECT_EQ(loaders.count(kNeoForgePath), 0u);
}

TEST_F(NeoForgeLists, FailureRows) {
  for (int status : {404, 503}) {
    serve_status(kNeoForgePath, status);
    auto e = command_error_of([&] { neoforge().list_versions("1.21.1"); });
    EXPECT_EQ(e.message, "Couldn't reach the NeoForge version list.");
    // The technical text holds the full address of the list, where the Forge one names just the
    // file.
    EXPECT_EQ(e.technical, std::to_string(status) + (status == 404 ? " Not Found" : " Service Unavailable") +
                               " from " + loaders.url(kNeoForgePath));
    EXPECT_FALSE(e.retryable);
  }
  // The bodies lack `versions`, hold a number in it, give text instead of a list, carry a second
  // value after the object, or are a bare list. One bad entry is enough to reject the whole
  // answer.
  for (const char* body : {R"({"other":[]})", R"({"versions":[1]})", R"({"versions":"21.1.1"})",
                           R"({"versions":[]} {})", R"(["21.1.1"])"}) {
    serve(kNeoForgePath, body);
    auto e = command_error_of([&] { neoforge().list_versions("1.21.1"); });
    EXPECT_EQ(e.message, "A network error occurred.") << body;
    EXPECT_TRUE(e.retryable);
  }
}

}  // namespace
}  // namespace tolvar::loaders
