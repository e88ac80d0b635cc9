/*
 * Checks the command that build_launch_arguments composes from an instance, a version file and a
 * session, using stored version files from several Minecraft eras. LaunchSetup puts a data folder
 * with a dummy client jar on disk, a test adjusts its instance or session, and build turns their
 * state at that moment into a program, a working folder and an argument list. Order matters in
 * that list: JVM options come first, then the main class, then the game's own arguments. The
 * helpers for memory flags, whitespace splitting and server addresses are also tested directly.
 */
#include "services/launch/launch_arguments.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "services/minecraft/assets.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::launch {
namespace {

// Goes through the real parser, so each test starts from a parsed version file and can then
// overwrite single fields of its own copy.
minecraft::VersionDetail fixture(const std::string& name) {
  return minecraft::deserialize_version_detail(
      test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "minecraft/versions" / (name + ".json")));
}

// An offline player and a vanilla instance in a temporary data folder. The game folder has a space
// in its name, so a path that got split would show up as extra arguments.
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
    // build throws when this file is absent, so it must exist first; the three letters are enough
    // because the tests here never run it.
    test::write_text(minecraft::client_jar_path(data.path(), game_version), "jar");
  }
  LaunchCommand build(const minecraft::VersionDetail& version,
                      std::optional<std::string> server = std::nullopt) {
    return build_launch_arguments(LaunchInputs{instance, version, session, "/opt/java/bin/java",
                                               data / "natives", data.path(), server});
  }
};

// Gives the position of the first match, or -1 when there is none, which lets a test assert
// absence as well as order.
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
  // Quotes do not group words: the quoted value is cut at its inner space and the quote characters
  // stay in the pieces.
  EXPECT_EQ(launch::split_whitespace("  -Xss2M \t\n  -Dfoo=\"a b\"  "),
            (std::vector<std::string>{"-Xss2M", "-Dfoo=\"a", "b\""}));
  // Unicode spaces separate too: a no-break, an ideographic and an em space. The literal is broken
  // up because a hex escape takes every hex digit after it, so b, c or d written directly behind
  // one would become part of the escape.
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
  // The placeholder is there to show that the user's own Java arguments are split but not filled
  // in: ${auth_uuid} comes out unchanged below.
  s.instance.java_args = "  -XX:+UseG1GC    -Dx=${auth_uuid} ";
  s.instance.window_width = 1280;
  s.instance.window_height = 720;
  auto version = fixture("1.12.2");
  auto cmd = s.build(version, "play.example.org:25565");

  EXPECT_EQ(cmd.program, "/opt/java/bin/java");
  EXPECT_EQ(cmd.working_dir, s.instance.game_dir);
  const auto& a = cmd.args;
  // The fixed indexes and the begin() + 9 ranges below need this many entries; stopping here
  // avoids reading past the end.
  ASSERT_GE(a.size(), 10u);
  EXPECT_EQ(a[0], "-Djava.library.path=" + (s.data / "natives").string());
  EXPECT_EQ(a[1], "-cp");
  const auto jar = minecraft::client_jar_path(s.data.path(), "1.12.2").string();
  // Including the separator in the suffix proves that at least one boundary precedes the jar, so
  // it is not the whole class path.
  EXPECT_TRUE(a[2].ends_with(":" + jar)) << "client jar is the last class-path entry";
  EXPECT_NE(a[2].find((s.data / "meta/libraries/com/mojang/patchy/1.3.9/patchy-1.3.9.jar").string()),
            std::string::npos);
  EXPECT_EQ(
      std::vector<std::string>(a.begin() + 3, a.begin() + 9),
      (std::vector<std::string>{
          "-Dlog4j.configurationFile=" + (s.data / "meta/assets/log_configs/client-1.12.xml").string(),
          "-Xmx4096M", "-Xms2048M", "-XX:+UseG1GC", "-Dx=${auth_uuid}", "net.minecraft.client.main.Main"}));
  // Index 8 is the main class, so everything from 9 on belongs to the game. The offline session
  // shows as token "0" and user type "legacy", and the address has been split into host and port.
  const std::vector<std::string> game(a.begin() + 9, a.end());
  EXPECT_EQ(game, (std::vector<std::string>{"--username",    "Steve",
                                            "--version",     "1.12.2",
                                            "--gameDir",     s.instance.game_dir,
                                            "--assetsDir",   (s.data / "meta/assets").string(),
                                            "--assetIndex",  "1.12",
                                            "--uuid",        "0123abcd",
                                            "--accessToken", "0",
                                            "--userType",    "legacy",
                                            "--versionType", "Tolvar Launcher",
                                            "--width",       "1280",
                                            "--height",      "720",
                                            "--server",      "play.example.org",
                                            "--port",        "25565"}));
}

TEST(LaunchArguments, NewStyleVersionUsesRulesAndSkipsFeatureArguments) {
  LaunchSetup s("1.20.1");
  s.session.session_type = accounts::SessionType::microsoft;
  s.session.access_token = "secret-token";
  s.instance.window_width = 800;  // height missing: no window entries
  auto cmd = s.build(fixture("1.20.1"));
  const auto& a = cmd.args;
  // Here the version file lists its own JVM arguments, five of which stand between the two. With
  // the defaults, as in the old-style test, -cp follows the library path directly.
  EXPECT_EQ(index_of(a, "-cp"), index_of(a, "-Djava.library.path=" + (s.data / "natives").string()) + 6);
  EXPECT_EQ(std::count(a.begin(), a.end(), "-cp"), 1) << "no default class path when the file has one";
  EXPECT_EQ(index_of(a, "--demo"), -1);
  EXPECT_EQ(index_of(a, "--width"), -1);
  EXPECT_EQ(index_of(a, "-XstartOnFirstThread"), -1) << "macOS-only argument";
  EXPECT_EQ(a[index_of(a, "--accessToken") + 1], "secret-token");
  EXPECT_EQ(a[index_of(a, "--userType") + 1], "msa");
  EXPECT_LT(index_of(a, "net.minecraft.client.main.Main"), index_of(a, "--username"));
  EXPECT_NE(index_of(a, "-Dminecraft.launcher.brand=TolvarLauncher"), -1);

  // Masking returns a separate list, so the arguments the game is started with keep the real
  // token.
  auto masked = launch::mask_access_token(a, s.session);
  EXPECT_EQ(std::count(masked.begin(), masked.end(), "secret-token"), 0);
}

TEST(LaunchArguments, LoaderFileWithoutClassPathGetsDefaults) {
  LaunchSetup s("1.20.1");
  auto version = fixture("1.20.1");
  // With no class path among the file's JVM arguments, the defaults are added after them: the
  // library path takes index 1, -cp index 2 and its value index 3, which puts the main class at 4.
  version.arguments->jvm = {std::string("-Dloader=1")};
  // A logging configuration would add one more argument before the main class and shift the
  // indexes checked below.
  version.logging_client.reset();
  auto cmd = s.build(version);
  EXPECT_EQ(cmd.args[0], "-Dloader=1");
  EXPECT_EQ(cmd.args[2], "-cp");
  EXPECT_EQ(cmd.args[4], version.main_class);
}

TEST(LaunchArguments, MissingClientJarFails) {
  LaunchSetup s;
  // Undoes the constructor's dummy jar, leaving everything else valid, so the missing client is
  // the one reason to fail.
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
  // The Microsoft session has no access token, so the first placeholder becomes an empty string
  // that must keep its own slot. Dropping it would shift the arguments behind it. An unknown name
  // is passed on as written.
  version.arguments->game = {std::string("${auth_access_token}"), std::string("${nope}")};
  auto cmd = s.build(version);
  EXPECT_EQ(cmd.args[cmd.args.size() - 2], "");
  EXPECT_EQ(cmd.args.back(), "${nope}");
}

// The real version files of every era: nothing is left for the game to read as a placeholder.
TEST(LaunchArguments, RealVersionFilesOfEveryEraLeaveNoPlaceholder) {
  for (const std::string name :
       {"rd-132211", "b1.7.3", "1.8.9", "1.12.2", "1.16.5", "1.20.1", "1.21.1", "24w14a"}) {
    SCOPED_TRACE(name);
    LaunchSetup s(name);
    s.session.session_type = accounts::SessionType::microsoft;
    s.session.access_token = "tok";
    const auto version = fixture(name);
    const auto log_config = minecraft::log_config_path(s.data.path(), version);
    // The argument is produced without this file too, as the exact-order test shows. It is written
    // so that the check below can prove the argument points to the path given by log_config_path.
    if (log_config) test::write_text(*log_config, "<Configuration/>");
    const auto a = s.build(version).args;

    for (const auto& arg : a) EXPECT_EQ(arg.find("${"), std::string::npos) << arg;
    std::vector<std::string> log_args;
    std::copy_if(a.begin(), a.end(), std::back_inserter(log_args),
                 [](const std::string& arg) { return arg.starts_with("-Dlog4j.configurationFile="); });
    if (version.logging_client) {
      ASSERT_EQ(log_args.size(), 1u);
      EXPECT_TRUE(std::filesystem::is_regular_file(log_args[0].substr(log_args[0].find('=') + 1)));
      EXPECT_LT(index_of(a, log_args[0]), index_of(a, version.main_class));
    } else {
      EXPECT_TRUE(log_args.empty());
    }
    if (name == "1.8.9") EXPECT_EQ(a.at(index_of(a, "--userProperties") + 1), "{}");
    if (name == "b1.7.3")
      EXPECT_EQ(a.at(index_of(a, "--assetsDir") + 1), (s.data / "meta/assets/virtual/pre-1.6").string());
    // One argument can hold several placeholders: the session string joins the access token "tok"
    // and the profile id "0123abcd" with colons.
    if (name == "rd-132211") EXPECT_EQ(a.back(), "token:tok:0123abcd");
  }
  // Offline, the oldest versions get "0" as their session.
  LaunchSetup offline("rd-132211");
  const auto a = offline.build(fixture("rd-132211")).args;
  EXPECT_EQ(std::vector<std::string>(a.end() - 2, a.end()), (std::vector<std::string>{"Steve", "0"}));
}

TEST(LaunchArguments, TargetServerByQuickPlayFrom1_20ElseServerAndPort) {
  struct Case {
    std::string version;
    std::string server;
    std::vector<std::string> tail;
  } cases[] = {
      {"1.8.9", "mc.example.org", {"--server", "mc.example.org", "--port", "25565"}},
      {"1.12.2", "[2001:db8::1]:25570", {"--server", "2001:db8::1", "--port", "25570"}},
      {"1.16.5", "10.0.0.7:25566", {"--server", "10.0.0.7", "--port", "25566"}},
      {"1.16.5", "2001:db8::2", {"--server", "2001:db8::2", "--port", "25565"}},
      {"1.20.1", "mc.example.org:1", {"--quickPlayMultiplayer", "mc.example.org:1"}},
      {"24w14a", "[::1]", {"--quickPlayMultiplayer", "[::1]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.server);
    LaunchSetup s(c.version);
    const auto a = s.build(fixture(c.version), c.server).args;
    // Only the end of the list is compared, as the target server comes after all other arguments.
    EXPECT_EQ(std::vector<std::string>(a.end() - c.tail.size(), a.end()), c.tail);
  }
  // A version file without the quick-play argument still joins by quick play from 1.20 on.
  LaunchSetup s("1.20");
  // The instance says 1.20 while the file is that of 1.12.2, and the client jar exists for 1.20
  // alone. Both the jar lookup and the choice of quick play therefore go by the instance's
  // version.
  auto bare = fixture("1.12.2");
  EXPECT_EQ(s.build(bare, "h:2").args.back(), "h:2");
  // Outer blanks and the brackets are dropped, and a missing port or an empty one after the colon
  // becomes 25565.
  EXPECT_EQ(split_server_address(" [::1] "), (ServerAddress{"::1", "25565"}));
  EXPECT_EQ(split_server_address("host:"), (ServerAddress{"host", "25565"}));
}

}  // namespace
}  // namespace tolvar::launch
