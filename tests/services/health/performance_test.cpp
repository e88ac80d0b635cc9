/*
 * Checks the list of performance mods suggested for an instance and the step that installs chosen
 * ones. The preview tests share a fixture with a fake Modrinth catalog and a provider pointed at
 * it: a test publishes projects and releases, asks for a preview with a loader and optional jars
 * and records, then compares statuses and notes. A test that needs another catalog, or no server
 * behind the address, replaces the provider before asking. The last test runs a whole app with its
 * own catalog and a stored instance, so that files really land in a mods folder.
 */
#include "services/health/performance.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/app_state.hpp"
#include "services/instance/instance_store.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "support/command_errors.hpp"
#include "support/fake_modrinth_catalog.hpp"
#include "support/sandbox.hpp"

namespace tolvar::health {
namespace {

using instance::LoaderKind;
using Status = PerformanceItemStatus;

// The eight slugs the tests expect across all loaders; no single loader lists them all. Positions
// in a preview differ from positions here: embeddium is second here but absent on Fabric, so
// items[1] there is lithium, items[2] ferrite-core and items[6] dynamic-fps.
const std::vector<std::string> kSlugs = {"sodium",    "embeddium",       "lithium",       "ferrite-core",
                                         "modernfix", "immediatelyfast", "entityculling", "dynamic-fps"};

struct PerformancePreview : ::testing::Test {
  // The order of these members matters: they are initialised as declared, and the provider's
  // initialiser reads both the catalog's origin and the folder's path.
  test::FakeModrinthCatalog modrinth;
  test::TempDir dir;
  // Tests may assign another provider, since preview() dereferences this member only when it is
  // called. The providers made in the fixture's tests all get a callback answering true, even the
  // one with no server behind it, so what differs between them is the address and the folder.
  std::shared_ptr<providers::ModrinthProvider> provider =
      providers::make_modrinth_provider(dir.path(), modrinth.origin(), [] { return true; });

  // Every preset's project ("P-<slug>", named "Name <slug>"); a release for `loaders` on 1.21.1 unless the
  // slug is listed in `without_release`.
  void publish(const std::vector<std::string>& without_release = {}) {
    for (const auto& slug : kSlugs) {
      modrinth.add_project("P-" + slug, slug, "Name " + slug, "https://icons.test/" + slug + ".png");
      // The skip comes after the project is added, so such a slug is still found and merely has no
      // release that fits. A slug that was never added makes the lookup fail instead.
      if (std::find(without_release.begin(), without_release.end(), slug) != without_release.end()) continue;
      // One release claims all four loaders. A slug missing from some loader's rows is therefore
      // left out by the presets and not for want of a release, as sodium is on Forge.
      modrinth.add_version({"V-" + slug,
                            "P-" + slug,
                            "1.0",
                            {"fabric", "quilt", "forge", "neoforge"},
                            {"1.21.1"},
                            slug + ".jar",
                            "jar"});
    }
  }

  instance::MinecraftInstance instance(LoaderKind loader) const {
    instance::MinecraftInstance i;
    i.id = "inst";
    i.minecraft_version = "1.21.1";
    i.loader = loader;
    // The folder is only named, not created; the mods a preview weighs are handed to it as
    // arguments.
    i.game_dir = (dir / "game").string();
    return i;
  }

  std::vector<PerformanceItem> preview(LoaderKind loader, const std::vector<mods::JarModIds>& jars = {},
                                       const std::vector<mods::InstalledMod>& records = {}) {
    return build_performance_preview(instance(loader), *provider, jars, records);
  }

  // Takes the status from the serialised item, so the spelling sent out as JSON is checked too.
  // Each item is serialised as a list of one, hence the [0]. The dumped status still has its
  // quotes, which substr cuts off: "available" is 11 characters with them, and substr(1, 9) leaves
  // the bare word.
  static std::vector<std::string> rows(const std::vector<PerformanceItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
      std::string status(json::dump_compact(serialize_performance_items({item})[0]["status"]));
      out.push_back(item.slug + ":" + status.substr(1, status.size() - 2));
    }
    return out;
  }
};

TEST_F(PerformancePreview, LoadersGetTheirPresetsInTableOrder) {
  publish();
  // Slow answers keep requests open long enough to overlap. Without the delay each could finish
  // before the next began, and the peak checked below could stay at 1.
  modrinth.set_delay(std::chrono::milliseconds(100));
  auto fabric = preview(LoaderKind::fabric);
  EXPECT_EQ(rows(fabric),
            (std::vector<std::string>{"sodium:available", "lithium:available", "ferrite-core:available",
                                      "modernfix:available", "immediatelyfast:available",
                                      "entityculling:available", "dynamic-fps:available"}));
  EXPECT_GT(modrinth.api().peak_concurrency(), 1);  // the lookups run at once
  // Pins the whole serialised form, key order included: an empty note is written as null and not
  // left out.
  EXPECT_EQ(
      json::dump_compact(serialize_performance_items({fabric[0]})),
      R"([{"slug":"sodium","project_id":"P-sodium","name":"Name sodium","why":"Rewrites the renderer: )"
      R"(often double the FPS or more.","icon_url":"https://icons.test/sodium.png","status":"available",)"
      R"("note":null,"lookup_failed":false}])");
  // The versions are asked for the instance's loader and game version.
  bool asked = false;
  // The lookups overlap, so the log has no dependable order and is searched as a whole. One single
  // request must match the path, the loader and the game version.
  for (const auto& r : modrinth.api().requests())
    asked = asked || (r.path == "/v2/project/P-lithium/version" &&
                      r.query.find(R"(loaders=["fabric"])") != std::string::npos &&
                      r.query.find(R"(game_versions=["1.21.1"])") != std::string::npos);
  EXPECT_TRUE(asked);
  modrinth.set_delay(std::chrono::milliseconds(0));

  // Forge gets embeddium as its renderer and has no lithium row, which makes six items instead of
  // Fabric's seven.
  EXPECT_EQ(rows(preview(LoaderKind::forge)),
            (std::vector<std::string>{"embeddium:available", "ferrite-core:available", "modernfix:available",
                                      "immediatelyfast:available", "entityculling:available",
                                      "dynamic-fps:available"}));
  // Modernfix is missing here although its release names quilt.
  EXPECT_EQ(rows(preview(LoaderKind::quilt)),
            (std::vector<std::string>{"sodium:available", "lithium:available", "ferrite-core:available",
                                      "immediatelyfast:available", "entityculling:available",
                                      "dynamic-fps:available"}));
  // Both renderers available on NeoForge: sodium alone.
  auto neoforge = rows(preview(LoaderKind::neoforge));
  EXPECT_EQ(neoforge.size(), 7u);
  EXPECT_EQ(neoforge[0], "sodium:available");
  EXPECT_EQ(std::count(neoforge.begin(), neoforge.end(), "embeddium:available"), 0);
}

TEST_F(PerformancePreview, NeoForgeRendererFallsBackToEmbeddiumOrListsSodiumUnavailable) {
  // Sodium's project exists but has no release, so embeddium takes the renderer's place at the top
  // and the list keeps its seven rows.
  publish({"sodium"});
  auto items = preview(LoaderKind::neoforge);
  EXPECT_EQ(rows(items)[0], "embeddium:available");
  EXPECT_EQ(rows(items)[1], "lithium:available");
  EXPECT_EQ(items.size(), 7u);

  // Neither renderer has a release in this catalog. Sodium is then the one listed, as unavailable,
  // and embeddium does not appear beside it. Lithium keeps a release, so its row shows that the
  // unavailable status belongs to the item and not to the whole preview.
  test::FakeModrinthCatalog bare;
  for (const auto& slug : kSlugs) bare.add_project("P-" + slug, slug, "Name " + slug);
  bare.add_version({"V-lithium", "P-lithium", "1.0", {"neoforge"}, {"1.21.1"}, "l.jar", "jar"});
  provider = providers::make_modrinth_provider(dir / "other", bare.origin(), [] { return true; });
  items = preview(LoaderKind::neoforge);
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].slug, "sodium");
  EXPECT_EQ(items[0].status, Status::unavailable);
  EXPECT_EQ(items[0].note, "No release for neoforge 1.21.1 yet.");
  EXPECT_FALSE(items[0].lookup_failed);  // an answer that nothing fits is no failure
  EXPECT_EQ(items[0].project_id, "P-sodium");
  EXPECT_EQ(rows(items)[1], "lithium:available");
}

TEST_F(PerformancePreview, JarsRecordsAndOptiFineDecideTheStatus) {
  publish();
  // No ids are declared, so the file name alone gives this jar away. Case is ignored, in the
  // extension as well: both OptiFabric-1.0.JAR and optifine_HD.jar block sodium.
  const mods::JarModIds optifine{"OptiFabric-1.0.JAR", {}};
  // An OptiFine jar blocks the renderer, unless the renderer itself is present.
  auto items = preview(LoaderKind::fabric, {optifine});
  EXPECT_EQ(items[0].status, Status::blocked);
  EXPECT_EQ(items[0].note, "OptiFine is installed and conflicts with it.");
  EXPECT_EQ(rows(preview(LoaderKind::fabric, {{"optifine_HD.jar", {}}}))[0], "sodium:blocked");
  // Being installed outranks being blocked, even with the OptiFine jar first in the list.
  EXPECT_EQ(rows(preview(LoaderKind::fabric, {optifine, {"z-sodium.jar", {"sodium"}}}))[0],
            "sodium:installed");

  // Ids the jars declare, in any form the ids normalise to.
  items = preview(LoaderKind::fabric, {{"a.jar", {"Dynamic_FPS"}}, {"b.jar", {"ferritecore"}}});
  // Dynamic_FPS is matched to dynamic-fps, and a jar that is simply present carries no note.
  EXPECT_EQ(items[6].status, Status::installed);
  EXPECT_EQ(items[6].note, std::nullopt);
  // Ferrite-core is recognised by the id ferritecore. Normalising does not make the two spellings
  // equal, which is why the hyphenated id in the next check leaves the item available.
  EXPECT_EQ(items[2].status, Status::installed);
  // The slug itself is no mod id.
  EXPECT_EQ(preview(LoaderKind::fabric, {{"f.jar", {"ferrite-core"}}})[2].status, Status::available);

  // On NeoForge an embeddium jar makes sodium installed; embeddium is not listed.
  auto neoforge = rows(preview(LoaderKind::neoforge, {{"embeddium.jar", {"embeddium"}}}));
  EXPECT_EQ(neoforge[0], "sodium:installed");
  EXPECT_EQ(std::count(neoforge.begin(), neoforge.end(), "embeddium:installed"), 0);
  // Rubidium counts as embeddium on Forge.
  EXPECT_EQ(rows(preview(LoaderKind::forge, {{"rubidium.jar", {"rubidium"}}}))[0], "embeddium:installed");

  // A turned-off record of the found project.
  mods::InstalledMod record;
  // A record is matched by project id, with no jar needed. Being turned off changes only the note;
  // the status remains installed, so the mod is not offered a second time.
  record.project_id = "P-lithium";
  record.enabled = false;
  items = preview(LoaderKind::fabric, {}, {record});
  EXPECT_EQ(items[1].status, Status::installed);
  EXPECT_EQ(items[1].note, "Installed but turned off in the Mods tab.");
}

TEST_F(PerformancePreview, ModrinthDownLeavesOnlyJarsInstalled) {
  // Nothing listens on this port, so every lookup fails to connect.
  provider = providers::make_modrinth_provider(
      dir / "down", "http://127.0.0.1:" + std::to_string(test::closed_port()), [] { return true; });
  mods::InstalledMod record;
  record.project_id = "P-lithium";
  // Jar ids can be compared without the network, but a record holds a project id, and the id
  // belonging to a slug is learned from the lookup. Entityculling is thus recognised, while
  // lithium is not despite its record.
  auto items = preview(LoaderKind::fabric, {{"ec.jar", {"entityculling"}}}, {record});
  ASSERT_EQ(items.size(), 7u);
  for (const auto& item : items) {
    SCOPED_TRACE(item.slug);
    // The display name comes from the lookup too, so the slug stands in for it.
    EXPECT_EQ(item.name, item.slug);
    EXPECT_EQ(item.project_id, std::nullopt);
    EXPECT_EQ(item.icon_url, std::nullopt);
    if (item.slug == "entityculling") {
      EXPECT_EQ(item.status, Status::installed);
    } else {
      EXPECT_EQ(item.status, Status::unavailable);  // the record needs the project
      EXPECT_EQ(item.note, "Couldn't reach Modrinth.");
      EXPECT_TRUE(item.lookup_failed);
    }
  }
}

TEST_F(PerformancePreview, AMissingProjectOrAnErrorAnswerIsNoUnreachableModrinth) {
  test::FakeModrinthCatalog partial;
  for (const auto& slug : kSlugs) {
    // These two get no project at all, unlike the slugs passed to publish(), whose projects exist.
    if (slug == "sodium" || slug == "lithium") continue;  // 404
    partial.add_project("P-" + slug, slug, "Name " + slug);
    partial.add_version({"V-" + slug, "P-" + slug, "1.0", {"fabric"}, {"1.21.1"}, slug + ".jar", "jar"});
  }
  // This project is found and has a fitting release, but the request for its versions is answered
  // with 400. The failure is reported as an error answer, with a different note from a missing
  // project or a lost connection.
  partial.api().serve_status("/v2/project/P-modernfix/version", 400, R"({"error":"bad"})");
  provider = providers::make_modrinth_provider(dir / "partial", partial.origin(), [] { return true; });
  // Keyed by slug, so the checks below do not depend on positions in the list.
  std::map<std::string, PerformanceItem> by_slug;
  for (auto& item : preview(LoaderKind::fabric)) by_slug[item.slug] = item;
  for (const char* slug : {"sodium", "lithium"}) {
    SCOPED_TRACE(slug);
    EXPECT_EQ(by_slug[slug].status, Status::unavailable);
    EXPECT_EQ(by_slug[slug].note, "Modrinth doesn't have this project.");
    EXPECT_TRUE(by_slug[slug].lookup_failed);
  }
  EXPECT_EQ(by_slug["modernfix"].note, "Modrinth answered with an error. Try again later.");
  EXPECT_TRUE(by_slug["modernfix"].lookup_failed);
  EXPECT_EQ(by_slug["ferrite-core"].status, Status::available);
  EXPECT_FALSE(by_slug["ferrite-core"].lookup_failed);
}

TEST_F(PerformancePreview, VanillaIsRefusedBeforeAnyLookup) {
  publish();
  CommandError e =
      test::command_error_of([&] { build_performance_preview(instance(LoaderKind::vanilla), *provider); });
  EXPECT_EQ(
      e.message,
      "Performance mods need a mod loader. Switch this instance to Fabric with Change version, or create a "
      "Fabric instance.");
  EXPECT_EQ(e.technical, "performance preview: vanilla instance");
  EXPECT_FALSE(e.retryable);
  // Filling the catalog sends no requests, so a count of zero shows that the loader is checked
  // before the provider is used.
  EXPECT_EQ(modrinth.api().total_requests(), 0u);
}

TEST(PerformanceBoost, InstallsOnlyChosenAvailableItemsOneAfterAnother) {
  test::FakeModrinthCatalog modrinth;
  for (const auto& slug : kSlugs) {
    modrinth.add_project("P-" + slug, slug, "Name " + slug);
    std::vector<test::CatalogDependency> dependencies;
    // Only sodium has a dependency. It is not among the chosen ids, yet it must be installed along
    // with sodium and reported under its own name.
    if (slug == "sodium") dependencies.push_back({"P-dep"});
    modrinth.add_version({"V-" + slug,
                          "P-" + slug,
                          "1.0",
                          {"fabric"},
                          {"1.21.1"},
                          slug + ".jar",
                          "jar " + slug,
                          "2024-01-01T00:00:00Z",
                          dependencies});
  }
  modrinth.add_project("P-dep", "dep", "Shared Dep");
  modrinth.add_version({"V-dep", "P-dep", "1.0", {"fabric"}, {"1.21.1"}, "dep.jar", "dep"});
  // Lithium's project and version are still served and only its file is not. The preview therefore
  // offers it, and the failure comes at the download.
  modrinth.files().serve_status("/data/P-lithium/versions/V-lithium/lithium.jar", 404);
  Endpoints endpoints;
  endpoints.modrinth = modrinth.origin();
  endpoints.modrinth_cdn = modrinth.file_host();
  test::TestApp app(endpoints);
  ASSERT_EQ(app.call("force_network_check")["value"]["modrinth_reachable"], true);
  instance::MinecraftInstance inst;
  inst.id = "boost";
  inst.name = "Boost";
  inst.minecraft_version = "1.21.1";
  inst.loader = LoaderKind::fabric;
  inst.loader_version = "0.16.0";
  inst.game_dir = (app.home / "game").string();
  std::filesystem::create_directories(std::filesystem::path(inst.game_dir) / "mods");
  // The boost is given only an id, so the instance has to be in the store first.
  instance::upsert_instance(*app.state->instance_store, inst);

  // Slugs are not project ids: nothing is installed, nothing reported.
  PerformanceBoostResult none = apply_performance_boost(app.state->health, inst.id, {"sodium", "lithium"});
  EXPECT_EQ(json::dump_compact(serialize_performance_boost_result(none)), R"({"installed":[],"failed":[]})");
  EXPECT_EQ(modrinth.files().total_requests(), 0u);

  // The ids are given out of order on purpose of the check: installing follows the preview's
  // order, so sodium and its dependency come first, then lithium fails, then ferrite-core. One
  // failure does not stop the items after it. Embeddium is not in the Fabric list and is passed
  // over without being reported as failed.
  PerformanceBoostResult result = apply_performance_boost(
      app.state->health, inst.id, {"P-ferrite-core", "P-lithium", "P-sodium", "P-embeddium"});
  EXPECT_EQ(result.installed, (std::vector<std::string>{"Name sodium", "Shared Dep", "Name ferrite-core"}));
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].name, "Name lithium");
  EXPECT_FALSE(result.failed[0].reason.empty());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(inst.game_dir) / "mods/sodium.jar"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(inst.game_dir) / "mods/lithium.jar"));

  // Installed now: a fresh preview no longer offers them.
  PerformanceBoostResult again = apply_performance_boost(app.state->health, inst.id, {"P-sodium"});
  EXPECT_TRUE(again.installed.empty());
  EXPECT_TRUE(again.failed.empty());
  // Saving under the same id replaces the stored entry. The preview's refusal then reaches the
  // caller of the boost as an error, not as a failed item.
  inst.loader = LoaderKind::vanilla;
  instance::upsert_instance(*app.state->instance_store, inst);
  EXPECT_EQ(test::command_error_of([&] {
              apply_performance_boost(app.state->health, inst.id, {"P-sodium"});
            }).technical,
            "performance preview: vanilla instance");
}

}  // namespace
}  // namespace tolvar::health
