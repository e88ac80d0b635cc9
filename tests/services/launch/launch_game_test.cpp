#include "services/launch/launch_game.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::launch {
namespace {

// Each mode first prints one line to each stream. "banner" prints a crash report heading but exits
// with 0, "fail" exits with 1 in silence, and "hang" prints a third line and sleeps long enough to
// be killed.
const char* kGameSource = R"(
public class Game {
  public static void main(String[] args) throws Exception {
    System.out.println("args " + String.join(" ", args));
    System.err.println("loading on stderr");
    String mode = System.getProperty("mode", "ok");
    switch (mode) {
      case "fail": System.exit(1);
      case "banner": System.out.println("---- Minecraft Crash Report ----"); System.exit(0);
      case "hang": System.out.println("ready"); Thread.sleep(60000); break;
      default: System.exit(0);
    }
  }
}
)";

// Compiles the stand-in game once into a jar below `dir`.
std::filesystem::path build_game_jar(const std::filesystem::path& dir) {
  test::write_text(dir / "src/Game.java", kGameSource);
  const auto cmd =
      "cd '" + dir.string() + "' && javac -d classes src/Game.java && jar cf client.jar -C classes .";
  // The steps are chained with &&, so a missing compiler or a failure at any step gives an empty
  // path, which SetUp turns into a skip.
  if (std::system(cmd.c_str()) != 0) return {};
  return dir / "client.jar";
}

struct JavaGame : ::testing::Test {
  static inline std::filesystem::path jar;
  // Must live until the last test has run, because every SetUp copies the jar out of this folder.
  static inline std::unique_ptr<test::TempDir> build_dir;
  static void SetUpTestSuite() {
    build_dir = std::make_unique<test::TempDir>();
    jar = build_game_jar(build_dir->path());
  }
  static void TearDownTestSuite() { build_dir.reset(); }

  test::TestApp app;
  PreparedLaunch launch;

  void SetUp() override {
    if (jar.empty()) GTEST_SKIP() << "no JDK to build the stand-in game";
    const auto data = app.state->data_dir;
    std::filesystem::create_directories(data / "meta/versions/1.8.9");
    std::filesystem::copy_file(jar, data / "meta/versions/1.8.9/client.jar");
    launch.instance.id = "inst-java";
    launch.instance.name = "Java game";
    launch.instance.minecraft_version = "1.8.9";
    launch.instance.game_dir = (data / "instances/java-game").string();
    // The smallest version file that can start: no libraries to find, and an argument line that
    // carries the token so that masking can be observed.
    launch.version = minecraft::deserialize_version_detail(
        R"({"id":"1.8.9","mainClass":"Game","libraries":[],
            "minecraftArguments":"--username ${auth_player_name} --accessToken ${auth_access_token}"})");
    launch.session.session_type = accounts::SessionType::microsoft;
    launch.session.profile = {"uuid-1", "Alex"};
    launch.session.access_token = "tok-secret-123";
    launch.java_path = "java";
  }

  // Replaces the Java arguments and returns the first exit event on record, so a second run in one
  // test needs the events cleared in between.
  Json run(const std::string& mode) {
    launch.instance.java_args = "-Dmode=" + mode;
    launch::start_prepared_launch(app.state->launch, launch);
    EXPECT_TRUE(app.events->wait_for("launch://exit", 1, std::chrono::seconds(30)));
    return app.events->named("launch://exit").at(0).payload;
  }
};

TEST_F(JavaGame, ExitsCleanlyAndLogsBothStreams) {
  const auto hook_out = (app.home / "hook.txt").string();
  // The hook saves the command line it is given, to show that the token is masked there as well.
  launch.instance.pre_launch_command = "printf '%s' \"$INST_JAVA_ARGS\" > '" + hook_out + "'";
  auto exit = run("ok");
  EXPECT_EQ(exit["code"], 0);
  EXPECT_EQ(exit["crashed"], false);
  const auto hook = test::read_text(hook_out);
  EXPECT_EQ(hook.find("tok-secret-123"), std::string::npos) << hook;
  EXPECT_NE(hook.find("-Dmode=ok Game --username Alex --accessToken"), std::string::npos) << hook;
  // The two streams have no fixed order between them, so the whole log is searched for each line.
  bool out = false, err = false;
  for (const auto& e : app.events->named("launch://log")) {
    if (e.payload["stream"] == "stdout" &&
        e.payload["line"] == "args --username Alex --accessToken ********")  // the game's output is masked
      out = true;
    if (e.payload["stream"] == "stderr" && e.payload["line"] == "loading on stderr") err = true;
  }
  EXPECT_TRUE(out && err);
  // The natives folder is created even though this version has no libraries.
  EXPECT_TRUE(
      std::filesystem::is_directory(std::filesystem::path(launch.instance.game_dir) / ".natives-1.8.9"));
}

TEST_F(JavaGame, CrashModes) {
  // The exit code is 0 here, so the heading in the output alone marks the crash.
  EXPECT_EQ(run("banner")["crashed"], true);
  app.events->clear();
  auto failed = run("fail");
  EXPECT_EQ(failed["code"], 1);
  EXPECT_EQ(failed["crashed"], true);
}

TEST_F(JavaGame, SecondLaunchRefusedAndKillIsNotACrash) {
  launch.instance.java_args = "-Dmode=hang";
  launch::start_prepared_launch(app.state->launch, launch);
  // The third line is "ready", or the last of the three to arrive, so the game is up before the
  // second launch is tried.
  ASSERT_TRUE(app.events->wait_for("launch://log", 3, std::chrono::seconds(30)));
  try {
    start_prepared_launch(app.state->launch, launch);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "This instance is already running. Stop it before starting it again.");
  }
  auto listed = app.call("list_running_instances")["value"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["instance_id"], "inst-java");
  EXPECT_TRUE(app.call("get_process_stats", {{"instanceId", "inst-java"}})["value"].is_object());
  EXPECT_EQ(app.call("kill_instance", {{"instanceId", "inst-java"}})["value"], nullptr);
  ASSERT_TRUE(app.events->wait_for("launch://exit", 1, std::chrono::seconds(30)));
  auto exit = app.events->named("launch://exit").at(0).payload;
  // The process was ended from outside, yet an exit that was asked for through kill_instance does
  // not count as a crash.
  EXPECT_EQ(exit["crashed"], false);
  // By the time the exit event is seen, the entry is already gone, so the instance can be started
  // again.
  EXPECT_EQ(app.call("list_running_instances")["value"], Json::array());
}

TEST_F(JavaGame, MissingClientNeverShowsTheToken) {
  std::filesystem::remove(app.state->data_dir / "meta/versions/1.8.9/client.jar");
  try {
    launch::start_prepared_launch(app.state->launch, launch);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "The Minecraft client is missing. Repair this instance before launching.");
    // The technical text is shown to users too, so it must not quote the command line with its
    // token.
    EXPECT_EQ(e.technical.find("tok-secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvar::launch
