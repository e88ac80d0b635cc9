/*
 * Runs programs posing as java and checks what is taken from their standard error: the version
 * line, whether the program counts as Java, and the major version. Scripts written into a
 * temporary folder play the runtimes, and some of them log a line per start so that a test can
 * count real runs. The cache tests depend on those counts: an unchanged runtime answers without a
 * new start, while a changed, failed or freshly written one is started again. To have an answer
 * kept, a test must first set the script's modification time into the past with set_mtime.
 */
#include "services/java/java_probe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "services/java/java_discovery.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::java {
namespace {

using namespace std::chrono_literals;

// A script posing as java that writes `stderr_text` (printf format escapes allowed) to standard error.
std::string fake_java(const test::TempDir& dir, const std::string& name, const std::string& stderr_text,
                      const std::string& extra = "") {
  auto path = dir / name;
  // The text becomes a printf format inside single quotes, so it must hold neither a quote nor a
  // stray percent sign. `extra` runs before the answer is printed.
  test::write_text(path, "#!/bin/sh\n" + extra + "printf '" + stderr_text + "' >&2\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// A script posing as java that appends a line to `runs` each time it starts and answers with `version`.
std::string counting_java(const std::filesystem::path& path, const std::filesystem::path& runs,
                          const std::string& version) {
  // The start is logged first, so it counts whatever follows. With JAVA_TOOL_OPTIONS set, a notice
  // comes before the version line, as a real JVM prints it.
  test::write_text(path, "#!/bin/sh\necho run >> '" + runs.string() + "'\n" +
                             "[ -n \"$JAVA_TOOL_OPTIONS\" ] && echo \"Picked up JAVA_TOOL_OPTIONS\" >&2\n" +
                             "echo 'openjdk version \"" + version + "\"' >&2\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

std::size_t run_count(const std::filesystem::path& runs) {
  // The log is created by the first start, so no file means zero runs.
  if (!std::filesystem::exists(runs)) return 0;
  const std::string text = test::read_text(runs);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Sets the file's modification time (not following a link) `seconds` after a fixed past instant, so its
// answer may be kept; the change time moves to now.
void set_mtime(const std::filesystem::path& path, long seconds = 0) {
  const timespec times[2] = {{1'600'000'000 + seconds, 0}, {1'600'000'000 + seconds, 0}};
  // A failed assertion leaves only this helper, not the calling test, though the test is still
  // marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The major can be empty while the line is present: such a program is accepted as Java, but its
// version number can't be used.
struct ProbeCase {
  std::string stderr_text;
  std::optional<std::string> line;
  std::optional<std::uint32_t> major;
};

TEST(JavaProbe, VersionLineAndMajorFromScriptsPosingAsJava) {
  const std::vector<ProbeCase> cases = {
      {R"(openjdk version "17.0.2" 2022-01-18\nOpenJDK Runtime Environment\n)",
       R"(openjdk version "17.0.2" 2022-01-18)", 17},
      {R"(java version "1.8.0_51"\nJava(TM) SE Runtime Environment\n)", R"(java version "1.8.0_51")", 8},
      {R"(openjdk version "21" 2023-09-19\n)", R"(openjdk version "21" 2023-09-19)", 21},
      // Option notices come first on many machines; the version line is still the one taken.
      {R"(Picked up JAVA_TOOL_OPTIONS: -Dfile.encoding=UTF-8\nopenjdk version "17.0.2" 2022-01-18\n)",
       R"(openjdk version "17.0.2" 2022-01-18)", 17},
      {R"(openjdk version "21.0.4" 2024-07-16\r\nmore\r\n)", R"(openjdk version "21.0.4" 2024-07-16)", 21},
      {R"(openjdk version "017.1")", R"(openjdk version "017.1")", 17},
      {R"(openjdk version "17-ea" 2021-03-16\n)", R"(openjdk version "17-ea" 2021-03-16)", std::nullopt},
      {R"(java version "1"\n)", R"(java version "1")", std::nullopt},
      {R"(java version ""\n)", R"(java version "")", std::nullopt},
      // A program that answers without any version line is no Java.
      {R"(Error: no quoted version here\nsecond\n)", std::nullopt, std::nullopt},
      {R"(usage: tool [-v]\nversion "unterminated\n)", std::nullopt, std::nullopt},
      {R"(\nlater line\n)", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  test::TempDir dir;
  // Gives each case a file of its own, so no case can be answered by another's script.
  int n = 0;
  for (const auto& c : cases) {
    const auto path = fake_java(dir, "java" + std::to_string(n++), c.stderr_text);
    SCOPED_TRACE(c.stderr_text);
    EXPECT_EQ(java::run_java_version(path), c.line);
    // Being runnable means having a version line, not a readable major: "17-ea" passes here and
    // still gives no major.
    EXPECT_EQ(java::check_java_runs(path), c.line.has_value());
    EXPECT_EQ(java::probe_java_major(path), c.major);
  }
}

TEST(JavaProbe, ExitCodeAndStandardOutputAreIgnored) {
  test::TempDir dir;
  auto path = fake_java(dir, "java", R"(openjdk version "11.0.2"\n)", "echo 'java version \"99\"'\n");
  // Rewrites the script in place with a failing exit code at its end. The test depends on the
  // execute bit set by fake_java surviving this.
  test::write_text(dir / "java", test::read_text(dir / "java") + "exit 1\n");
  EXPECT_EQ(java::run_java_version(path), R"(openjdk version "11.0.2")");
  EXPECT_EQ(java::probe_java_major(path), 11u);
}

TEST(JavaProbe, BlankMissingAndHangingRuntimes) {
  test::TempDir dir;
  EXPECT_FALSE(java::check_java_runs(""));
  // U+3000 is the ideographic space, so blank covers more than ASCII white space.
  EXPECT_FALSE(java::check_java_runs(" \t\u3000"));
  EXPECT_EQ(java::probe_java_major("   "), std::nullopt);
  EXPECT_FALSE(java::check_java_runs((dir / "absent").string()));
  test::write_text(dir / "notes.txt", "text");
  // The file exists but was never made executable, so it can't be started.
  EXPECT_FALSE(java::check_java_runs((dir / "notes.txt").string()));

  // Sleeps before answering, so the version line would come only after 30 seconds.
  auto hang = fake_java(dir, "hang", R"(openjdk version "17")", "sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(java::run_java_version(hang, 300ms), std::nullopt);
  // The bound lies far above the 300 ms limit, so a slow machine passes, and far below the
  // script's 30 seconds, so waiting for the script to end fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(JavaProbe, ProgramsThatAreNotJavaAreRefused) {
  // Both programs can be started, so they are refused for what they print, not because they fail
  // to run.
  for (const std::string program : {"/bin/ls", "/bin/true"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(java::check_java_runs(program));
    try {
      java::require_runnable_java(program);
      ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind, ErrorKind::invalid_input);
      // rfind from position 0 can match only at the start, so this checks the beginning of the
      // message and leaves the rest free.
      EXPECT_EQ(std::string(e.message).rfind("This Java can't be run: it printed no version", 0), 0u)
          << e.message;
    }
  }
}

TEST(JavaProbe, ParseMajorTable) {
  // The part before the first dot is the major, except that a leading 1 hands over to the second
  // part: 1.8.0_51 gives 8 and a lone 1 gives nothing. A plus sign is allowed; a minus sign, a
  // space or a missing closing quote is not. 4294967295 is the largest 32-bit value, and one more
  // is refused rather than wrapped.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {R"(x "17.0.2")", 17},     {R"(x "1.8.0_51")", 8}, {R"(x "21")", 21},
      {R"(x "+21")", 21},        {R"(x "1.")", {}},      {R"(x "1")", {}},
      {R"(x "-17")", {}},        {R"(x " 17")", {}},     {R"(x "4294967295")", 4294967295u},
      {R"(x "4294967296")", {}}, {R"(x "17)", {}},       {"no quotes", {}},
      {R"(x "1.x")", {}},        {R"(x "1.11.0")", 11},
  };
  for (const auto& [line, major] : cases) EXPECT_EQ(java::parse_java_major(line), major) << line;
}

TEST(JavaProbeCache, AnUnchangedRuntimeAnswersWithoutAnotherRun) {
  test::TempDir dir;
  const auto java = counting_java(dir / "jdk/bin/java", dir / "runs", "17.0.2");
  // Needed for the first answer to be kept; a file written just now would be run again on each
  // call.
  set_mtime(java);
  const std::string line = R"(openjdk version "17.0.2")";
  EXPECT_EQ(java::run_java_version(java), line);
  EXPECT_TRUE(java::check_java_runs(java));
  EXPECT_EQ(java::probe_java_major(java), 17u);
  EXPECT_EQ(java::probe_java(java).line, line);
  // Reached through another spelling of the same file: the resolved path is the key.
  EXPECT_EQ(java::run_java_version((dir / "jdk/bin/../bin/./java").string()), line);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // them.
  std::vector<std::optional<std::string>> answers(8);
  // `answer` is a reference to a vector element, so the captured reference stays valid after the
  // loop step ends.
  for (auto& answer : answers) threads.emplace_back([&] { answer = java::run_java_version(java); });
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, line);
  // Thirteen calls through four functions and two spellings shared one start.
  EXPECT_EQ(run_count(dir / "runs"), 1u);
}

// Each change to what the path reaches starts the runtime again, and its new answer is the one given.
TEST(JavaProbeCache, AChangedRuntimeIsProbedAgain) {
  struct Change {
    std::string what;
    std::function<void(const test::TempDir&, const std::filesystem::path&)> apply;
    std::string answer;  // the version after the change
  };
  // Each change alters one thing a kept answer depends on. The version often stays the same, so
  // the run count, not the answer, shows that the runtime was started again.
  const std::vector<Change> changes = {
      {"modification time",
       [](const test::TempDir&, const std::filesystem::path& java) { set_mtime(java, 60); }, "17.0.2"},
      {"size, modification time kept",
       [](const test::TempDir&, const std::filesystem::path& java) {
         test::write_text(java, test::read_text(java) + "# patched\n");
         // Puts the old modification time back, so that time alone can't give the change away.
         set_mtime(java);
       },
       "17.0.2"},
      {"another file renamed over it, same size and times",
       [](const test::TempDir& dir, const std::filesystem::path& java) {
         // "17.0.9" is as long as "17.0.2", so the size matches too, and a kept answer would show
         // up as the wrong version.
         counting_java(dir / "new-java", dir / "runs", "17.0.9");
         set_mtime(dir / "new-java");
         std::filesystem::rename(dir / "new-java", java);
       },
       "17.0.9"},
      {"option variable set",
       [](const test::TempDir&, const std::filesystem::path&) {
         ::setenv("JAVA_TOOL_OPTIONS", "-Dtolvar.cache=1", 1);
       },
       "17.0.2"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    // Clears the variable first; a value from the surroundings would otherwise be in effect for
    // the first run as well.
    test::ScopedEnv options("JAVA_TOOL_OPTIONS", std::nullopt);
    test::TempDir dir;
    const auto java = dir / "java";
    counting_java(java, dir / "runs", "17.0.2");
    set_mtime(java);
    EXPECT_EQ(java::run_java_version(java.string()), R"(openjdk version "17.0.2")");
    change.apply(dir, java);
    EXPECT_EQ(java::run_java_version(java.string()), "openjdk version \"" + change.answer + "\"");
    EXPECT_EQ(java::run_java_version(java.string()), "openjdk version \"" + change.answer + "\"");
    // One start before the change and one after it: the second call after the change was answered
    // from the kept result.
    EXPECT_EQ(run_count(dir / "runs"), 2u);
  }
}

TEST(JavaProbeCache, ARetargetedLinkOrALostPermissionIsNotAnsweredFromTheOldRuntime) {
  test::TempDir dir;
  const auto old_java = counting_java(dir / "jdk-17/bin/java", dir / "runs-17", "17.0.2");
  const auto new_java = counting_java(dir / "jdk-21/bin/java", dir / "runs-21", "21.0.4");
  set_mtime(old_java);
  set_mtime(new_java);
  const auto link = dir / "current";
  std::filesystem::create_directory_symlink(dir / "jdk-17", link);
  // This text never changes below; only what it resolves to does.
  const std::string via_link = (link / "bin/java").string();
  EXPECT_EQ(java::probe_java_major(via_link), 17u);
  EXPECT_EQ(java::probe_java_major(via_link), 17u);
  // Swapped as package tools do: a new link renamed over the old one.
  std::filesystem::create_directory_symlink(dir / "jdk-21", dir / "next");
  // rename replaces the link itself, not the folder it points to, so the path goes from 17 to 21
  // in one step.
  std::filesystem::rename(dir / "next", link);
  EXPECT_EQ(java::probe_java_major(via_link), 21u);
  EXPECT_EQ(java::probe_java_major(via_link), 21u);
  EXPECT_EQ(run_count(dir / "runs-17"), 1u);
  // The log of each runtime shows one start for two questions, so both answers were kept
  // separately.
  EXPECT_EQ(run_count(dir / "runs-21"), 1u);

  ::chmod(new_java.c_str(), 0644);
  // Content and modification time are unchanged and the answer for 21 was kept, yet a file that
  // can no longer be executed must not be reported as runnable.
  EXPECT_FALSE(java::check_java_runs(via_link));
}

TEST(JavaProbeCache, FailuresAndJustWrittenFilesAreProbedEveryTime) {
  test::TempDir dir;
  // A runtime that failed once (a busy machine, a broken install being repaired) gets another run.
  const auto silent = dir / "silent";
  test::write_text(silent, "#!/bin/sh\necho run >> '" + (dir / "runs").string() + "'\n");
  ::chmod(silent.c_str(), 0755);
  // With an old modification time, the second run below can only be due to the failure and not to
  // a fresh file.
  set_mtime(silent);
  EXPECT_FALSE(java::check_java_runs(silent.string()));
  EXPECT_FALSE(java::check_java_runs(silent.string()));
  EXPECT_EQ(run_count(dir / "runs"), 2u);

  // A file this fresh could be rewritten in place, with the same size, within one timestamp tick: nothing in
  // the key would tell the two apart, so its answer is not kept.
  const auto fresh = dir / "fresh";
  // set_mtime is left out on purpose here, so the file keeps its current time.
  counting_java(fresh, dir / "fresh-runs", "17.0.2");
  EXPECT_EQ(java::probe_java_major(fresh.string()), 17u);
  EXPECT_EQ(java::probe_java_major(fresh.string()), 17u);
  EXPECT_EQ(run_count(dir / "fresh-runs"), 2u);
}

TEST(JavaProbe, MachineJava) {
  // With no list given, the search uses the PATH of the test process; without a java there, the
  // test is skipped.
  auto java = java::find_on_path("java", std::nullopt);
  if (!java) GTEST_SKIP() << "no java on PATH";
  auto line = java::run_java_version(*java);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("version \""), std::string::npos) << *line;
  auto major = java::probe_java_major(*java);
  ASSERT_TRUE(major);
  EXPECT_GE(*major, 8u);
  // The notice this option causes is printed before the version line.
  test::ScopedEnv notice("JAVA_TOOL_OPTIONS", "-Dtolvar.probe=1");
  // The option is part of what a kept answer depends on, so the runtime starts again, now prints
  // the notice first, and must still give the same line.
  EXPECT_EQ(run_java_version(*java), line);
  EXPECT_EQ(probe_java_major(*java), major);
}

TEST(JavaProbe, InstalledJdk17) {
  // The path of the Debian and Ubuntu package on amd64; on other machines the test is skipped.
  const std::string jdk17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!std::filesystem::exists(jdk17)) GTEST_SKIP() << "no JDK 17 package";
  EXPECT_EQ(java::probe_java_major(jdk17), 17u);
}

}  // namespace
}  // namespace tolvar::java
