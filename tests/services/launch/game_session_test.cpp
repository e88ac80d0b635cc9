#include "services/launch/game_session.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"

namespace tolvar::launch {
namespace {

TEST(LineSplitter, LineEndsTable) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\r\nb\n"}, {"a", "b"}},
      {{"a\r\r\n"}, {"a\r"}},
      {{"\n\n"}, {"", ""}},
      {{"par", "tial\nlast\r"}, {"partial", "last\r"}},
      {{"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
      {{"bad\xFF byte\nnext\n"}, {"bad\xEF\xBF\xBD byte", "next"}},
      {{"cut\xE2\x82\n"}, {"cut\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    launch::LineSplitter splitter;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks)
      for (auto& l : splitter.feed(chunk)) got.push_back(l);
    if (auto last = splitter.finish()) got.push_back(*last);
    EXPECT_EQ(got, c.lines) << c.chunks.front();
  }
}

TEST(RunningGames, CrashDecisionTable) {
  EXPECT_FALSE(launch::decide_crashed(false, 0, false));
  EXPECT_TRUE(launch::decide_crashed(true, 0, false));
  EXPECT_TRUE(launch::decide_crashed(false, 1, false));
  EXPECT_TRUE(launch::decide_crashed(false, 137, false));
  EXPECT_FALSE(launch::decide_crashed(true, 137, true));
  EXPECT_FALSE(launch::decide_crashed(false, std::nullopt, false));
}

TEST(RunningGames, CapturedLogKeepsTheLast5000AndBannerScrollsOut) {
  launch::RunningGames registry;
  registry.append_captured_log("a", "---- Minecraft Crash Report ----", "stderr");
  for (int i = 1; i <= 5000; ++i) registry.append_captured_log("a", "line " + std::to_string(i), "stdout");
  auto log = registry.get_captured_log("a");
  ASSERT_EQ(log.size(), 5000u);
  EXPECT_EQ(log.front().line, "line 1");
  EXPECT_FALSE(registry.log_has_crash_banner("a"));
  EXPECT_TRUE(registry.get_captured_log("never").empty());
}

TEST(RunningGames, CpuPercentIsWrittenInItsShortestForm) {
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(0.1f)), "0.1");
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(0.0f)), "0.0");
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(99.7f)), "99.7");
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(800.0f)), "800.0");
  EXPECT_EQ(launch::cpu_percent_to_json(std::numeric_limits<float>::infinity()), nullptr);
  EXPECT_EQ(launch::cpu_percent_to_json(std::numeric_limits<float>::quiet_NaN()), nullptr);
}

TEST(RunningGames, OneLaunchAtATimeAndNoneWhileRunning) {
  launch::RunningGames registry;
  EXPECT_TRUE(registry.begin_launch("a"));
  EXPECT_FALSE(registry.begin_launch("a"));
  EXPECT_TRUE(registry.begin_launch("b"));
  registry.end_launch("a");
  registry.put_running_game(launch::RunningGame{"a", 1, 2u, nullptr});
  EXPECT_FALSE(registry.begin_launch("a"));
  registry.remove_running_game("a");
  EXPECT_TRUE(registry.begin_launch("a"));
}

// A stand-in for Java: a shell script that behaves per its first argument.
struct GameFixture {
  test::TempDir dir;
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  std::shared_ptr<launch::RunningGames> registry = std::make_shared<RunningGames>();
  instance::MinecraftInstance instance;
  std::string script;

  GameFixture() {
    script = (dir / "fake-java").string();
    test::write_text(script,
                     "#!/bin/sh\n"
                     "echo \"out $1\"\n"
                     "echo \"err $1\" >&2\n"
                     "case \"$1\" in\n"
                     "  ok) exit 0;;\n"
                     "  fail) exit 1;;\n"
                     "  banner) echo '#@!@# Game crashed!'; exit 0;;\n"
                     "  hang) exec sleep 60;;\n"
                     "esac\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    instance.id = "inst-1";
    instance.name = "Test; $(touch pwned)";
    instance.game_dir = (dir / "game").string();
  }

  void start(const std::string& mode, GameHooks hooks = {}) {
    launch::GameStart s{launch::LaunchCommand{script, {mode}, instance.game_dir}, instance, {mode}, {}};
    launch::start_game_process(s, registry, events, ThreadPool::shared(), std::move(hooks));
  }

  Json exit_payload() {
    EXPECT_TRUE(events->wait_for("launch://exit"));
    return events->named("launch://exit").at(0).payload;
  }
};

TEST(GameProcess, CleanExitCapturesBothStreams) {
  GameFixture f;
  std::uint64_t played = 99;
  f.start("ok", launch::GameHooks{[&](const std::string&, std::uint64_t s) { played = s; }, nullptr});
  ASSERT_TRUE(f.events->wait_for("launch://started"));
  auto exit = f.exit_payload();
  EXPECT_EQ(exit, (Json{{"instance_id", "inst-1"}, {"code", 0}, {"crashed", false}}));
  auto log = f.registry->get_captured_log("inst-1");
  std::set<std::pair<std::string, std::string>> lines;
  for (auto& l : log) lines.insert({l.line, l.stream});
  EXPECT_TRUE(lines.count({"out ok", "stdout"}));
  EXPECT_TRUE(lines.count({"err ok", "stderr"}));
  EXPECT_FALSE(f.registry->get_running_game("inst-1"));
  auto last = f.registry->get_last_exit("inst-1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->code, 0);
  EXPECT_FALSE(last->crashed);
  EXPECT_TRUE(std::filesystem::is_directory(f.instance.game_dir));
}

TEST(GameProcess, CrashByCodeAndByBanner) {
  for (auto [mode, code] : {std::pair<const char*, int>{"fail", 1}, {"banner", 0}}) {
    GameFixture f;
    f.start(mode);
    auto exit = f.exit_payload();
    EXPECT_EQ(exit["code"], code) << mode;
    EXPECT_EQ(exit["crashed"], true) << mode;
  }
}

TEST(GameProcess, KillStopsTheGroupAndIsNotACrash) {
  GameFixture f;
  f.start("hang");
  ASSERT_TRUE(f.events->wait_for("launch://log", 2));
  auto game = f.registry->get_running_game("inst-1");
  ASSERT_TRUE(game && game->pid);
  launch::kill_running_game(*f.registry, "inst-1");
  auto exit = f.exit_payload();
  EXPECT_EQ(exit["code"], 128 + 9);
  EXPECT_EQ(exit["crashed"], false);
  try {
    kill_running_game(*f.registry, "inst-1");
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "This instance isn't running.");
  }
}

TEST(GameProcess, MissingJavaFailsWithoutTrace) {
  GameFixture f;
  f.script = (f.dir / "no-such-java").string();
  try {
    f.start("ok");
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Minecraft couldn't be started. Check that Java is configured correctly.");
    EXPECT_TRUE(e.technical.starts_with("failed to spawn java: "));
  }
  EXPECT_TRUE(f.events->named("launch://started").empty());
  EXPECT_FALSE(f.registry->get_running_game("inst-1"));
}

TEST(LaunchHooks, SeeTheirValuesOnlyInTheEnvironment) {
  GameFixture f;
  const auto out = (f.dir / "hook.txt").string();
  f.instance.pre_launch_command =
      "printf '%s|%s|%s|%s|%s|%s' \"$INST_NAME\" \"$INST_ID\" \"$INST_DIR\" \"$INST_MC_DIR\" \"$INST_JAVA\" "
      "\"$INST_JAVA_ARGS\" > '" +
      out + "'; exit 1";
  f.start("ok");
  auto exit = f.exit_payload();
  EXPECT_EQ(exit["code"], 0) << "a failing pre-launch command does not stop the launch";
  EXPECT_EQ(test::read_text(out), "Test; $(touch pwned)|inst-1|" + f.instance.game_dir + "|" +
                                      f.instance.game_dir + "|" + f.script + "|ok");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.instance.game_dir) / "pwned"));
}

TEST(LaunchHooks, UnicodeWhiteSpaceAloneIsBlank) {
  GameFixture f;
  std::filesystem::create_directories(f.instance.game_dir);
  test::TempDir logs;
  log::set_file(logs / "log.txt");
  for (const char* blank : {"", " \t\n", "\u3000", "\u00a0\u2028\u0085", "\u2003 \u202f"})
    launch::run_launch_hook(f.instance, f.script, {}, blank);
  launch::run_launch_hook(f.instance, f.script, {}, "exit 3");
  log::close_file();
  const std::string logged = test::read_text(logs / "log.txt");
  // Only the one real command ran (a blank one given to the shell would fail as "not found").
  EXPECT_NE(logged.find("launch hook of inst-1 ended with code 3"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("launch hook of inst-1 ended with code 127"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tolvar::launch
