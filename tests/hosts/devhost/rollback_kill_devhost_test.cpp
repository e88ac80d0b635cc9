// A rollback of the real tolvar-devhost killed with SIGKILL at each of its steps (a preload library that
// kills the process right after the Nth matching mkdir, rename or unlink), then a restart on the same data
// folder: the game folder and the instance's version are wholly the snapshot's or wholly as before, the
// worlds are untouched, and nothing the rollback made is left beside the game folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "kill_run.hpp"
#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using Tree =
    std::map<std::string, std::string>;  // relative path → content ("" and a trailing "/" for folders)

// Everything below `dir` but the folders a rollback leaves alone.
Tree rolled_back_part(const stdfs::path& dir) {
  Tree out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (it.depth() == 0 && (rel == "saves" || rel == "screenshots" || rel == "backups")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = test::read_text(it->path());
    }
  }
  return out;
}

std::set<std::string> rollback_names_in(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

struct Figures {
  int kills = 0, before = 0, after = 0, mismatches = 0, leftovers = 0;
};

struct KilledRollback : ::testing::Test {
  test::TempDir home;
  std::string id;
  stdfs::path game;
  std::string snapshot_id;
  Tree snapshot_files, changed_files;
  std::set<std::string> beside;  // the game folder's parent before any rollback

  // A devhost on this HOME; with `kill_after` it kills itself at the `count`th call that names (and may die
  // before it listens).
  std::unique_ptr<test::DevhostProcess> start(const std::string& kill_after = "", int count = 1) {
    test::DevhostOptions options;
    if (!kill_after.empty()) options.extra_env = test::kill_env(kill_after, count, true);
    auto host = std::make_unique<test::DevhostProcess>(home.path(), Json::object(), options);
    if (kill_after.empty()) EXPECT_TRUE(host->ready());
    return host;
  }

  void set_version(test::DevhostProcess& host, const std::string& version) {
    Json stored = host.value("get_instance", {{"id", id}});
    stored["minecraft_version"] = version;
    host.value("update_instance", {{"instance", stored}});
  }

  // The game folder as the rollback finds it: the changed files, version 1.21.
  void change(test::DevhostProcess& host) {
    for (const auto& name : rollback_names_in(game))
      if (name != "saves") stdfs::remove_all(game / name);
    for (const auto& [rel, content] : changed_files) {
      if (rel.ends_with("/")) {
        stdfs::create_directories(game / rel);
      } else {
        test::write_text(game / rel, content);
      }
    }
    set_version(host, "1.21");
  }

  void SetUp() override {
    auto host = start();
    ASSERT_TRUE(host->ready());
    const Json made = host->value(
        "create_instance",
        {{"request", {{"name", "Killed"}, {"minecraft_version", "1.20.1"}, {"loader", "vanilla"}}}});
    id = made["id"];
    game = made["game_dir"].get<std::string>();
    test::write_text(game / "options.txt", "snapshot options");
    test::write_text(game / "mods/kept.jar", "kept");
    test::write_text(game / "mods/snap.jar", "snap");
    test::write_text(game / "config/snap.toml", "snap");
    test::write_text(game / "snaponly/a.txt", "a");
    test::write_text(game / "snaponly/b/c.txt", "c");
    stdfs::create_directories(game / "emptydir");
    test::write_text(game / "saves/World/level.dat", "world");
    snapshot_files = rolled_back_part(game);
    snapshot_id = host->value("create_instance_snapshot", {{"instanceId", id}})["id"];

    for (const auto& name : {"snaponly", "emptydir", "config"}) stdfs::remove_all(game / name);
    stdfs::remove(game / "mods/snap.jar");
    test::write_text(game / "options.txt", "changed options");
    test::write_text(game / "mods/new.jar", "new");
    test::write_text(game / "config/new.toml", "new");
    for (int i = 0; i < 12; ++i) test::write_text(game / "changedonly" / ("f" + std::to_string(i)), "x");
    test::write_text(game / "saves/New/level.dat", "new world");
    changed_files = rolled_back_part(game);
    set_version(*host, "1.21");
    beside = rollback_names_in(game.parent_path());
  }

  // Sends the rollback to a devhost that kills itself at the `count`th call `kill_after` names; answers
  // false when the rollback answered instead (every step has been passed).
  bool killed_at(const std::string& kill_after, int count) {
    auto host = start(kill_after, count);
    EXPECT_TRUE(host->ready()) << kill_after << " #" << count;
    if (!host->ready()) return false;
    return test::killed_before_answering(*host, "rollback_instance_snapshot",
                                         {{"instanceId", id}, {"snapshotId", snapshot_id}},
                                         kill_after + " #" + std::to_string(count));
  }

  // After a restart: wholly the snapshot's (with its version) or wholly the changed folder (with 1.21), the
  // worlds as they were, nothing left beside the game folder. Puts the changed folder back for the next run.
  void expect_whole(test::DevhostProcess& host, const std::string& moment, Figures& figures) {
    const std::string version = host.value("get_instance", {{"id", id}})["minecraft_version"];
    const Tree now = rolled_back_part(game);
    const bool before = now == changed_files && version == "1.21";
    const bool after = now == snapshot_files && version == "1.20.1";
    EXPECT_TRUE(before || after) << moment << ": a mix (version " << version << ")";
    figures.before += before;
    figures.after += after;
    figures.mismatches += !before && !after;
    EXPECT_EQ(test::read_text(game / "saves/World/level.dat"), "world") << moment;
    EXPECT_EQ(test::read_text(game / "saves/New/level.dat"), "new world") << moment;
    const auto left = rollback_names_in(game.parent_path());
    EXPECT_EQ(left, beside) << moment << ": left beside the game folder";
    figures.leftovers += left != beside;
    for (const auto& name : left)
      if (!beside.contains(name)) stdfs::remove_all(game.parent_path() / name);
    change(host);
  }
};

// Every mkdir, rename and unlink of the rollback in turn, each kill followed by a restart.
TEST_F(KilledRollback, AKillAtAnyStepLeavesTheRollbackWhollyDoneOrUndone) {
  const std::string parent = game.parent_path().string();
  const stdfs::path data = game.parent_path().parent_path();
  struct Moment {
    std::string what;
    std::string kill_after;
  };
  const std::vector<Moment> moments{
      {"unpacking and making the folders beside", "mkdir:" + parent + "/.*"},
      // Every move beside the game folder, the journal's writes and instances.json's.
      {"moving and recording", "rename:" + (data / "instances").string() + "*"},
      {"removing the old entries", "unlink:" + parent + "/.*"},
  };
  for (const Moment& m : moments) {
    Figures figures;
    for (int count = 1; count < 200 && killed_at(m.kill_after, count); ++count) {
      ++figures.kills;
      auto host = start();
      expect_whole(*host, m.what + " #" + std::to_string(count), figures);
    }
    EXPECT_GT(figures.kills, 0) << m.what << " was never reached";
    std::printf("[ rollback ] %s: %d kills, %d undone, %d done, %d mixed, %d with leftovers\n",
                m.what.c_str(), figures.kills, figures.before, figures.after, figures.mismatches,
                figures.leftovers);
    // The run that was not killed rolled back whole.
    auto host = start();
    Figures last;
    const Tree now = rolled_back_part(game);
    EXPECT_EQ(now, snapshot_files) << m.what;
    expect_whole(*host, m.what + ", not killed", last);
    EXPECT_EQ(last.after, 1) << m.what;
  }
}

// A start killed while it settles a killed rollback is settled by the start after it.
TEST_F(KilledRollback, AStartKilledWhileItSettlesIsSettledByTheNext) {
  const std::string parent = game.parent_path().string();
  const std::string moving_in = "rename:" + game.string() + "/*";
  const std::string removing = "unlink:" + parent + "/.*";
  struct Case {
    std::string rollback_killed, start_killed;
    int count;
  };
  Figures figures;
  for (const Case& c : std::vector<Case>{
           {moving_in, "rename:" + parent + "/*", 2}, {moving_in, removing, 2}, {removing, removing, 3}}) {
    const std::string what = c.rollback_killed + ", then " + c.start_killed;
    ASSERT_TRUE(killed_at(c.rollback_killed, c.count)) << what;
    {
      auto host = start(c.start_killed);
      const Json reply = host->invoke("list_instances");
      EXPECT_EQ(reply["error"], "transport failure") << what << ": the start was not killed";
    }
    auto host = start();
    expect_whole(*host, what, figures);
  }
  EXPECT_EQ(figures.mismatches, 0);
}

}  // namespace
}  // namespace tolvar
