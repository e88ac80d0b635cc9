// A migration and the settling of an interrupted one, run by the real tolvar-devhost killed with SIGKILL at
// each of their steps (a preload library that kills the process right after the Nth matching mkdir, rename
// or unlink), then a restart on the same data folder: the instance is wholly migrated, wholly as before, or
// marked interrupted (and restoring then brings it back wholly); records and files agree, and no snapshot
// archive is left that the list does not name.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "kill_run.hpp"
#include "services/mods/installed_content.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace migration_kill {
namespace {

namespace stdfs = std::filesystem;
using GameTree = std::map<std::string, std::string>;  // relative path → content ("/" ends a folder)

// The tree with the records reduced to what a migration decides (no ids, no times).
GameTree comparable(GameTree tree) {
  const auto records = tree.find("tolvar_mods.json");
  if (records != tree.end()) {
    std::set<std::string> kept;
    for (const Json& m : json::parse_strict(records->second))
      kept.insert(m["project_id"].get<std::string>() + " " + m["version_id"].get<std::string>() + " " +
                  m["file_name"].get<std::string>() + (m["enabled"] == true ? " on" : " off"));
    std::string text;
    for (const auto& k : kept) text += k + "\n";
    records->second = text;
  }
  return tree;
}

void lay_game_tree(const stdfs::path& dir, const GameTree& tree) {
  for (const auto& e : stdfs::directory_iterator(dir)) stdfs::remove_all(e.path());
  for (const auto& [rel, content] : tree) {
    if (rel.ends_with("/")) {
      stdfs::create_directories(dir / rel);
    } else {
      test::write_text(dir / rel, content);
    }
  }
}

std::string describe_tree(const GameTree& tree) {
  std::string out;
  for (const auto& [rel, content] : tree) out += "  " + rel + (content.empty() ? "" : " = " + content) + "\n";
  return out;
}

Json migration_version(const std::string& id) {
  return Json{{"id", id},
              {"type", "release"},
              {"mainClass", "M"},
              {"libraries", Json::array()},
              {"downloads", {{"client", Json::object()}}},
              {"assetIndex", {{"id", "mig"}}}};
}

struct MigrationFigures {
  int kills = 0, before = 0, migrated = 0, interrupted = 0, mismatches = 0, leftovers = 0;
};

struct KilledMigration : ::testing::Test {
  test::FakeMojang mojang;
  test::FakeHttpServer modrinth;
  test::FakeCatalogue catalogue{modrinth};
  test::TempDir home;
  std::string id;
  stdfs::path game, evolution;
  Json plan;
  GameTree before_tree, migrated_tree;

  KilledMigration() {
    mojang.set_assets("mig", {{"a/b.txt", "asset"}});
    mojang.add_version(migration_version("1.20.1"), "2023-06-12T00:00:00+00:00");
    mojang.add_version(migration_version("1.21"), "2024-06-13T00:00:00+00:00");
    mojang.publish_manifest();
    modrinth.serve("/v2/tag/category", "[]", "application/json");
    modrinth.serve_status("/generate_204", 204);
    catalogue.project("keep", "Keep");
    catalogue.version({.id = "k1",
                       .project_id = "keep",
                       .date = "2024-05-01T00:00:00Z",
                       .loaders = {"minecraft"},
                       .game_versions = {"1.20.1", "1.21"},
                       .files = {{"keep.jar", "keep"}}});
    catalogue.project("gone", "Gone");  // no version: incompatible with anything
    catalogue.project("pack", "Pack", "resourcepack");
    catalogue.version({.id = "p1",
                       .project_id = "pack",
                       .date = "2023-01-01T00:00:00Z",
                       .loaders = {"minecraft"},
                       .game_versions = {"1.20.1"},
                       .files = {{"pack-1.zip", "pack one"}}});
    catalogue.version({.id = "p2",
                       .project_id = "pack",
                       .date = "2024-07-01T00:00:00Z",
                       .loaders = {"minecraft"},
                       .game_versions = {"1.21"},
                       .files = {{"pack-2.zip", "pack two"}}});
  }

  std::unique_ptr<test::DevhostProcess> start(const std::string& kill_after = "", int count = 1) {
    test::DevhostOptions options;
    if (!kill_after.empty()) options.extra_env = test::kill_env(kill_after, count, true);
    const Endpoints e = mojang.endpoints();
    auto host = std::make_unique<test::DevhostProcess>(home.path(),
                                                       Json{{"mojang_meta", e.mojang_meta},
                                                            {"mojang_resources", e.mojang_resources},
                                                            {"modrinth", modrinth.base()},
                                                            {"connectivity_check", modrinth.base()}},
                                                       options);
    EXPECT_TRUE(host->ready()) << kill_after << " #" << count;
    if (host->ready() && kill_after.empty())
      EXPECT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
    return host;
  }

  Json install(const std::string& project, const std::string& version, const std::string& type) const {
    return Json{{"request",
                 {{"instance_id", id},
                  {"project_id", project},
                  {"version_id", version},
                  {"source", "modrinth"},
                  {"project_type", type},
                  {"world", nullptr}}}};
  }

  void set_version(test::DevhostProcess& host, const std::string& version) {
    Json stored = host.value("get_instance", {{"id", id}});
    stored["minecraft_version"] = version;
    host.value("update_instance", {{"instance", stored}});
  }

  // The instance as before any migration: its tree laid again, version 1.20.1, no marker.
  void reset(test::DevhostProcess& host) {
    lay_game_tree(game, before_tree);
    set_version(host, "1.20.1");
    stdfs::remove(evolution / "in_progress.json");
  }

  void SetUp() override {
    auto host = start();
    ASSERT_TRUE(host->ready());
    const Json made = host->value(
        "create_instance",
        {{"request", {{"name", "Moving"}, {"minecraft_version", "1.20.1"}, {"loader", "vanilla"}}}});
    id = made["id"];
    game = made["game_dir"].get<std::string>();
    evolution = host->data_dir() / "evolution" / id;
    host->value("install_mod", install("pack", "p1", "resourcepack"));
    // Mods of a vanilla instance are recorded by hand (an install refuses them).
    instance::MinecraftInstance inst;
    inst.game_dir = game.string();
    auto records = mods::load_installed_mods(inst);
    for (const std::string project : {"keep", "gone"}) {
      mods::InstalledMod m;
      m.id = "mod-" + project;
      m.project_id = project;
      m.version_id = project.substr(0, 1) + "1";
      m.project_type = content::ProjectType::mod;
      m.name = project;
      m.file_name = project + ".jar";
      records.push_back(m);
      test::write_text(game / "mods" / m.file_name, project);
    }
    mods::save_installed_mods(inst, records);
    test::write_text(game / "config/keep.toml", "k = 1");
    test::write_text(game / "saves/World/level.dat", "world");
    before_tree = test::tree_below(game);
    plan = host->value("scan_instance_migration", {{"instanceId", id},
                                                   {"targetVersion", "1.21"},
                                                   {"targetLoader", "vanilla"},
                                                   {"targetLoaderVersion", nullptr}});
    const Json report = host->value("execute_instance_migration", {{"instanceId", id}, {"plan", plan}});
    ASSERT_EQ(report["mods_disabled"], 1) << report.dump();
    ASSERT_EQ(report["resourcepacks_compatible"], 1) << report.dump();
    migrated_tree = test::tree_below(game);
    ASSERT_NE(comparable(migrated_tree), comparable(before_tree));
    reset(*host);
  }

  // Sends `cmd` to a devhost that kills itself at the `count`th call `kill_after` names; false when it
  // answered instead (every step has been passed).
  bool killed_at(const std::string& kill_after, int count, const std::string& cmd, const Json& args) {
    auto host = start(kill_after, count);
    if (!host->ready()) return false;
    EXPECT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
    return test::killed_before_answering(*host, cmd, args, kill_after + " #" + std::to_string(count));
  }

  // The snapshot archives in the evolution folder that snapshots.json does not list, and any file there but
  // the archives, the lists and the marker.
  std::vector<std::string> evolution_leftovers() const {
    std::set<std::string> listed;
    std::error_code ec;
    if (stdfs::exists(evolution / "snapshots.json"))
      for (const Json& s : json::parse_strict(test::read_text(evolution / "snapshots.json")))
        listed.insert(stdfs::path(s["zip_path"].get<std::string>()).filename().string());
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(evolution, ec)) {
      const std::string name = e.path().filename().string();
      if (name == "snapshots.json" || name == "history.json" || name == "in_progress.json") continue;
      if (!listed.contains(name)) out.push_back(name);
    }
    return out;
  }

  std::vector<std::string> beside_game_folder() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(game.parent_path())) {
      if (e.path() != game) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // After a restart and a read: wholly before, wholly migrated, or marked (then restoring must bring the
  // instance back wholly as before). Nothing left beside. Resets for the next run.
  void expect_whole(test::DevhostProcess& host, const std::string& moment, MigrationFigures& figures) {
    host.value("list_installed_mods", {{"instanceId", id}});  // settles what a killed install left
    const Json marker = host.value("check_interrupted_migration", {{"instanceId", id}});
    std::string version = host.value("get_instance", {{"id", id}})["minecraft_version"];
    GameTree now = comparable(test::tree_below(game));
    if (!marker.is_null()) {
      ++figures.interrupted;
      const Json restored =
          host.value("resolve_interrupted_migration", {{"instanceId", id}, {"restore", true}});
      version = restored.value("minecraft_version", "");
      now = comparable(test::tree_below(game));
      EXPECT_TRUE(host.value("check_interrupted_migration", {{"instanceId", id}}).is_null()) << moment;
      const bool whole = now == comparable(before_tree) && version == "1.20.1";
      EXPECT_TRUE(whole) << moment << ": restoring an interrupted migration left a mix (version " << version
                         << ")\n"
                         << describe_tree(now);
      figures.mismatches += !whole;
    } else {
      const bool before = now == comparable(before_tree) && version == "1.20.1";
      const bool migrated = now == comparable(migrated_tree) && version == "1.21";
      EXPECT_TRUE(before || migrated) << moment << ": a mix without a marker (version " << version << ")\n"
                                      << describe_tree(now);
      figures.before += before;
      figures.migrated += migrated;
      figures.mismatches += !before && !migrated;
    }
    const auto left = evolution_leftovers();
    const auto beside = beside_game_folder();
    EXPECT_TRUE(left.empty()) << moment << ": " << left.size() << " unlisted in the evolution folder, "
                              << (left.empty() ? "" : left.front());
    EXPECT_TRUE(beside.empty()) << moment << ": " << (beside.empty() ? "" : beside.front())
                                << " beside the game folder";
    figures.leftovers += !left.empty() || !beside.empty();
    for (const auto& name : left) stdfs::remove_all(evolution / name);
    for (const auto& name : beside) stdfs::remove_all(game.parent_path() / name);
    reset(host);
  }

  std::vector<std::pair<std::string, std::string>> moments() const {
    const std::string data = (home.path() / ".local/share/com.tolvarlauncher.app").string();
    return {{"making folders", "mkdir:" + data + "/*"},
            {"moving and writing", "rename:" + data + "/*"},
            {"removing", "unlink:" + data + "/*"}};
  }
};

// Every mkdir, rename and unlink under the data folder during a migration, each kill followed by a restart.
TEST_F(KilledMigration, AKillAtAnyStepLeavesItWhollyMigratedWhollyBeforeOrMarked) {
  const Json args{{"instanceId", id}, {"plan", plan}};
  MigrationFigures all;
  // The migration makes no folder of its own: the evolution folder and the game files are there already.
  auto steps = moments();
  steps.erase(steps.begin());
  for (const auto& [what, kill_after] : steps) {
    MigrationFigures figures;
    int count = 1;
    for (; count < 400 && killed_at(kill_after, count, "execute_instance_migration", args); ++count) {
      ++figures.kills;
      auto host = start();
      expect_whole(*host, what + " #" + std::to_string(count), figures);
    }
    EXPECT_GT(figures.kills, 0) << what << " was never reached";
    std::printf(
        "[ migration ] %s: %d kills, %d before, %d migrated, %d marked, %d mixed, %d with leftovers\n",
        what.c_str(), figures.kills, figures.before, figures.migrated, figures.interrupted,
        figures.mismatches, figures.leftovers);
    auto host = start();
    MigrationFigures last;
    expect_whole(*host, what + ", not killed", last);
    EXPECT_EQ(last.migrated, 1) << what;
    all.mismatches += figures.mismatches;
  }
  EXPECT_EQ(all.mismatches, 0);
}

// Settling an interrupted migration by restoring its snapshot, killed at each step: after a restart the
// instance is wholly restored without a marker, or still marked and restored whole by the next try.
TEST_F(KilledMigration, AKillWhileRestoringAnInterruptedMigrationKeepsItMarkedOrRestored) {
  // A migration killed once its mods are turned off and before its resource pack is updated.
  ASSERT_TRUE(killed_at("rename:" + (game / "mods/.disabled/gone.jar").string(), 1,
                        "execute_instance_migration", {{"instanceId", id}, {"plan", plan}}));
  GameTree interrupted_tree;
  std::string marker_text;
  {
    auto host = start();
    host->value("list_installed_mods", {{"instanceId", id}});
    ASSERT_FALSE(host->value("check_interrupted_migration", {{"instanceId", id}}).is_null());
    interrupted_tree = test::tree_below(game);
    marker_text = test::read_text(evolution / "in_progress.json");
  }
  ASSERT_NE(comparable(interrupted_tree), comparable(before_tree));
  ASSERT_NE(comparable(interrupted_tree), comparable(migrated_tree));
  const auto mark_again = [&](test::DevhostProcess& host) {
    lay_game_tree(game, interrupted_tree);
    set_version(host, "1.21");
    test::write_text(evolution / "in_progress.json", marker_text);
  };
  const Json args{{"instanceId", id}, {"restore", true}};
  MigrationFigures all;
  for (const auto& [what, kill_after] : moments()) {
    MigrationFigures figures;
    for (int count = 1; count < 200 && killed_at(kill_after, count, "resolve_interrupted_migration", args);
         ++count) {
      ++figures.kills;
      auto host = start();
      expect_whole(*host, what + " #" + std::to_string(count), figures);
      mark_again(*host);
    }
    EXPECT_GT(figures.kills, 0) << what << " was never reached";
    std::printf("[ resolve ] %s: %d kills, %d restored, %d still marked, %d mixed, %d with leftovers\n",
                what.c_str(), figures.kills, figures.before, figures.interrupted, figures.mismatches,
                figures.leftovers);
    all.mismatches += figures.mismatches + figures.migrated;
    auto host = start();
    reset(*host);
    mark_again(*host);
  }
  EXPECT_EQ(all.mismatches, 0);
}

}  // namespace
}  // namespace migration_kill
}  // namespace tolvar
