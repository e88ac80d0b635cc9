#include "services/java/java_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  test::write_text(path, "#!/bin/sh\n" + extra + "printf '" + stderr_text + "' >&2\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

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
  int n = 0;
  for (const auto& c : cases) {
    const auto path = fake_java(dir, "java" + std::to_string(n++), c.stderr_text);
    SCOPED_TRACE(c.stderr_text);
    EXPECT_EQ(java::run_java_version(path), c.line);
    EXPECT_EQ(java::check_java_runs(path), c.line.has_value());
    EXPECT_EQ(java::probe_java_major(path), c.major);
  }
}

TEST(JavaProbe, ExitCodeAndStandardOutputAreIgnored) {
  test::TempDir dir;
  auto path = fake_java(dir, "java", R"(openjdk version "11.0.2"\n)", "echo 'java version \"99\"'\n");
  test::write_text(dir / "java", test::read_text(dir / "java") + "exit 1\n");
  EXPECT_EQ(java::run_java_version(path), R"(openjdk version "11.0.2")");
  EXPECT_EQ(java::probe_java_major(path), 11u);
}

TEST(JavaProbe, BlankMissingAndHangingRuntimes) {
  test::TempDir dir;
  EXPECT_FALSE(java::check_java_runs(""));
  EXPECT_FALSE(java::check_java_runs(" \t\u3000"));
  EXPECT_EQ(java::probe_java_major("   "), std::nullopt);
  EXPECT_FALSE(java::check_java_runs((dir / "absent").string()));
  test::write_text(dir / "notes.txt", "text");
  EXPECT_FALSE(java::check_java_runs((dir / "notes.txt").string()));

  auto hang = fake_java(dir, "hang", R"(openjdk version "17")", "sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(java::run_java_version(hang, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(JavaProbe, ProgramsThatAreNotJavaAreRefused) {
  for (const std::string program : {"/bin/ls", "/bin/true"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(java::check_java_runs(program));
    try {
      java::require_runnable_java(program);
      ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind, ErrorKind::invalid_input);
      EXPECT_EQ(std::string(e.message).rfind("This Java can't be run: it printed no version", 0), 0u)
          << e.message;
    }
  }
}

TEST(JavaProbe, ParseMajorTable) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {R"(x "17.0.2")", 17},     {R"(x "1.8.0_51")", 8}, {R"(x "21")", 21},
      {R"(x "+21")", 21},        {R"(x "1.")", {}},      {R"(x "1")", {}},
      {R"(x "-17")", {}},        {R"(x " 17")", {}},     {R"(x "4294967295")", 4294967295u},
      {R"(x "4294967296")", {}}, {R"(x "17)", {}},       {"no quotes", {}},
      {R"(x "1.x")", {}},        {R"(x "1.11.0")", 11},
  };
  for (const auto& [line, major] : cases) EXPECT_EQ(java::parse_java_major(line), major) << line;
}

TEST(JavaProbe, MachineJava) {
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
  EXPECT_EQ(run_java_version(*java), line);
  EXPECT_EQ(probe_java_major(*java), major);
}

TEST(JavaProbe, InstalledJdk17) {
  const std::string jdk17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!std::filesystem::exists(jdk17)) GTEST_SKIP() << "no JDK 17 package";
  EXPECT_EQ(java::probe_java_major(jdk17), 17u);
}

}  // namespace
}  // namespace tolvar::java
