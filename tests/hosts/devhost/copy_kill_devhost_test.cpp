// A duplicate and an import of the real tolvar-devhost killed with SIGKILL at each of their steps (a preload
// library that kills the process right after a named call) and at moments spread over the copy, then a
// restart on the same data folder: the instance list and the instances folder agree, a copy that is listed
// is whole (its jars recorded, its server list seeded), and nothing of an unfinished copy is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/paths.hpp"
#include "kill_run.hpp"
#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> names_in(const stdfs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.insert(e.path().filename());
  return out;
}

// A game folder of some hundred files and a few MB, so a copy takes a while.
void fill_game_folder(const stdfs::path& dir) {
  test::write_text(dir / "options.txt", "fov:70\n");
  for (int i = 0; i < 40; ++i)
    test::write_text(dir / "mods" / ("mod-" + std::to_string(i) + ".jar"), "PK jar " + std::to_string(i));
  for (int i = 0; i < 60; ++i)
    test::write_text(dir / "config" / ("c" + std::to_string(i) + ".toml"), "k = " + std::to_string(i));
  for (int i = 0; i < 100; ++i)
    test::write_text(dir / "saves" / "World" / "region" / ("r." + std::to_string(i) + ".mca"),
                     test::incompressible_bytes(64 << 10));
  test::write_text(dir / "saves" / "World" / "level.dat", "level");
  stdfs::create_directory_symlink("config", dir / "settings");
}

struct KilledCopies : ::testing::Test {
  std::unique_ptr<test::TempDir> home = std::make_unique<test::TempDir>();
  stdfs::path data;

  std::unique_ptr<test::DevhostProcess> start(const std::string& kill_after = "", int kill_at = 1) {
    test::DevhostOptions options;
    if (!kill_after.empty()) options.extra_env = test::kill_env(kill_after, kill_at);
    auto host = std::make_unique<test::DevhostProcess>(home->path(), Json::object(), options);
    EXPECT_TRUE(host->ready());
    data = host->data_dir();
    return host;
  }

  // Runs one call in a devhost that kills itself at `moment`; false when the moment never came (the call
  // answered, and the devhost is then killed here).
  bool killed_during(const std::string& moment, int at, const std::string& cmd, const Json& args) {
    auto host = start(moment, at);
    if (!host->ready()) return false;
    const Json reply = host->invoke(cmd, args);
    const bool killed = reply["error"] == "transport failure";
    if (!killed) ::kill(host->pid(), SIGKILL);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(host->pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_status, SIGKILL) << moment;
    return killed;
  }

  // After a restart: every listed instance's folder is in the instances folder and nothing else is, and no
  // record of an unfinished copy is left. Answers the listed instances by name.
  std::map<std::string, Json> expect_agreement(test::DevhostProcess& host, const std::string& when) {
    std::map<std::string, Json> listed;
    std::set<std::string> folders;
    for (const Json& instance : host.value("list_instances")) {
      listed[instance["name"]] = instance;
      const stdfs::path dir = instance["game_dir"].get<std::string>();
      EXPECT_EQ(dir.parent_path(), data / "instances") << when;
      folders.insert(dir.filename());
    }
    EXPECT_EQ(names_in(data / "instances"), folders) << when << ": folders without a record, or the reverse";
    EXPECT_TRUE(names_in(unfinished_copies_dir(data)).empty()) << when;
    return listed;
  }
};

// The moments of a copy: its record, its folder, a file half way, the folder claimed for it, the record
// naming it, the move into place, instances.json written, and the record gone.
struct Moment {
  std::string call;
  int at;
  bool done;  // the copy is listed after the restart
};

std::vector<Moment> copy_moments(const std::string& name) {
  return {
      {"rename:*/unfinished-copies/*", 1, false}, {"mkdir:*/instances/.copy-*", 1, false},
      {"mkdir:*/instances/.copy-*/*", 2, false},  {"create:*/instances/.copy-*/*", 100, false},
      {"mkdir:*/instances/" + name, 1, false},    {"rename:*/unfinished-copies/*", 2, false},
      {"rename:*/instances/" + name, 1, false},   {"create:*/.instances.json.*.tmp", 1, false},
      {"rename:*/instances.json", 1, true},       {"unlink:*/unfinished-copies/*", 1, true},
  };
}

struct SpreadKills {
  int tried = 0;
  int before_answer = 0;
  int left_done = 0;  // the copy was listed after the restart
};

// Kills at moments spread evenly over `span` after the call is sent, each followed by a restart and `check`
// (true when the copy is listed).
template <typename Check>
SpreadKills kill_at_spread_moments(KilledCopies& t, int rounds, std::chrono::milliseconds span,
                                   const std::string& cmd, const Json& args, Check&& check) {
  SpreadKills kills;
  for (int i = 0; i < rounds; ++i) {
    auto host = t.start();
    std::atomic<bool> answered{false};
    std::thread call([&] { answered = host->invoke(cmd, args)["ok"] == true; });
    std::this_thread::sleep_for(span * i / rounds);
    ::kill(host->pid(), SIGKILL);
    call.join();
    ++kills.tried;
    kills.before_answer += !answered;
    host.reset();
    auto again = t.start();
    kills.left_done += check(*again, "kill " + std::to_string(i) + " of " + std::to_string(rounds));
  }
  return kills;
}

int rounds_from_environment(int fallback) {
  const char* text = std::getenv("TOLVAR_KILL_ROUNDS");
  return text ? std::atoi(text) : fallback;
}

TEST_F(KilledCopies, ADuplicateIsWhollyDoneOrWhollyUndoneAfterAKillAtAnyMoment) {
  std::string id;
  stdfs::path source;
  {
    auto host = start();
    const Json made = host->value(
        "create_instance",
        {{"request", {{"name", "Source"}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
    id = made["id"];
    source = made["game_dir"].get<std::string>();
    fill_game_folder(source);
  }
  const auto before = test::tree_below(source);
  const Json args{{"id", id}, {"newName", "Copy"}};

  // The copy, when listed, holds exactly the source's files; it is then removed for the next round.
  const auto check = [&](test::DevhostProcess& host, const std::string& when) -> bool {
    auto listed = expect_agreement(host, when);
    EXPECT_EQ(test::tree_below(source), before) << when;
    if (!listed.contains("Copy")) return false;
    EXPECT_EQ(test::tree_below(listed["Copy"]["game_dir"].get<std::string>()), before) << when;
    host.value("delete_instance", {{"id", listed["Copy"]["id"]}, {"deleteFiles", true}});
    return true;
  };
  for (const auto& moment : copy_moments("Copy")) {
    const std::string when = moment.call + " #" + std::to_string(moment.at);
    ASSERT_TRUE(killed_during(moment.call, moment.at, "duplicate_instance", args)) << when << " never came";
    auto host = start();
    EXPECT_EQ(check(*host, when), moment.done) << when;
  }

  // Kills at moments spread over a whole duplicate.
  std::chrono::milliseconds span{};
  {
    auto host = start();
    const auto began = std::chrono::steady_clock::now();
    host->value("duplicate_instance", args);
    span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    check(*host, "a whole duplicate");
  }
  const int rounds = rounds_from_environment(8);
  const SpreadKills kills = kill_at_spread_moments(*this, rounds, span, "duplicate_instance", args, check);
  std::printf("duplicate of %lld ms: %d kills, %d before the answer, %d left it done, the others undone\n",
              static_cast<long long>(span.count()), kills.tried, kills.before_answer, kills.left_done);
}

TEST_F(KilledCopies, AnImportIsWhollyDoneOrWhollyUndoneAfterAKillAtAnyMoment) {
  // A Prism Launcher instance: the real instance.cfg and mmc-pack.json of a player's instance.
  const stdfs::path prism = *home / ".local/share/PrismLauncher/instances/Player";
  const stdfs::path real = stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "multimc-instance";
  test::write_text(prism / "instance.cfg", test::read_text(real / "instance.cfg"));
  test::write_text(prism / "mmc-pack.json", test::read_text(real / "mmc-pack.json"));
  fill_game_folder(prism / ".minecraft");
  const auto before = test::tree_below(prism);
  Json discovered;
  {
    auto host = start();
    const Json found =
        host->value("scan_for_instances", {{"source", "prismlauncher"}, {"rootPath", nullptr}});
    ASSERT_EQ(found.size(), 1u) << found.dump();
    discovered = found[0];
  }
  const std::string name = discovered["name"];
  const Json args{{"discovered", discovered}};

  // An import, when listed, holds the game folder's files, a record of each jar and the seeded server list.
  const auto check = [&](test::DevhostProcess& host, const std::string& when) -> bool {
    auto listed = expect_agreement(host, when);
    EXPECT_EQ(test::tree_below(prism), before) << when << ": the other launcher's folder changed";
    if (!listed.contains(name)) return false;
    const Json& made = listed[name];
    const stdfs::path dir = made["game_dir"].get<std::string>();
    // A link to a folder inside the source is not copied a second time.
    const auto copied = test::tree_below(dir);
    for (const auto& [rel, bytes] : test::tree_below(prism / ".minecraft")) {
      if (rel == "settings") continue;
      EXPECT_TRUE(copied.contains(rel) && copied.at(rel) == bytes) << when << ": " << rel;
    }
    EXPECT_EQ(host.value("list_installed_mods", {{"instanceId", made["id"]}}).size(), 40u) << when;
    EXPECT_EQ(host.value("list_servers", {{"instanceId", made["id"]}}).size(), 1u) << when;
    host.value("delete_instance", {{"id", made["id"]}, {"deleteFiles", true}});
    return true;
  };
  std::vector<Moment> moments = copy_moments(name);
  // The jars' records and the server list are written in the copy before it moves into place.
  moments.insert(moments.begin() + 4, {"rename:*/instances/.copy-*/tolvar_mods.json", 1, false});
  moments.insert(moments.begin() + 5, {"rename:*/instances/.copy-*/servers.dat", 1, false});
  for (const auto& moment : moments) {
    const std::string when = moment.call + " #" + std::to_string(moment.at);
    ASSERT_TRUE(killed_during(moment.call, moment.at, "import_discovered_instance", args))
        << when << " never came";
    auto host = start();
    EXPECT_EQ(check(*host, when), moment.done) << when;
  }

  std::chrono::milliseconds span{};
  {
    auto host = start();
    const auto began = std::chrono::steady_clock::now();
    host->value("import_discovered_instance", args);
    span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    check(*host, "a whole import");
  }
  const int rounds = rounds_from_environment(8);
  const SpreadKills kills =
      kill_at_spread_moments(*this, rounds, span, "import_discovered_instance", args, check);
  std::printf("import of %lld ms: %d kills, %d before the answer, %d left it done, the others undone\n",
              static_cast<long long>(span.count()), kills.tried, kills.before_answer, kills.left_done);
}

}  // namespace
}  // namespace tolvar
