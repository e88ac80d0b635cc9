// Deleting an instance and deleting a world, run by the real tolvar-devhost killed with SIGKILL at each of
// their steps (a preload library that kills the process right after the Nth matching rename or unlink), then
// a restart on the same data folder: the instance is listed with its whole folder or gone with all of it, a
// world is listed whole or gone, and nothing is left that the app never shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "kill_run.hpp"
#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace removal_kill {
namespace {

namespace stdfs = std::filesystem;

std::set<std::string> removal_names_in(const stdfs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.insert(e.path().filename());
  return out;
}

struct RemovalFigures {
  int kills = 0, kept = 0, gone = 0, mismatches = 0, leftovers = 0;
};

struct KilledRemoval : ::testing::Test {
  test::TempDir home;

  std::unique_ptr<test::DevhostProcess> start(const std::string& kill_after = "", int count = 1) {
    test::DevhostOptions options;
    if (!kill_after.empty()) options.extra_env = test::kill_env(kill_after, count, true);
    auto host = std::make_unique<test::DevhostProcess>(home.path(), Json::object(), options);
    EXPECT_TRUE(host->ready()) << kill_after << " #" << count;
    return host;
  }

  stdfs::path data() const { return home.path() / ".local/share/com.tolvarlauncher.app"; }

  // Sends `cmd` to a devhost that kills itself at the `count`th call `kill_after` names; false when it
  // answered instead.
  bool killed_at(const std::string& kill_after, int count, const std::string& cmd, const Json& args) {
    auto host = start(kill_after, count);
    if (!host->ready()) return false;
    return test::killed_before_answering(*host, cmd, args, kill_after + " #" + std::to_string(count));
  }
};

void fill_removal_folder(const stdfs::path& dir) {
  test::write_text(dir / "options.txt", "fov:70\n");
  for (int i = 0; i < 12; ++i) test::write_text(dir / "mods" / ("m" + std::to_string(i) + ".jar"), "jar");
  for (int i = 0; i < 12; ++i)
    test::write_text(dir / "config" / "deep" / ("c" + std::to_string(i) + ".toml"), "k = 1");
  for (int i = 0; i < 12; ++i)
    test::write_text(dir / "saves/World/region" / ("r." + std::to_string(i) + ".mca"), "region");
  test::write_text(dir / "saves/World/level.dat", "world");
}

// Every rename and unlink of a delete with its files, each kill followed by a restart.
TEST_F(KilledRemoval, AKillWhileDeletingAnInstanceLeavesItListedWholeOrGoneWhole) {
  const stdfs::path instances = data() / "instances";
  struct Moment {
    std::string what, kill_after;
  };
  const std::vector<Moment> moments{{"storing the list", "rename:" + data().string() + "/*"},
                                    {"removing the files", "unlink:" + instances.string() + "/*"}};
  RemovalFigures all;
  for (const Moment& m : moments) {
    RemovalFigures figures;
    for (int count = 1; count < 200; ++count) {
      std::string id;
      stdfs::path game;
      std::set<std::string> beside;
      std::map<std::string, std::string> whole;
      {
        auto host = start();
        const Json made = host->value(
            "create_instance",
            {{"request", {{"name", "Doomed"}, {"minecraft_version", "1.20.1"}, {"loader", "vanilla"}}}});
        id = made["id"];
        game = made["game_dir"].get<std::string>();
        fill_removal_folder(game);
        host->value("create_instance_snapshot", {{"instanceId", id}});
        whole = test::tree_below(game);
        beside = removal_names_in(instances);
      }
      const std::string moment = m.what + " #" + std::to_string(count);
      const bool killed =
          killed_at(m.kill_after, count, "delete_instance", {{"id", id}, {"deleteFiles", true}});
      figures.kills += killed;
      auto host = start();
      const Json listed = host->value("list_instances");
      const bool is_listed =
          std::any_of(listed.begin(), listed.end(), [&](const Json& i) { return i["id"] == id; });
      const bool kept = is_listed && test::tree_below(game) == whole;
      const bool gone = !is_listed && !stdfs::exists(game);
      EXPECT_TRUE(kept || gone) << moment << ": listed " << is_listed << ", folder "
                                << (stdfs::exists(game) ? test::tree_below(game).size() : 0) << " of "
                                << whole.size() << " entries";
      figures.kept += kept;
      figures.gone += gone;
      figures.mismatches += !kept && !gone;
      // Nothing else in the instances folder; an evolution folder left is offered by the storage clean-up.
      std::set<std::string> left = removal_names_in(instances);
      std::set<std::string> expected = beside;
      if (!is_listed) expected.erase(game.filename());
      EXPECT_EQ(left, expected) << moment << ": left in the instances folder";
      bool leftover = left != expected;
      if (!is_listed && stdfs::exists(data() / "evolution" / id)) {
        const Json preview = host->value("preview_storage_cleanup");
        const bool offered = preview.dump().find("snapshots:" + id) != std::string::npos;
        EXPECT_TRUE(offered) << moment << ": the evolution folder is left and not offered";
        leftover = leftover || !offered;
      }
      figures.leftovers += leftover;
      if (is_listed) host->value("delete_instance", {{"id", id}, {"deleteFiles", true}});
      for (const auto& name : removal_names_in(instances))
        if (!beside.contains(name) || name == game.filename()) stdfs::remove_all(instances / name);
      stdfs::remove_all(data() / "evolution" / id);
      if (!killed) break;
    }
    EXPECT_GT(figures.kills, 0) << m.what << " was never reached";
    std::printf("[ delete ] %s: %d kills, %d kept whole, %d gone whole, %d mixed, %d with leftovers\n",
                m.what.c_str(), figures.kills, figures.kept, figures.gone, figures.mismatches,
                figures.leftovers);
    all.mismatches += figures.mismatches + figures.leftovers;
  }
  EXPECT_EQ(all.mismatches, 0);
}

// Every unlink of a world's delete, each kill followed by a restart: the world is listed whole or gone, and
// no part of it stays in saves/ unlisted.
TEST_F(KilledRemoval, AKillWhileDeletingAWorldLeavesItListedWholeOrGone) {
  std::string id;
  stdfs::path game;
  {
    auto host = start();
    const Json made = host->value(
        "create_instance",
        {{"request", {{"name", "Worlds"}, {"minecraft_version", "1.20.1"}, {"loader", "vanilla"}}}});
    id = made["id"];
    game = made["game_dir"].get<std::string>();
  }
  const auto lay_world = [&] {
    stdfs::remove_all(game / "saves");
    fill_removal_folder(game / "saves" / "Doomed");
    test::write_text(game / "saves/Kept/level.dat", "kept");
  };
  lay_world();
  const auto whole = test::tree_below(game / "saves");
  RemovalFigures figures;
  for (const std::string call : {"rename", "unlink"})
    for (int count = 1; count < 200; ++count) {
      const std::string moment = call + " #" + std::to_string(count);
      const bool killed = killed_at(call + ":" + (game / "saves").string() + "/*", count, "delete_world",
                                    {{"instanceId", id}, {"folderName", "Doomed"}});
      figures.kills += killed;
      auto host = start();
      host->value("list_installed_mods", {{"instanceId", id}});  // the game folder's sweep has run
      std::set<std::string> listed;
      for (const Json& w : host->value("list_worlds", {{"instanceId", id}}))
        listed.insert(w["folder_name"].get<std::string>());
      const auto now = test::tree_below(game / "saves");
      const bool kept = listed == std::set<std::string>{"Doomed", "Kept"} && now == whole;
      const bool gone = listed == std::set<std::string>{"Kept"} &&
                        removal_names_in(game / "saves") == std::set<std::string>{"Kept"};
      EXPECT_TRUE(kept || gone) << moment << ": listed " << listed.size() << ", in saves "
                                << removal_names_in(game / "saves").size() << ", entries " << now.size();
      figures.kept += kept;
      figures.gone += gone;
      figures.mismatches += !kept && !gone;
      lay_world();
      if (!killed) break;
    }
  EXPECT_GT(figures.kills, 0);
  std::printf("[ delete world ] %d kills, %d kept whole, %d gone whole, %d mixed\n", figures.kills,
              figures.kept, figures.gone, figures.mismatches);
  EXPECT_EQ(figures.mismatches, 0);
}

}  // namespace
}  // namespace removal_kill
}  // namespace tolvar
