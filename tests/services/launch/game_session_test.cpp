/*
 * Follows a game's output from raw bytes to the stored log, then runs whole launches with a shell
 * script in place of Java. LineSplitter turns chunks into lines with bounded text, finish_line
 * masks tokens and marks cut lines, and RunningGames keeps the newest lines of each instance
 * within a count and a byte limit. The process tests start the script, wait for its events and
 * only then read the registry. The rest cover the crash decision, the launch guard, killing, a
 * failed start and the launch hooks.
 */
#include "services/launch/game_session.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"
#include "util/utf8.hpp"

namespace tolvar::launch {
namespace {

TEST(LineSplitter, LineEndsTable) {
  // Only one \r directly before \n belongs to the line end, so "a\r\r\n" keeps a \r, and so does a
  // last line that has no \n. Bytes are decoded per line, not per chunk: the two halves of é in
  // separate chunks still join. Each undecodable byte becomes its own U+FFFD, so the two bytes of
  // "cut\xE2\x82" give two.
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
      for (auto& l : splitter.feed(chunk)) got.push_back(l.text);
    // Returns a line only when text without a line end is left over; otherwise the cases ending in
    // \n would gain an extra empty line.
    if (auto last = splitter.finish()) got.push_back(last->text);
    EXPECT_EQ(got, c.lines) << c.chunks.front();
  }
}

// Of a line only its first bytes are held, however it arrives; the length counts all of it.
TEST(LineSplitter, KeepsTheBeginningOfALongLine) {
  // With a limit of 8 bytes, "abcdefg" plus é is 9 bytes long. The eighth byte would be half of é,
  // so the text stops at 7 bytes while the length still says 9. In "01234567\r\n" the \r isn't
  // counted, so the length is 8 and nothing was cut.
  struct Case {
    std::vector<std::string> chunks;
    std::string text;
    std::uint64_t length;
    bool cut;
  } cases[] = {
      {{"0123456789\n"}, "01234567", 10, true},
      {{"0123", "4567", "89", "\r\n"}, "01234567", 10, true},
      {{"01234567\n"}, "01234567", 8, false},
      {{"01234567\r\n"}, "01234567", 8, false},
      {{"0123456\r\n"}, "0123456", 7, false},
      {{"abcdefg\xC3\xA9\n"}, "abcdefg", 9, true},  // a split character goes whole
      {{"abcdef\xE2\x82\xAC\n"}, "abcdef", 9, true},
      {{"abcdef\xC3\xA9x\n"}, "abcdef\xC3\xA9", 9, true},
      {{"abcdefgh", "ijkl"}, "abcdefgh", 12, true},  // a last line without end
  };
  for (const auto& c : cases) {
    launch::LineSplitter splitter(8);
    std::vector<GameLine> got;
    for (const auto& chunk : c.chunks)
      for (auto& l : splitter.feed(chunk)) got.push_back(std::move(l));
    if (auto last = splitter.finish()) got.push_back(std::move(*last));
    ASSERT_EQ(got.size(), 1u) << c.chunks.front();
    EXPECT_EQ(got[0].text, c.text) << c.chunks.front();
    EXPECT_EQ(got[0].length, c.length) << c.chunks.front();
    EXPECT_EQ(got[0].cut, c.cut) << c.chunks.front();
  }
  // A line millions of bytes long costs its first bytes only, and the next line is whole.
  launch::LineSplitter splitter;
  // Eight chunks of 1 MiB without a line end produce no line. The \n that follows completes one of
  // 8 << 20 = 8,388,608 bytes.
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(splitter.feed(mib).empty());
  auto lines = splitter.feed("\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, std::string(kMaxLineBytes, 'x'));
  EXPECT_EQ(lines[0].length, 8u << 20);
  EXPECT_EQ(lines[1].text, "next");
}

TEST(FinishLine, MasksThenCutsToTheLimitWithAMark) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2VuLXZhbHVl.sig";
  // Short lines: masked, never marked.
  EXPECT_EQ(finish_line({"--accessToken " + token, 40, false}, {token}), "--accessToken ********");
  EXPECT_EQ(finish_line({"plain", 5, false}, {}), "plain");

  // The ellipsis takes three bytes in UTF-8, and size() counts bytes. For 1 << 20 the mark is 3 +
  // 12 + 7 + 7 = 29 bytes long.
  const auto mark = [](std::uint64_t n) { return "\u2026 [line cut: " + std::to_string(n) + " bytes]"; };
  // A cut line fills the limit, mark included, and says how long the line was.
  std::string kept(kMaxLineBytes, 'a');
  std::string line = finish_line({kept, 1 << 20, true}, {});
  EXPECT_EQ(line.size(), kMaxLineBytes);
  EXPECT_TRUE(line.ends_with(mark(1 << 20))) << line.substr(line.size() - 40);
  // The first character that isn't an a is the start of the mark, so the text gave up exactly as
  // many bytes as the mark needs.
  EXPECT_EQ(line.find_first_not_of('a'), kMaxLineBytes - mark(1 << 20).size());

  // A token cut in two by the splitter leaves nothing of its beginning; whole ones are masked.
  kept = std::string(100, 'a') + token + std::string(kMaxLineBytes - 120 - token.size(), 'b') +
         token.substr(0, 20);
  // The kept text is exactly at the limit: 100 a's, the whole token, the b's and the token's first
  // 20 characters. Masking whole tokens can't match that last piece, so it has to be removed
  // before the mark is added; the b directly before the mark proves that it was.
  line = finish_line({kept, 40'000, true}, {token});
  EXPECT_EQ(line.find(token.substr(0, 6)), std::string::npos);
  EXPECT_EQ(line.substr(100, 8), "********");
  EXPECT_TRUE(line.ends_with("b" + mark(40'000)));

  // Bad bytes decode to three bytes each: a whole line can outgrow the limit and is cut between characters.
  const std::string bad(kMaxLineBytes - 1, '\xFF');
  // The splitter didn't cut this line, yet its decoded text is about three times the limit. With
  // 16 KiB, the mark takes 27 bytes and leaves 16,357, which holds 5,452 whole three-byte
  // characters, or 16,356 bytes. That is why the size may end slightly below the limit.
  line = finish_line({utf8::lossy_per_byte(bad) + "z", kMaxLineBytes, false}, {});
  EXPECT_LE(line.size(), kMaxLineBytes);
  EXPECT_TRUE(line.ends_with("\xEF\xBF\xBD" + mark(kMaxLineBytes)));
}

TEST(RunningGames, CrashDecisionTable) {
  // The arguments are whether the crash banner was seen, the exit code, and whether the game was
  // killed on request. A kill overrides both other signs, a banner counts even with code 0, and a
  // missing code alone is no crash.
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

// Long lines are kept up to 4 MiB in all: the oldest go first, the newest stays, and so does the count.
TEST(RunningGames, CapturedLogKeepsItsLastBytes) {
  launch::RunningGames registry;
  registry.append_captured_log("a", "---- Minecraft Crash Report ----", "stderr");
  // 300 lines of a little over 16 KiB come to more than 4 MiB, so the byte limit applies long
  // before the count limit.
  const std::string long_line(kMaxLineBytes, 'x');
  for (int i = 0; i < 300; ++i) registry.append_captured_log("a", std::to_string(i) + long_line, "stdout");
  auto log = registry.get_captured_log("a");
  std::size_t bytes = 0;
  for (const auto& l : log) bytes += l.line.size();
  EXPECT_LE(bytes, kCapturedLogBytes);
  // The longest line is three digits plus kMaxLineBytes. If the total were lower than this, more
  // old lines would have been dropped than the limit required.
  EXPECT_GT(bytes, kCapturedLogBytes - kMaxLineBytes - 3);
  EXPECT_TRUE(log.back().line.starts_with("299x"));
  EXPECT_FALSE(registry.log_has_crash_banner("a"));

  // Short lines after them push the long ones out one by one, down to the count limit.
  for (int i = 0; i < 6000; ++i) registry.append_captured_log("a", "short " + std::to_string(i), "stdout");
  log = registry.get_captured_log("a");
  // Of the 6,000 short lines the last 5,000 remain, and these start at number 1000.
  ASSERT_EQ(log.size(), kCapturedLogLimit);
  EXPECT_EQ(log.front().line, "short 1000");

  // A new start forgets the bytes of the last game.
  registry.reset_captured_log("a");
  // 250 lines of 16 KiB are 4,096,000 bytes, just under the limit of 4,194,304, so none of them
  // may be dropped.
  for (int i = 0; i < 250; ++i) registry.append_captured_log("a", long_line, "stdout");
  EXPECT_EQ(registry.get_captured_log("a").size(), 250u);
}

TEST(RunningGames, CpuPercentIsWrittenInItsShortestForm) {
  // Widening 0.1f to double and printing that would give 0.10000000149011612, so the shortest text
  // has to be found for the float itself. Infinity and NaN have no form in JSON and become null.
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(0.1f)), "0.1");
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(0.0f)), "0.0");
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(99.7f)), "99.7");
  EXPECT_EQ(json::dump_compact(launch::cpu_percent_to_json(800.0f)), "800.0");
  EXPECT_EQ(launch::cpu_percent_to_json(std::numeric_limits<float>::infinity()), nullptr);
  EXPECT_EQ(launch::cpu_percent_to_json(std::numeric_limits<float>::quiet_NaN()), nullptr);
}

TEST(RunningGames, OneLaunchAtATimeAndNoneWhileRunning) {
  launch::RunningGames registry;
  // The guard is held per instance, so "b" may start while "a" is launching. Ending the launch
  // frees "a", but a registered running game blocks it again until it is removed.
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
  // The recorder and the registry are shared pointers because the launch goes on using them after
  // start_game_process has returned.
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  std::shared_ptr<launch::RunningGames> registry = std::make_shared<RunningGames>();
  instance::MinecraftInstance instance;
  std::string script;

  // Every mode first prints one line on each stream. The hang mode uses exec, so sleep takes over
  // the shell's own process instead of becoming its child.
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
                     "  long) head -c 1048576 /dev/zero | tr '\\0' x; echo; echo '#@!@# Game crashed!';;\n"
                     "esac\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    instance.id = "inst-1";
    // Holds shell syntax on purpose: if a hook ever ran this name as code, a file called pwned
    // would appear.
    instance.name = "Test; $(touch pwned)";
    instance.game_dir = (dir / "game").string();
  }

  // The mode is passed twice: as the argument that the script reads as $1, and as the separate
  // argument list of GameStart. Call it after changing script or instance, since both are read
  // here.
  void start(const std::string& mode, GameHooks hooks = {}) {
    launch::GameStart s{launch::LaunchCommand{script, {mode}, instance.game_dir}, instance, {mode}, {}};
    launch::start_game_process(s, registry, events, ThreadPool::shared(), std::move(hooks));
  }

  Json exit_payload() {
    // An EXPECT, because ASSERT can't be used in a function that returns a value. If the event
    // never came, at(0) throws and the test still fails.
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
  // The two streams can arrive in either order, so the lines are compared as a set.
  std::set<std::pair<std::string, std::string>> lines;
  for (auto& l : log) lines.insert({l.line, l.stream});
  EXPECT_TRUE(lines.count({"out ok", "stdout"}));
  EXPECT_TRUE(lines.count({"err ok", "stderr"}));
  EXPECT_FALSE(f.registry->get_running_game("inst-1"));
  auto last = f.registry->get_last_exit("inst-1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->code, 0);
  EXPECT_FALSE(last->crashed);
  // The fixture only names this folder and never creates it, so the launch must have done so.
  EXPECT_TRUE(std::filesystem::is_directory(f.instance.game_dir));
}

TEST(GameProcess, CrashByCodeAndByBanner) {
  for (auto [mode, code] : {std::pair<const char*, int>{"fail", 1}, {"banner", 0}}) {
    // A new fixture for each mode, so that the exit event of the first run can't be taken for that
    // of the second.
    GameFixture f;
    f.start(mode);
    auto exit = f.exit_payload();
    EXPECT_EQ(exit["code"], code) << mode;
    EXPECT_EQ(exit["crashed"], true) << mode;
  }
}

// A line of 1 MiB reaches the log and the pages as its first 16 KiB with the mark; the banner after it
// counts.
TEST(GameProcess, ALongLineIsCutInTheLogAndInItsEvent) {
  GameFixture f;
  f.start("long");
  EXPECT_EQ(f.exit_payload()["crashed"], true);
  const std::string mark = "\u2026 [line cut: 1048576 bytes]";
  std::string kept;
  for (const auto& l : f.registry->get_captured_log("inst-1"))
    if (l.line.starts_with("xxx")) kept = l.line;
  EXPECT_EQ(kept.size(), kMaxLineBytes);
  EXPECT_TRUE(kept.ends_with(mark)) << kept.substr(kept.size() - 40);
  std::vector<std::string> sent;
  for (const auto& e : f.events->named("launch://log"))
    if (e.payload["line"].get<std::string>().starts_with("xxx")) sent.push_back(e.payload["line"]);
  // Exactly one event carries the long line, with the same text as the log, so pages and log get
  // the same cut version.
  EXPECT_EQ(sent, std::vector<std::string>{kept});
}

TEST(GameProcess, KillStopsTheGroupAndIsNotACrash) {
  GameFixture f;
  f.start("hang");
  // Both lines are printed before the sleep begins, so after two log events the script has
  // finished its output and the kill ends a game that is really running.
  ASSERT_TRUE(f.events->wait_for("launch://log", 2));
  auto game = f.registry->get_running_game("inst-1");
  ASSERT_TRUE(game && game->pid);
  launch::kill_running_game(*f.registry, "inst-1");
  auto exit = f.exit_payload();
  // The shell convention for death by signal: 128 plus 9, the number of SIGKILL. Without the kill
  // request, a code other than 0 would count as a crash.
  EXPECT_EQ(exit["code"], 128 + 9);
  EXPECT_EQ(exit["crashed"], false);
  try {
    // The game left the registry when it exited, so a second kill finds nothing and reports that
    // as an error.
    kill_running_game(*f.registry, "inst-1");
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "This instance isn't running.");
  }
}

TEST(GameProcess, MissingJavaFailsWithoutTrace) {
  GameFixture f;
  // The start itself throws here, in the caller's thread, so there is no exit event to wait for.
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
  // The hook writes its variables to a file and then fails on purpose, which lets one run check
  // both the values and that the launch carries on.
  f.instance.pre_launch_command =
      "printf '%s|%s|%s|%s|%s|%s' \"$INST_NAME\" \"$INST_ID\" \"$INST_DIR\" \"$INST_MC_DIR\" \"$INST_JAVA\" "
      "\"$INST_JAVA_ARGS\" > '" +
      out + "'; exit 1";
  f.start("ok");
  auto exit = f.exit_payload();
  EXPECT_EQ(exit["code"], 0) << "a failing pre-launch command does not stop the launch";
  // The name comes through as plain text because the shell doesn't run what a variable expands to.
  // Pasted into the command line, its $(touch pwned) part would have been executed.
  EXPECT_EQ(test::read_text(out), "Test; $(touch pwned)|inst-1|" + f.instance.game_dir + "|" +
                                      f.instance.game_dir + "|" + f.script + "|ok");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.instance.game_dir) / "pwned"));
}

TEST(LaunchHooks, UnicodeWhiteSpaceAloneIsBlank) {
  GameFixture f;
  // The hooks are called directly here, without a launch that would create the folder.
  std::filesystem::create_directories(f.instance.game_dir);
  test::TempDir logs;
  log::set_file(logs / "log.txt");
  // Includes the ideographic, no-break, em and narrow no-break spaces, the line separator and the
  // next-line character. A check for ASCII blanks alone would pass these on to the shell, which
  // would take them for the name of a command.
  for (const char* blank : {"", " \t\n", "\u3000", "\u00a0\u2028\u0085", "\u2003 \u202f"})
    launch::run_launch_hook(f.instance, f.script, {}, blank);
  // A real command that fails, to prove that hook results do reach this log. Without it, finding
  // no code 127 would show nothing.
  launch::run_launch_hook(f.instance, f.script, {}, "exit 3");
  log::close_file();
  const std::string logged = test::read_text(logs / "log.txt");
  // Only the one real command ran (a blank one given to the shell would fail as "not found").
  EXPECT_NE(logged.find("launch hook of inst-1 ended with code 3"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("launch hook of inst-1 ended with code 127"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tolvar::launch
