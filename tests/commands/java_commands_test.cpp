/*
 * Runs the Java commands through the test app and checks their JSON answers together with the
 * settings they leave behind. The first test works on the Java installed on the machine. The later
 * ones replace the app's java_search, either with nothing or with one temporary folder of shell
 * scripts that act as runtimes, so paths and versions are known exactly. Discovery supplies the
 * default, which ensure_default_java stores, and set_default_java_path replaces or clears it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/settings/settings_store.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(JavaCommands, DetectAndValidateTheMachineJava) {
  test::TestApp app;
  auto detected = app.call("detect_java");
  ASSERT_TRUE(detected["ok"].get<bool>()) << detected.dump();
  const Json& list = detected["value"];
  ASSERT_TRUE(list.is_array());
  // The checks above run on any machine; everything below needs this exact path and is skipped
  // without it.
  const std::string jdk17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!std::filesystem::exists(jdk17)) GTEST_SKIP() << "no JDK 17 package";
  // /usr/bin/java, the linked JVM folder and the real one are one runtime, listed once.
  const Json* entry = nullptr;
  int listed = 0;
  for (const auto& item : list) {
    // With an error_code, equivalent answers false for a path it can't resolve instead of
    // throwing, so one bad entry only counts as no match.
    std::error_code ec;
    if (std::filesystem::equivalent(item["path"].get<std::string>(), jdk17, ec)) {
      entry = &item;
      ++listed;
    }
  }
  ASSERT_NE(entry, nullptr) << list.dump();
  EXPECT_EQ(listed, 1) << list.dump();
  // rfind from position 0 can match only at the start, so 0 means "path" is the first key written.
  EXPECT_EQ(json::dump_compact(*entry).rfind(R"({"path":")", 0), 0u);
  // The opening quote has no closing one, so any 17.x version matches.
  EXPECT_NE((*entry)["version"].get<std::string>().find("version \"17"), std::string::npos);

  EXPECT_EQ(app.call("validate_java_path", {{"path", jdk17}})["value"], true);
  EXPECT_EQ(app.call("validate_java_path", {{"path", (app.home / "missing/bin/java").string()}})["value"],
            false);
  EXPECT_EQ(app.call("validate_java_path", {{"path", ""}})["value"], false);
  EXPECT_FALSE(app.call("validate_java_path")["ok"].get<bool>());

  // The first runtime in discovery order becomes the default; nothing was downloaded.
  auto chosen = app.call("ensure_default_java");
  // Built from the list itself, so the check holds whichever runtime this machine lists first.
  Json expected = list[0];
  expected["downloaded"] = false;
  EXPECT_EQ(chosen["value"], expected);
  EXPECT_EQ(settings::read_settings(app.state->settings_store).default_java_path,
            list[0]["path"].get<std::string>());
}

TEST(JavaCommands, DetectWithNothingInstalledIsAnEmptyList) {
  test::TestApp app;
  // All three parts of the search are empty, so a Java installed on the machine isn't found
  // either.
  app.state->java_search = {std::string(), {}, {}};
  EXPECT_EQ(app.call("detect_java"), Json::parse(R"({"ok":true,"value":[]})"));
}

// The script prints its version line to stderr; "21.0.4" gives openjdk version "21.0.4". Without
// the execute bits it couldn't be run as a Java.
std::string fake_java(const std::filesystem::path& path, const std::string& version) {
  test::write_text(path, "#!/bin/sh\necho 'openjdk version \"" + version + "\"' >&2\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Members are initialised in declaration order, and each needs the ones above it: jvm uses
// app.home, and both scripts are written below jvm. The tests expect a-jdk to be discovered first
// although b-jdk is created first.
struct EnsureDefaultJava : ::testing::Test {
  test::TestApp app;
  std::filesystem::path jvm = app.home / "jvm";
  std::string b = fake_java(jvm / "b-jdk/bin/java", "21.0.4");
  std::string a = fake_java(jvm / "a-jdk/bin/java", "17.0.2");

  void SetUp() override { app.state->java_search = {std::string(), {jvm}, {}}; }
  void set_default(std::optional<std::string> path) {
    settings::update_settings(app.state->settings_store,
                              [&](settings::LauncherSettings& s) { s.default_java_path = path; });
  }
  std::optional<std::string> stored() {
    return settings::read_settings(app.state->settings_store).default_java_path;
  }
};

TEST_F(EnsureDefaultJava, AWorkingStoredDefaultIsKeptWithoutWriting) {
  set_default(b);
  const auto before = test::read_text(app.state->settings_store.path());
  // With the file gone, any write would show as the file coming back. The answer is still b
  // although discovery would give a, so the default doesn't depend on rereading the file.
  std::filesystem::remove(app.state->settings_store.path());
  auto answer = app.call("ensure_default_java");
  EXPECT_EQ(json::dump_compact(answer["value"]),
            R"({"path":")" + b + R"(","version":"openjdk version \"21.0.4\"","downloaded":false})");
  EXPECT_FALSE(std::filesystem::exists(app.state->settings_store.path())) << "settings were rewritten";
  // Proves the default had reached the file before it was removed.
  EXPECT_NE(before.find(b), std::string::npos);
}

TEST_F(EnsureDefaultJava, AMissingOrBlankDefaultIsReplacedByTheFirstDiscovered) {
  // A path that doesn't exist, a path of blanks and no path at all must end the same way.
  for (const std::optional<std::string>& old :
       {std::optional<std::string>((app.home / "removed/bin/java").string()),
        std::optional<std::string>("   "), std::optional<std::string>()}) {
    set_default(old);
    auto answer = app.call("ensure_default_java");
    EXPECT_EQ(answer["value"],
              (Json{{"path", a}, {"version", "openjdk version \"17.0.2\""}, {"downloaded", false}}));
    EXPECT_EQ(stored(), a);
    EXPECT_NE(test::read_text(app.state->settings_store.path()).find(a), std::string::npos);
  }
}

TEST_F(EnsureDefaultJava, SetDefaultJavaPathProbesBeforeStoring) {
  set_default(b);
  const auto before = test::read_text(app.state->settings_store.path());
  test::write_text(jvm / "script", "#!/bin/sh\necho hello\n");
  ::chmod((jvm / "script").c_str(), 0755);
  // Written without execute permission, so starting it fails, while the script above runs but
  // prints no version.
  test::write_text(jvm / "plain", "not a program");
  const std::string missing = (jvm / "missing/bin/java").string();
  const std::string plain = (jvm / "plain").string();
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "This Java can't be run: No such file or directory: " + missing + "."},
      {(jvm / "script").string(), "This Java can't be run: it printed no version."},
      {plain, "This Java can't be run: Permission denied: " + plain + "."},
  };
  for (const auto& c : cases) {
    const Json answer = app.call("set_default_java_path", {{"path", c.path}});
    ASSERT_FALSE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["error"]["message"], c.message);
    // The file must keep its exact text after each refusal, so b stays the default throughout the
    // loop.
    EXPECT_EQ(test::read_text(app.state->settings_store.path()), before);
  }
  EXPECT_EQ(app.call("set_default_java_path", {{"path", a}})["value"]["default_java_path"], a);
  // Null is accepted and clears the default; a was stored just before, so the change is visible.
  EXPECT_EQ(app.call("set_default_java_path", {{"path", nullptr}})["value"]["default_java_path"], nullptr);
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace tolvar
