/*
 * Checks the repair of an instance at two levels: dropping records of installed content that no
 * longer match a file, and the full repair, which also fetches game files. The first needs only a
 * temporary folder: it saves a list, reconciles it and compares the ids left over. The others run
 * an app against a fake Mojang server and judge the outcome by the client jar, the record file and
 * the number of requests the server saw.
 */
#include "services/health/repair.hpp"

#include <gtest/gtest.h>

#include "services/instance/instance_store.hpp"
#include "services/minecraft/install.hpp"
#include "services/mods/installed_content.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar::health {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;

// Builds the id from the file name, the state and the world, so that records sharing a file name
// can be told apart: pack.zip in world North becomes id-pack.zip-onNorth.
mods::InstalledMod record(std::string file_name, ProjectType type = ProjectType::mod, bool enabled = true,
                          std::optional<std::string> world = std::nullopt) {
  mods::InstalledMod mod;
  mod.id = "id-" + file_name + (enabled ? "-on" : "-off") + world.value_or("");
  mod.project_id = "P-" + file_name;
  mod.name = file_name;
  // Moved last, since the id, project id and name above are still read from it.
  mod.file_name = std::move(file_name);
  mod.project_type = type;
  mod.enabled = enabled;
  mod.world = std::move(world);
  return mod;
}

// Keeps the order of the list, so comparing ids also checks that surviving records are not
// reordered.
std::vector<std::string> ids(const std::vector<mods::InstalledMod>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) out.push_back(m.id);
  return out;
}

TEST(InstanceRepair, RecordsWhoseFilesAreGoneOrRepeatedAreDropped) {
  test::TempDir dir;
  instance::MinecraftInstance inst;
  inst.id = "i";
  inst.game_dir = (dir / "game").string();
  const stdfs::path game = inst.game_dir;
  test::write_text(game / "mods/a.jar", "jar");
  test::write_text(game / "mods/empty.jar", "");
  test::write_text(game / "mods/off-in-wrong-place.jar", "jar");
  test::write_text(game / "mods/.disabled/twice.jar", "jar");
  test::write_text(game / "mods/twice.jar", "jar");
  // The same file name in two worlds makes two separate records; the world is part of what tells
  // them apart, so neither counts as a repeat.
  test::write_text(game / "saves/North/datapacks/pack.zip", "zip");
  test::write_text(game / "saves/South/datapacks/pack.zip", "zip");
  test::write_text(game / "shaderpacks/.disabled/s.zip", "zip");
  // This file exists, one level above mods/. Its record must go all the same, because the name
  // ../secret.jar leads out of the content folder.
  test::write_text(game / "secret.jar", "jar");
  stdfs::create_symlink(game / "mods/a.jar", game / "mods/link.jar");

  const std::vector<mods::InstalledMod> all = {
      record("a.jar"),
      record("empty.jar"),                                        // 0 bytes: missing
      record("off-in-wrong-place.jar", ProjectType::mod, false),  // its file in mods/: the record follows it
      record("twice.jar"),
      record("twice.jar", ProjectType::mod, false),  // same key: the first stays
      record("pack.zip", ProjectType::datapack, true, "North"),
      record("pack.zip", ProjectType::datapack, true, "South"),
      record("s.zip", ProjectType::shader, false),
      record("../secret.jar"),
      record("gone.jar"),
      record("link.jar"),  // links are followed
  };
  mods::save_installed_mods(inst, all);
  reconcile_installed_content(inst);
  // The ids were fixed when the records were made. An ending of -off tells which record survived,
  // not whether it is enabled now.
  EXPECT_EQ(ids(mods::load_installed_mods(inst)),
            (std::vector<std::string>{"id-a.jar-on", "id-off-in-wrong-place.jar-off", "id-twice.jar-on",
                                      "id-pack.zip-onNorth", "id-pack.zip-onSouth", "id-s.zip-off",
                                      "id-link.jar-on"}));
  for (const char* file : {"mods/empty.jar", "mods/off-in-wrong-place.jar", "mods/.disabled/twice.jar"})
    EXPECT_TRUE(stdfs::exists(game / file)) << file;  // records go, files stay

  // Nothing to drop: the file is not written at all.
  const auto path = mods::installed_mods_path(game);
  // Written as a compact dump, so that a rewrite in any other layout would show in the comparison
  // of the text below.
  test::write_text(path, json::dump_compact(mods::serialize_installed_mod_list({record("a.jar")})));
  const std::string before = test::read_text(path);
  reconcile_installed_content(inst);
  EXPECT_EQ(test::read_text(path), before);

  // With no record file there is nothing to reconcile, and an empty one must not be created.
  stdfs::remove(path);
  reconcile_installed_content(inst);
  EXPECT_FALSE(stdfs::exists(path));
}

// Each test makes the app itself, since the endpoints differ, and must do so before calling
// stored(), which dereferences it. The app is declared after the server and so is destroyed before
// it.
struct RepairWithFakes : ::testing::Test {
  test::FakeMojang mojang;
  std::unique_ptr<test::TestApp> app;
  void SetUp() override {
    mojang.add_fixture_version("1.20.1");
    mojang.publish_manifest();
  }
  instance::MinecraftInstance stored(instance::LoaderKind loader) {
    instance::MinecraftInstance inst;
    inst.id = "repair-me";
    inst.name = "Repair";
    inst.minecraft_version = "1.20.1";
    inst.loader = loader;
    // Vanilla has no loader, so its version is left empty.
    inst.loader_version = loader == instance::LoaderKind::vanilla ? std::nullopt : std::optional("0.15.11");
    inst.game_dir = (app->home / "game").string();
    instance::upsert_instance(*app->state->instance_store, inst);
    return inst;
  }
};

TEST_F(RepairWithFakes, VanillaWithoutRecordsGetsItsGameFiles) {
  app = std::make_unique<test::TestApp>(mojang.endpoints());
  auto inst = stored(instance::LoaderKind::vanilla);
  repair_instance(app->state->health, inst);
  // The client jar goes to the app's data folder, by game version, and not to the instance's own
  // game folder.
  EXPECT_TRUE(stdfs::is_regular_file(minecraft::client_jar_path(app->state->data_dir, "1.20.1")));
  EXPECT_FALSE(stdfs::exists(mods::installed_mods_path(inst.game_dir)));
  // This call takes an id and looks the instance up, so it depends on the entry saved by stored().
  auto report = fix_instance(app->state->health, inst.id);
  EXPECT_EQ(report.issues.front().code, "no_java");
}

TEST_F(RepairWithFakes, LoaderThatCannotBeInstalledStopsTheRepairQuietly) {
  Endpoints endpoints = mojang.endpoints();
  // Only the loader's metadata address is dead; the Mojang server still works. Zero requests there
  // shows that the loader step comes first and ends the repair, and an exception escaping from it
  // would fail the test.
  endpoints.fabric_meta = "http://127.0.0.1:" + std::to_string(test::closed_port());
  app = std::make_unique<test::TestApp>(endpoints);
  auto inst = stored(instance::LoaderKind::fabric);
  repair_instance(app->state->health, inst);
  EXPECT_EQ(mojang.server().total_requests(), 0u);
  EXPECT_FALSE(stdfs::exists(minecraft::client_jar_path(app->state->data_dir, "1.20.1")));
}

// The repair looked the instance up, then it was deleted: its game folder is not made again.
TEST_F(RepairWithFakes, AnInstanceDeletedMeanwhileGetsNoFolderAgain) {
  app = std::make_unique<test::TestApp>(mojang.endpoints());
  auto inst = stored(instance::LoaderKind::vanilla);
  // The copy in inst still names the game folder, so the repair must consult the store again
  // before it creates or downloads anything.
  instance::remove_instance(*app->state->instance_store, inst.id);
  repair_instance(app->state->health, inst);
  EXPECT_FALSE(stdfs::exists(inst.game_dir));
  EXPECT_EQ(mojang.server().total_requests(), 0u);
}

}  // namespace
}  // namespace tolvar::health
