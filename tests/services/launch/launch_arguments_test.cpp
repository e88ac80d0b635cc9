#include "services/launch/launch_arguments.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::launch {
namespace {

minecraft::VersionDetail fixture(const std::string& name) {
  return minecraft::deserialize_version_detail(
      test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "minecraft/versions" / (name + ".json")));
}

struct LaunchSetup {
  test::TempDir data;
  instance::MinecraftInstance instance;
  accounts::AuthSession session;
  LaunchSetup(const std::string& game_version = "1.12.2") {
    instance.id = "inst-1";
    instance.name = "My World";
    instance.minecraft_version = game_version;
    instance.game_dir = (data / "instances" / "my world").string();
    session.session_type = accounts::SessionType::offline;
    session.profile = {"0123abcd", "Steve"};
    test::write_text(minecraft::client_jar_path(data.path(), game_version), "jar");
  }
  LaunchCommand build(const minecraft::VersionDetail& version,
                      std::optional<std::string> server = std::nullopt) {
    return build_launch_arguments(LaunchInputs{instance, version, session, "/opt/java/bin/java",
                                               data / "natives", data.path(), server});
  }
};

std::ptrdiff_t index_of(const std::vector<std::string>& args, const std::string& value) {
  auto it = std::find(args.begin(), args.end(), value);
  return it == args.end() ? -1 : it - args.begin();
}

TEST(LaunchArguments, MemoryFlagsTable) {
  struct Case {
    std::optional<std::uint32_t> mb;
    std::vector<std::string> flags;
  } cases[] = {
      {4096, {"-Xmx4096M", "-Xms2048M"}},
      {1500, {"-Xmx1500M", "-Xms750M"}},
      {1025, {"-Xmx1025M", "-Xms512M"}},
      {700, {"-Xmx700M", "-Xms512M"}},
      {512, {"-Xmx512M", "-Xms512M"}},
      {300, {"-Xmx300M", "-Xms300M"}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(launch::memory_flags(c.mb), c.flags) << c.mb.value_or(0);
}

TEST(LaunchArguments, WhitespaceSplitting) {
  EXPECT_EQ(launch::split_whitespace("  -Xss2M \t\n  -Dfoo=\"a b\"  "),
            (std::vector<std::string>{"-Xss2M", "-Dfoo=\"a", "b\""}));
  EXPECT_EQ(launch::split_whitespace("a\xC2\xA0"
                                     "b\xE3\x80\x80"
                                     "c\xE2\x80\x83"
                                     "d"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(launch::split_whitespace(" \t ").empty());
}

TEST(LaunchArguments, OldStyleVersionGetsDefaultsAndExactOrder) {
  LaunchSetup s;
  s.instance.memory_mb = 4096;
  s.instance.java_args = "  -XX:+UseG1GC    -Dx=${auth_uuid} ";
  s.instance.window_width = 1280;
  s.instance.window_height = 720;
  auto version = fixture("1.12.2");
  auto cmd = s.build(version, "play.example.org:25565");

  EXPECT_EQ(cmd.program, "/opt/java/bin/java");
  EXPECT_EQ(cmd.working_dir, s.instance.game_dir);
  const auto& a = cmd.args;
  ASSERT_GE(a.size(), 10u);
  EXPECT_EQ(a[0], "-Djava.library.path=" + (s.data / "natives").string());
  EXPECT_EQ(a[1], "-cp");
  const auto jar = minecraft::client_jar_path(s.data.path(), "1.12.2").string();
  EXPECT_TRUE(a[2].ends_with(":" + jar)) << "client jar is the last class-path entry";
  EXPECT_NE(a[2].find((s.data / "meta/libraries/com/mojang/patchy/1.3.9/patchy-1.3.9.jar").string()),
            std::string::npos);
  EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.begin() + 8),
            (std::vector<std::string>{"-Xmx4096M", "-Xms2048M", "-XX:+UseG1GC", "-Dx=${auth_uuid}",
                                      "net.minecraft.client.main.Main"}));
  const std::vector<std::string> game(a.begin() + 8, a.end());
  EXPECT_EQ(game, (std::vector<std::string>{"--username",
                                            "Steve",
                                            "--version",
                                            "1.12.2",
                                            "--gameDir",
                                            s.instance.game_dir,
                                            "--assetsDir",
                                            (s.data / "meta/assets").string(),
                                            "--assetIndex",
                                            "1.12",
                                            "--uuid",
                                            "0123abcd",
                                            "--accessToken",
                                            "0",
                                            "--userType",
                                            "legacy",
                                            "--versionType",
                                            "Tolvar Launcher",
                                            "--width",
                                            "1280",
                                            "--height",
                                            "720",
                                            "--quickPlayMultiplayer",
                                            "play.example.org:25565"}));
}

TEST(LaunchArguments, NewStyleVersionUsesRulesAndSkipsFeatureArguments) {
  LaunchSetup s("1.20.1");
  s.session.session_type = accounts::SessionType::microsoft;
  s.session.access_token = "secret-token";
  s.instance.window_width = 800;  // height missing: no window entries
  auto cmd = s.build(fixture("1.20.1"));
  const auto& a = cmd.args;
  EXPECT_EQ(index_of(a, "-cp"), index_of(a, "-Djava.library.path=" + (s.data / "natives").string()) + 6);
  EXPECT_EQ(std::count(a.begin(), a.end(), "-cp"), 1) << "no default class path when the file has one";
  EXPECT_EQ(index_of(a, "--demo"), -1);
  EXPECT_EQ(index_of(a, "--width"), -1);
  EXPECT_EQ(index_of(a, "-XstartOnFirstThread"), -1) << "macOS-only argument";
  EXPECT_EQ(a[index_of(a, "--accessToken") + 1], "secret-token");
  EXPECT_EQ(a[index_of(a, "--userType") + 1], "msa");
  EXPECT_LT(index_of(a, "net.minecraft.client.main.Main"), index_of(a, "--username"));
  EXPECT_NE(index_of(a, "-Dminecraft.launcher.brand=TolvarLauncher"), -1);

  auto masked = launch::mask_access_token(a, s.session);
  EXPECT_EQ(std::count(masked.begin(), masked.end(), "secret-token"), 0);
}

TEST(LaunchArguments, LoaderFileWithoutClassPathGetsDefaults) {
  LaunchSetup s("1.20.1");
  auto version = fixture("1.20.1");
  version.arguments->jvm = {std::string("-Dloader=1")};
  auto cmd = s.build(version);
  EXPECT_EQ(cmd.args[0], "-Dloader=1");
  EXPECT_EQ(cmd.args[2], "-cp");
  EXPECT_EQ(cmd.args[4], version.main_class);
}

TEST(LaunchArguments, MissingClientJarFails) {
  LaunchSetup s;
  std::filesystem::remove(minecraft::client_jar_path(s.data.path(), "1.12.2"));
  try {
    s.build(fixture("1.12.2"));
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "The Minecraft client is missing. Repair this instance before launching.");
    EXPECT_TRUE(e.technical.starts_with("client.jar missing at "));
  }
}

TEST(LaunchArguments, UnknownPlaceholderStaysAndEmptyTokenIsOneEmptyArgument) {
  LaunchSetup s("1.20.1");
  s.session.session_type = accounts::SessionType::microsoft;
  auto version = fixture("1.20.1");
  version.arguments->game = {std::string("${auth_access_token}"), std::string("${nope}")};
  auto cmd = s.build(version);
  EXPECT_EQ(cmd.args[cmd.args.size() - 2], "");
  EXPECT_EQ(cmd.args.back(), "${nope}");
}

}  // namespace
}  // namespace tolvar::launch
