/*
 * Exercises the repair of a stored instance: it is checked, given a working Java when the required
 * major is known, and checked again for the returned report. Results are read back from the
 * instance store, because the repair writes there and not into the fixture's copy. The
 * running-games registry decides whether a repair may start, and the repair holds a claim in it
 * until it ends. The adapter lookup runs once per check, so counting its calls counts the checks.
 */
#include "services/health/health_fix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/instance/instance_store.hpp"
#include "services/java/java_probe.hpp"
#include "services/minecraft/version_store.hpp"
#include "support/command_errors.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar::health {
namespace {

namespace stdfs = std::filesystem;

struct HealthFix : ::testing::Test {
  // Held by pointer and built in SetUp, because the endpoints have to be filled in before the app
  // is constructed.
  std::unique_ptr<test::TestApp> app;
  instance::MinecraftInstance inst;
  HealthLayers layers;
  int runs = 0;

  void SetUp() override {
    Endpoints endpoints;
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
    // Nothing listens on this port, so a download from these services fails locally instead of
    // reaching the network.
    endpoints.mojang_meta = endpoints.mojang_resources = endpoints.adoptium = closed;
    app = std::make_unique<test::TestApp>(endpoints);
    inst.id = "fix-me";
    inst.name = "Fix me";
    inst.minecraft_version = "1.20.1";
    inst.game_dir = (app->home / "game").string();
    // This path does not exist, so the custom Java cannot be started. With 30000 MB set on a 16384
    // MB machine as well, the instance has two faults, of which the repair may write back just the
    // first.
    inst.java_path = (app->home / "no-such-java").string();
    inst.memory_mb = 30000;
    stdfs::create_directories(inst.game_dir);
    instance::upsert_instance(*app->state->instance_store, inst);
    layers.memory = [] { return SystemMemory{16ull << 30, 8ull << 30}; };
    layers.disks = [] { return std::vector<DiskInfo>{}; };
    layers.gpu_name = [this] {
      ++runs;
      return std::optional<std::string>("Adapter");
    };
    layers.java_major = [](const std::string& path) { return java::probe_java_major(path); };
    layers.installed = [](const instance::MinecraftInstance& i) { return mods::load_installed_mods(i); };
    layers.update_check = [](const instance::MinecraftInstance&, const std::vector<mods::InstalledMod>&) {
      return std::vector<mods::UpdateCheckEntry>{};
    };
  }
};

TEST_F(HealthFix, ProvisionedJavaIsStoredAndOnlyItIsWrittenBack) {
  test::write_text(minecraft::version_json_path(app->state->data_dir, "1.20.1"),
                   R"({"id":"1.20.1","mainClass":"M","libraries":[],"javaVersion":{"majorVersion":17}})");
  // A working runtime of that major where provisioning reuses it.
  const stdfs::path runtime = app->state->data_dir / "java/17/bin/java";
  // The version line goes to stderr, where java -version prints it, and the execute bit set below
  // lets the real probe start the script.
  test::write_text(runtime, "#!/bin/sh\nprintf 'openjdk version \"17.0.9\" 2023-10-17\\n' >&2\n");
  ::chmod(runtime.c_str(), 0755);
  // The user edits the instance while the fix runs (the first check reads the adapter).
  layers.gpu_name = [this] {
    // The edit reaches the store in the middle of the repair. If the repair wrote back the whole
    // record it had read at the start, the note would be lost, which the notes assertion below
    // would catch.
    if (++runs == 1)
      instance::update_stored_instance(*app->state->instance_store, inst.id,
                                       [](instance::MinecraftInstance& r) { r.notes = "edited meanwhile"; });
    return std::optional<std::string>("Adapter");
  };

  HealthReport report = fix_instance_health(app->state->health, inst.id, layers);
  EXPECT_EQ(runs, 2);
  const auto stored = instance::find_instance(*app->state->instance_store, inst.id);
  EXPECT_EQ(stored.java_path, runtime.string());
  EXPECT_EQ(stored.notes, "edited meanwhile");
  EXPECT_EQ(stored.memory_mb, 30000u);  // the memory row's fix is only offered
  ASSERT_GE(report.items.size(), 3u);
  EXPECT_EQ(report.items[1].detail, "Java 17 (this instance's own) — matches.");
  // 30000 is above 0.9 of 16384 MB, about 14745, so the row is still an error in the second check.
  EXPECT_EQ(report.items[2].status, HealthStatus::error);
  EXPECT_TRUE(report.items[2].fix);
}

TEST_F(HealthFix, NothingProvisionedWithoutTheVersionFileAndRefusedWhileTheGameRuns) {
  const Json before =
      instance::serialize_instance(instance::find_instance(*app->state->instance_store, inst.id));
  HealthReport report = fix_instance_health(app->state->health, inst.id, layers);
  EXPECT_EQ(report.items[1].status, HealthStatus::skipped);
  EXPECT_EQ(instance::serialize_instance(instance::find_instance(*app->state->instance_store, inst.id)),
            before);
  EXPECT_FALSE(stdfs::exists(app->state->data_dir / "java/17"));

  auto& games = *app->state->running_games;
  games.put_running_game({inst.id, 1, 42u, nullptr});
  runs = 0;
  CommandError running =
      test::command_error_of([&] { fix_instance_health(app->state->health, inst.id, layers); });
  EXPECT_EQ(running.message, "Close the game first.");
  EXPECT_EQ(running.technical, "fix_instance_health: instance is running");
  EXPECT_EQ(runs, 0);  // nothing was checked
  games.remove_running_game(inst.id);

  ASSERT_TRUE(games.begin_launch(inst.id));  // a launch being prepared
  EXPECT_EQ(test::command_error_of([&] { fix_instance_health(app->state->health, inst.id, layers); }).message,
            "Close the game first.");
  games.end_launch(inst.id);
  // The call that was refused twice now has to pass, so neither refusal may leave a claim behind.
  fix_instance_health(app->state->health, inst.id, layers);
  EXPECT_TRUE(games.begin_launch(inst.id));  // the fix let go of its claim
  games.end_launch(inst.id);

  EXPECT_EQ(
      test::command_error_of([&] { fix_instance_health(app->state->health, "nope", layers); }).technical,
      "404: This instance");
}

}  // namespace
}  // namespace tolvar::health
