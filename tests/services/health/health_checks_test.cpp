/*
 * Runs the whole instance check in a sandboxed app and compares the rows, their order and the
 * score with fixed expectations. Machine facts, the Java probe and the update check come in
 * through replaceable layers, so the first two tests depend on neither the host's hardware nor a
 * mod provider. They put the instance and its files in place first, then read the finished report.
 * The last test uses no layers and compares two routes of the update check against a fake Modrinth
 * server.
 */
#include "services/health/health_checks.hpp"

#include <gtest/gtest.h>

#include "services/instance/instance_store.hpp"
#include "services/minecraft/version_store.hpp"
#include "support/command_errors.hpp"
#include "support/fake_modrinth_catalog.hpp"
#include "support/sandbox.hpp"

namespace tolvar::health {
namespace {

namespace stdfs = std::filesystem;

// The disk and update lambdas capture this and read the members when a check runs, so the fixture
// has to outlive the layers. A test may replace a single layer between two checks.
struct HealthChecks : ::testing::Test {
  test::TestApp app;
  instance::MinecraftInstance inst;
  std::vector<std::size_t> update_checks;  // list sizes the update check was given
  HealthLayers layers;

  void SetUp() override {
    inst.id = "checked";
    inst.name = "Checked";
    inst.minecraft_version = "1.20.1";
    inst.game_dir = (app.home / "game").string();
    inst.memory_mb = 2048;
    stdfs::create_directories(inst.game_dir);
    instance::upsert_instance(*app.state->instance_store, inst);
    layers.memory = [] { return SystemMemory{16ull << 30, 8ull << 30}; };
    // The root entry has one free byte and also holds the game folder, so a report of 3.0GB shows
    // that the longer mount point was picked.
    layers.disks = [this] { return std::vector<DiskInfo>{{"/", 1}, {inst.game_dir, 3ull << 30}}; };
    layers.gpu_name = [] { return std::optional<std::string>("Test Adapter"); };
    layers.java_major = [](const std::string&) { return std::optional<std::uint32_t>(); };
    layers.installed = [](const instance::MinecraftInstance& i) { return mods::load_installed_mods(i); };
    layers.update_check = [this](const instance::MinecraftInstance&,
                                 const std::vector<mods::InstalledMod>& installed) {
      update_checks.push_back(installed.size());
      std::vector<mods::UpdateCheckEntry> entries;
      // An entry that is checked and carries a latest version counts as outdated, so the outdated
      // count in the row equals the length of this list.
      for (const auto& mod : installed) entries.push_back({mod, content::ModVersion{}, true, std::nullopt});
      return entries;
    };
  }

  static std::vector<std::string> rows(const HealthReport& report) {
    std::vector<std::string> out;
    for (const auto& item : report.items) out.push_back(item.id + "/" + std::string(to_word(item.status)));
    return out;
  }
};

TEST_F(HealthChecks, InstanceWithoutContentGetsTheMachineRowsOnly) {
  // The version file names Java 17; nothing else of the game is there.
  test::write_text(minecraft::version_json_path(app.state->data_dir, "1.20.1"),
                   R"({"id":"1.20.1","mainClass":"M","libraries":[],"javaVersion":{"majorVersion":17}})");
  HealthReport report = check_instance_health(app.state->health, "checked", layers);
  EXPECT_EQ(rows(report),
            (std::vector<std::string>{"installation/error", "java/ok", "ram/ok", "disk/ok", "gpu/ok"}));
  EXPECT_EQ(report.items[0].detail, "The Minecraft client hasn't been downloaded yet.");
  EXPECT_EQ(report.items[1].detail, "Java 17 will be downloaded automatically on this launch (about 45 MB).");
  EXPECT_EQ(report.items[3].detail, "3.0GB free.");
  EXPECT_EQ(report.items[4].detail, "Detected: Test Adapter");
  // One error costs 20 points and the four ok rows cost nothing: 100 - 20 = 80.
  EXPECT_EQ(report.score, 80u);
  EXPECT_TRUE(update_checks.empty());  // no content, no network

  // A managed runtime of that major; a game folder on no listed disk.
  test::write_text(app.state->data_dir / "java/17/jdk-17/bin/java", "#!/bin/sh\n");
  layers.disks = [] { return std::vector<DiskInfo>{{"/elsewhere", 1}}; };
  report = check_instance_health(app.state->health, "checked", layers);
  // With no mount point holding the game folder, the disk row drops out instead of reporting a
  // failure. The gpu row moves up to index 3, and the rows indexed below keep their places.
  EXPECT_EQ(rows(report), (std::vector<std::string>{"installation/error", "java/ok", "ram/ok", "gpu/ok"}));
  EXPECT_EQ(report.items[1].detail, "Java 17, managed by Tolvar — matches.");

  // Never downloaded: the Java requirement is not known yet.
  stdfs::remove_all(app.state->data_dir / "meta");
  // The version JSON went with the meta folder. The Java 17 runtime is still on disk, but without
  // a required major there is nothing to match it against.
  report = check_instance_health(app.state->health, "checked", layers);
  EXPECT_EQ(report.items[1].status, HealthStatus::skipped);
  EXPECT_EQ(report.items[0].detail,
            "This instance hasn't been downloaded yet. The Minecraft client hasn't been downloaded yet.");

  CommandError missing =
      test::command_error_of([&] { check_instance_health(app.state->health, "nope", layers); });
  EXPECT_EQ(missing.message, "This instance could not be found.");
}

TEST_F(HealthChecks, InstalledContentAddsUpdateDependencyConflictAndShaderRows) {
  // The record id has to be built before project is moved from, and the file name has to read
  // mod.project_id, because the parameter no longer holds the text by then.
  auto record = [](std::string project, std::string name, content::ProjectType type,
                   std::vector<content::ModDependency> dependencies = {}) {
    mods::InstalledMod mod;
    mod.id = "r-" + project;
    mod.project_id = std::move(project);
    mod.name = std::move(name);
    mod.project_type = type;
    mod.file_name = mod.project_id + ".jar";
    mod.dependencies = std::move(dependencies);
    return mod;
  };
  using content::DependencyType;
  // Needy requires lib, which has no record, and is incompatible with old, which has one. Shady is
  // a shader with no loader beside it. These facts lead to the dependency, conflict and shader
  // rows.
  mods::save_installed_mods(
      inst, {record("needy", "Needy", content::ProjectType::mod,
                    {{"lib", std::nullopt, DependencyType::required, "Lib", std::nullopt},
                     {"old", std::nullopt, DependencyType::incompatible, "Old", std::nullopt}}),
             record("old", "Old", content::ProjectType::mod),
             record("shady", "Shady", content::ProjectType::shader)});
  HealthReport report = run_health_checks(app.state->health, inst, std::nullopt, layers);
  EXPECT_EQ(rows(report), (std::vector<std::string>{"installation/error", "java/skipped", "ram/ok", "disk/ok",
                                                    "gpu/ok", "outdated_mods/warning", "dependencies/warning",
                                                    "incompatible_mods/error", "shader_loader/warning"}));
  EXPECT_EQ(update_checks, std::vector<std::size_t>{3});
  EXPECT_EQ(report.items[5].detail, "3 mods outdated.");
  EXPECT_EQ(report.items[6].detail, "Missing: Lib.");
  EXPECT_EQ(report.items[7].detail, "Conflicting: Needy and Old.");
  // Two errors and three warnings: 100 - 2 * 20 - 3 * 5 = 45. The skipped Java row costs nothing.
  EXPECT_EQ(report.score, 45u);
}

TEST(HealthUpdateCheck, LookupsRunTogetherUnderTheSixPermitsInTheWalksOrder) {
  test::FakeModrinthCatalog modrinth;
  Endpoints endpoints;
  endpoints.modrinth = modrinth.origin();
  test::TestApp app(endpoints);
  app.call("force_network_check");
  instance::MinecraftInstance inst;
  inst.id = "many";
  inst.minecraft_version = "1.21.1";
  inst.loader = instance::LoaderKind::fabric;
  inst.game_dir = (app.home / "game").string();

  // Current, outdated, unknown to Modrinth, and not linked to any provider, in turn.
  std::vector<mods::InstalledMod> installed;
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    mods::InstalledMod mod;
    mod.id = "r" + n;
    mod.name = "Mod " + n;
    // The remainder of i by 4 picks the kind. For i = 1 the catalog has V1 and the later W1, for i
    // = 2 it has no project P2, and for i = 3 the record says local:3, so it does not point at the
    // catalog's P3.
    mod.project_id = (i % 4 == 3 ? "local:" : "P") + n;
    mod.version_id = "V" + n;
    if (i % 4 != 2) modrinth.add_project("P" + n, "mod-" + n, "Mod " + n);
    if (i % 4 < 2) modrinth.add_version({"V" + n, "P" + n, "1", {"fabric"}, {"1.21.1"}, n + ".jar", "jar"});
    if (i % 4 == 1)
      modrinth.add_version(
          {"W" + n, "P" + n, "2", {"fabric"}, {"1.21.1"}, n + "b.jar", "jar", "2024-06-01T00:00:00Z"});
    installed.push_back(std::move(mod));
  }
  // Without a delay an answer could arrive before the next request starts, and the peak could stay
  // at 1 even for lookups started together.
  modrinth.set_delay(std::chrono::milliseconds(40));

  const Json walked =
      mods::serialize_update_check_entries(mods::check_content_updates(app.state->content, inst, installed));
  // The walk's peak may include the connectivity monitor's first probes; only the run together is counted.
  modrinth.api().reset_peak();
  const Json together =
      mods::serialize_update_check_entries(check_updates_together(app.state->health, inst, installed));
  // A peak above 1 shows that requests overlapped, and one of at most 6 that the limit held.
  // Comparing the arrays then checks the order too, since overlapping lookups may finish in
  // another order than they started.
  EXPECT_GT(modrinth.api().peak_concurrency(), 1);
  EXPECT_LE(modrinth.api().peak_concurrency(), 6);
  EXPECT_EQ(together, walked);
  // The walk's answers are the ones expected, so the comparison means something.
  ASSERT_EQ(walked.size(), 16u);
  EXPECT_EQ(walked[0]["latest"], nullptr);
  EXPECT_EQ(walked[1]["latest"]["id"], "W1");
  EXPECT_EQ(walked[2]["checked"], false);
  EXPECT_EQ(walked[2]["error"], "This Modrinth resource could not be found.");
  EXPECT_EQ(walked[3]["error"],
            "Not linked to Modrinth/CurseForge \xE2\x80\x94 reinstall via Browse to track updates.");
  EXPECT_TRUE(check_updates_together(app.state->health, inst, {}).empty());
}

}  // namespace
}  // namespace tolvar::health
