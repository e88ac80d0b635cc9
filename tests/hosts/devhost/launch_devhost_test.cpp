// Playing an instance end to end through the real tolvar-devhost: loopback fakes of Mojang's hosts serve a
// version whose client is a small Java program, and the test follows install, start, output, statistics,
// kill, crash, playtime and the launch hooks over the bridge and its event stream.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <regex>
#include <thread>
#include <tuple>

#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"

// Plays a small Java program as the game, with a fake Mojang server behind the launcher, and
// checks install, command line, output, exit and hooks. LaunchDevhost sends commands from the
// test's thread while a second thread collects the event stream into events_, with mutex_ guarding
// the list and cv_ announcing additions. A test therefore launches with invoke(), waits with
// wait_for() and then reads events(). The game prints the arguments it was given, which are
// compared with what the version files and instance settings should produce. The flood test uses
// test::DevhostProcess instead, next to a stream that is never read.
extern char** environ;

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// tolvar-devhost with the given environment and endpoints file, plus a reader of its event stream.
class LaunchDevhost {
 public:
  // Returns once the child has printed its address and the event reader has connected or ten
  // seconds have passed. If an earlier step fails, port_ stays 0 and no reader is started.
  LaunchDevhost(const stdfs::path& home, const stdfs::path& endpoints) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // XDG_DATA_HOME moves the launcher's data to share/ under the home folder, where the tests
    // look for it.
    std::vector<std::string> env_text = {"HOME=" + home.string(),
                                         "XDG_DATA_HOME=" + (home / "share").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    // The pointers reach into env_text, which must not change before the spawn.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost";
    std::string file = endpoints.string();
    // posix_spawn wants plain char pointers, hence the cast; the literal isn't written to.
    char* argv[] = {exe.data(), const_cast<char*>("--endpoints"), file.data(), nullptr};
    // A pid of -1 makes the read loop and the destructor's kill skip a child that never started.
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(listening http://127\.0\.0\.1:(\d+)/\?token=(\S+))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
      // Started after port_ and token_ are set, because read_events() reads both without a lock.
      reader_ = std::thread([this] { read_events(); });
      std::unique_lock lock(mutex_);
      // Waiting for the stream here keeps a test from launching before the reader listens and so
      // missing the first events.
      cv_.wait_for(lock, 10s, [&] { return connected_; });
    }
  }
  // The order matters: the child's end closes the event stream, which lets read_events() return.
  // Joining first would wait on a stream that is still open, and leaving the thread unjoined would
  // terminate the test program.
  ~LaunchDevhost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  bool ready() const { return port_ > 0 && connected_; }

  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    auto res = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", token_}},
                           json::dump_compact(Json{{"cmd", cmd}, {"args", args}}), "application/json");
    // Just a missing reply counts as a transport failure; a reply with another status is still
    // parsed, so its error can be checked.
    if (!res) return Json{{"ok", false}, {"error", "transport failed"}};
    return json::parse_strict(res->body);
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json answer = invoke(cmd, args);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }

  // Events named `name` received so far, in order.
  std::vector<Json> events(const std::string& name) {
    // Copies the payloads under the lock, so the caller can go through them while the reader adds
    // more.
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [n, payload] : events_)
      if (n == name) out.push_back(payload);
    return out;
  }
  // Waits until `count` events named `name` have arrived.
  bool wait_for(const std::string& name, std::size_t count, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      // Counts from the start of the stream, not from the last call: the exit of a second launch
      // is awaited with a count of 2.
      std::size_t n = 0;
      for (const auto& e : events_) n += e.first == name;
      return n >= count;
    });
  }

 private:
  // Runs on reader_. Get() stays in this call for the life of the stream and hands each chunk to
  // the lambda as it arrives.
  void read_events() {
    httplib::Client client("127.0.0.1", port_);
    // The limit applies to silence between reads, not to the length of the whole stream.
    client.set_read_timeout(300, 0);
    std::string buffer;
    client.Get("/__tolvar/events?token=" + token_, [&](const char* data, std::size_t len) {
      std::lock_guard lock(mutex_);
      connected_ = true;
      buffer.append(data, len);
      // A blank line ends an event, but chunks can break anywhere. From "event: a\ndata:
      // 1\n\nevent: b" the first event is taken and "event: b" stays in the buffer until its rest
      // arrives.
      for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
        std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        std::smatch m;
        // Blocks without both an event and a data line are dropped. The dot stops at a newline, so
        // a payload has to be on one line.
        if (std::regex_search(block, m, std::regex("event: (\\S+)\ndata: (.*)")))
          events_.emplace_back(m[1], Json::parse(m[2].str()));
      }
      cv_.notify_all();
      // Returning false would make the client cancel the stream.
      return true;
    });
    std::lock_guard lock(mutex_);
    connected_ = true;  // also when the stream failed: nobody waits for nothing
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  // Uses the members below, so the destructor has to join it before they are destroyed.
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool connected_ = false;
  // Name and payload in order of arrival. Nothing is removed, so the totals in wait_for() and the
  // indexes into events() stay valid.
  std::vector<std::pair<std::string, Json>> events_;
};

// Must stay equal to the "id" in launch_version_file() and to the client jar paths the tests
// serve.
constexpr const char* kVersion = "1.20.6";

// A version file in the current style, with rules for other systems and a feature-only argument.
Json launch_version_file() {
  // The Windows argument, the windows-only library and --demo must leave no trace in the command
  // lines the tests expect. The natives library has no plain artifact, just one classifier per
  // system, and it isn't expected on the classpath.
  return Json::parse(R"({
    "id": "1.20.6", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "test-index", "sha1": "", "size": 0, "url": "x"}, "assets": "test-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {
      "jvm": ["-Djava.library.path=${natives_directory}",
              {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "-XX:WindowsOnly"},
              {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-Dos.linux=yes"]},
              "-cp", "${classpath}"],
      "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
               "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
               "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
               "--accessToken", "${auth_access_token}", "--userType", "${user_type}",
               "--versionType", "${version_type}",
               {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}]
    },
    "libraries": [
      {"name": "org.tolvar:greeting:1.0",
       "downloads": {"artifact": {"path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}},
      {"name": "org.tolvar:windows-only:1.0",
       "downloads": {"artifact": {"path": "org/tolvar/windows-only/1.0/windows-only-1.0.jar", "url": "x", "sha1": "", "size": 0}},
       "rules": [{"action": "allow", "os": {"name": "windows"}}]},
      {"name": "org.tolvar:natives:1.0", "natives": {"linux": "natives-linux", "windows": "natives-windows"},
       "downloads": {"classifiers": {
         "natives-linux": {"path": "org/tolvar/natives/1.0/natives-1.0-natives-linux.jar", "url": "x", "sha1": "", "size": 0},
         "natives-windows": {"path": "org/tolvar/natives/1.0/natives-1.0-natives-windows.jar", "url": "x", "sha1": "", "size": 0}}}}
    ]
  })");
}

// Puts a space before a part once there is text, so {"-cp", "a.jar"} becomes "-cp a.jar" with no
// space at either end.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Gives the rest of the first line on `stream` that starts with `prefix`: with "lib ", the line
// "lib hello from library" gives "hello from library". Without such a line the result is empty,
// which fails a comparison instead of throwing.
std::optional<std::string> log_line(const std::vector<Json>& logs, const std::string& prefix,
                                    const std::string& stream) {
  for (const auto& e : logs)
    if (e["stream"] == stream && e["line"].get<std::string>().rfind(prefix, 0) == 0)
      return e["line"].get<std::string>().substr(prefix.size());
  return std::nullopt;
}

// The steps build on each other: hang mode keeps the game alive while it is inspected, the kill
// ends it, and the same instance is then started again in banner mode.
TEST(LaunchThroughDevhost, InstallsStartsFollowsKillsAndCrashes) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang fake;
  fake.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.set_content("/libraries/org/tolvar/natives/1.0/natives-1.0-natives-linux.jar",
                   fs::read_file(game->natives_zip));
  fake.add_version(launch_version_file());
  fake.publish_manifest();

  test::TempDir home;
  const Endpoints e = fake.endpoints();
  // The child gets the fake's addresses from this file, so it has to be written before the devhost
  // starts.
  test::write_text(home / "endpoints.json", json::dump_compact(Json{{"mojang_meta", e.mojang_meta},
                                                                    {"mojang_resources", e.mojang_resources},
                                                                    {"connectivity_check", fake.base()},
                                                                    {"modrinth", fake.base()},
                                                                    {"adoptium", fake.base()}}));
  LaunchDevhost host(home.path(), home / "endpoints.json");
  ASSERT_TRUE(host.ready());
  const stdfs::path data = home.path() / "share" / "com.tolvarlauncher.app";

  // Without an account nothing is installed or started.
  Json created = host.value(
      "create_instance",
      {{"request",
        {{"name", "Hook $(touch pwned) test"}, {"minecraft_version", kVersion}, {"loader", "vanilla"}}}});
  const std::string id = created["id"];
  Json refused = host.invoke("launch_instance", {{"instanceId", id}});
  EXPECT_EQ(refused["error"]["message"], "Sign in (or play offline) before launching.") << refused.dump();
  EXPECT_TRUE(host.events("install://stage").empty());

  // Kept because the offline profile's id must come back later as the --uuid argument.
  const Json profile = host.value("login_offline", {{"username", "Steve"}})["profile"];
  // The machine's Java 17 becomes the default runtime; the instance names none of its own.
  const std::string java = host.value("ensure_default_java")["path"];
  const stdfs::path game_dir = created["game_dir"].get<std::string>();
  const auto post_hook = home / "post-hook.txt";
  Json edited = created;
  edited["memory_mb"] = 1024;
  // The blanks around the argument must be gone from the command line checked below. Hang mode
  // keeps the game running until it is killed.
  edited["java_args"] = "  -Dtolvar.mode=hang  ";
  edited["window_width"] = 854;
  edited["window_height"] = 480;
  // Writes to a relative path, so finding the file in the game folder also shows where the hook
  // runs. printf adds no newline, which lets the content equal the id exactly.
  edited["pre_launch_command"] = "printf '%s' \"$INST_ID\" > pre-hook.txt";
  // Prints each variable on its own line. The inner double quotes keep values with spaces whole,
  // and the absolute target doesn't depend on the hook's working folder.
  edited["post_exit_command"] =
      "printf '%s\\n' \"$INST_NAME\" \"$INST_ID\" \"$INST_DIR\" \"$INST_MC_DIR\" "
      "\"$INST_JAVA\" \"$INST_JAVA_ARGS\" > '" +
      post_hook.string() + "'";
  host.value("update_instance", {{"instance", edited}});

  ASSERT_EQ(host.invoke("launch_instance", {{"instanceId", id}})["ok"], true);
  // Events keep their order on the stream, so once this one has arrived the install stages sent
  // before it are in the list too.
  ASSERT_TRUE(host.wait_for("launch://started", 1));
  std::vector<std::string> stages;
  for (const auto& s : host.events("install://stage")) {
    EXPECT_EQ(s["instance_id"], id);
    stages.push_back(s["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Getting Minecraft 1.20.6 info...", "Starting downloads..."}));
  ASSERT_EQ(host.events("launch://started").size(), 1u);
  const auto started_at = host.events("launch://started")[0]["started_at"].get<std::uint64_t>();
  // The start has been announced by now, so the pre-launch hook must already have run.
  EXPECT_EQ(test::read_text(game_dir / "pre-hook.txt"), id);

  // A second start of the running game is refused.
  Json again = host.invoke("launch_instance", {{"instanceId", id}});
  EXPECT_EQ(again["error"]["message"], "This instance is already running. Stop it before starting it again.");

  // The start event doesn't mean that output has arrived, and the checks below need the game's
  // first lines.
  ASSERT_TRUE(host.wait_for("launch://log", 6));
  const auto logs = host.events("launch://log");
  const std::string natives = (game_dir / ".natives-1.20.6").string();
  // Libraries come before the client jar, joined by a colon. Neither the windows-only jar nor the
  // natives jar belongs here.
  const std::string classpath = (data / "meta/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar").string() +
                                ":" + (data / "meta/versions/1.20.6/client.jar").string();
  // The version file's placeholders come filled in and in their order; the window size from the
  // instance follows at the end. An offline account has "0" as its token and "legacy" as its user
  // type.
  const std::vector<std::string> game_args = {"--username",    "Steve",
                                              "--version",     kVersion,
                                              "--gameDir",     game_dir.string(),
                                              "--assetsDir",   (data / "meta/assets").string(),
                                              "--assetIndex",  "test-index",
                                              "--uuid",        profile["id"],
                                              "--accessToken", "0",
                                              "--userType",    "legacy",
                                              "--versionType", "Tolvar Launcher",
                                              "--width",       "854",
                                              "--height",      "480"};
  EXPECT_EQ(log_line(logs, "args ", "stdout"), joined(game_args));
  // The version's own arguments come first, then the memory limits, then the instance's java_args.
  // The game's line has no -cp, while the full command line given to the hook below does.
  EXPECT_EQ(log_line(logs, "jvm ", "stdout"), joined({"-Djava.library.path=" + natives, "-Dos.linux=yes",
                                                      "-Xmx1024M", "-Xms512M", "-Dtolvar.mode=hang"}));
  EXPECT_EQ(log_line(logs, "lib ", "stdout"), "hello from library");
  // The game prints this itself, so the check covers the unpacked natives as the game sees them,
  // not just the folder's path.
  EXPECT_EQ(log_line(logs, "natives ", "stdout"), "true");
  EXPECT_EQ(log_line(logs, "loading ", "stderr"), "on stderr");
  EXPECT_TRUE(stdfs::is_regular_file(data / "meta/assets/indexes/test-index.json"));

  const Json running = host.value("list_running_instances");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0]["instance_id"], id);
  EXPECT_TRUE(running[0]["pid"].is_number());
  const Json stats = host.value("get_process_stats", {{"instanceId", id}});
  ASSERT_TRUE(stats.is_object()) << stats.dump();
  // Above zero means that the figure was read from a live process.
  EXPECT_GT(stats["memory_mb"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(host.value("get_instance_log", {{"instanceId", id}}).size() >= 6u);

  // Let at least one whole second pass so the session counts as playtime.
  while (static_cast<std::uint64_t>(std::time(nullptr)) <= started_at) std::this_thread::sleep_for(50ms);
  // The game hangs by design, so this kill is what ends it.
  EXPECT_EQ(host.invoke("kill_instance", {{"instanceId", id}})["ok"], true);
  ASSERT_TRUE(host.wait_for("launch://exit", 1));
  const Json exit = host.events("launch://exit")[0];
  EXPECT_EQ(exit["crashed"], false);
  // 128 + 9 = 137, the shell's usual code for a death by SIGKILL. A stop the user asked for must
  // not count as a crash.
  EXPECT_EQ(exit["code"], 128 + SIGKILL);
  EXPECT_EQ(host.value("list_running_instances"), Json::array());

  Json stored = host.value("get_instance", {{"id", id}});
  // The wait before the kill passed a full second boundary, so a playtime of 0 would mean the
  // session wasn't counted.
  EXPECT_GE(stored["total_playtime_secs"].get<std::uint64_t>(), 1u);
  EXPECT_GE(stored["last_played"].get<std::uint64_t>(), started_at);
  // Read right after the exit event, so the post-exit hook must have finished before that event is
  // sent.
  const auto hook = test::read_text(post_hook);
  // The hook gets everything after the java path: the JVM arguments with the classpath, the main
  // class Game, then the game's arguments.
  const std::string java_args = joined({"-Djava.library.path=" + natives, "-Dos.linux=yes", "-cp", classpath,
                                        "-Xmx1024M", "-Xms512M", "-Dtolvar.mode=hang", "Game"}) +
                                " " + joined(game_args);
  // INST_DIR and INST_MC_DIR both name the game folder, so the same path is expected twice.
  EXPECT_EQ(hook, "Hook $(touch pwned) test\n" + id + "\n" + game_dir.string() + "\n" + game_dir.string() +
                      "\n" + java + "\n" + java_args + "\n");
  // The instance name contains $(touch pwned). Had a shell run it, the file would show up in the
  // folder it ran in, so both likely places are checked.
  EXPECT_FALSE(stdfs::exists(game_dir / "pwned"));
  EXPECT_FALSE(stdfs::exists(home / "pwned"));

  // The same game printing a crash banner and exiting 0 counts as crashed.
  edited = host.value("get_instance", {{"id", id}});
  edited["java_args"] = "-Dtolvar.mode=banner";
  host.value("update_instance", {{"instance", edited}});
  ASSERT_EQ(host.invoke("launch_instance", {{"instanceId", id}})["ok"], true);
  // The second exit of the stream, hence a count of 2 here and index 1 below.
  ASSERT_TRUE(host.wait_for("launch://exit", 2));
  const Json crash = host.events("launch://exit")[1];
  EXPECT_EQ(crash["code"], 0);
  EXPECT_EQ(crash["crashed"], true);
  // Two stages for each launch that got through, 2 + 2 = 4. The second launch reports them too,
  // though its files are already there.
  EXPECT_EQ(host.events("install://stage").size(), 4u);
}

// A fresh data folder with no default Java: the machine's Java 17 plays a version that needs 17, nothing is
// downloaded, and the game's stdout and stderr lines arrive in the order it wrote them.
TEST(LaunchThroughDevhost, MachineJavaPlaysWithoutADownloadAndOutputKeepsItsOrder) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  if (!stdfs::exists("/usr/lib/jvm/java-17-openjdk-amd64/bin/java")) GTEST_SKIP() << "no Java 17 package";
  test::FakeMojang fake;
  fake.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.set_content("/libraries/org/tolvar/natives/1.0/natives-1.0-natives-linux.jar",
                   fs::read_file(game->natives_zip));
  fake.add_version(launch_version_file());  // javaVersion 17
  fake.publish_manifest();
  // A server of its own for runtime downloads, so its request count isn't mixed with the game
  // files that the other fake serves.
  test::FakeHttpServer adoptium;

  test::TempDir home;
  const Endpoints e = fake.endpoints();
  test::write_text(home / "endpoints.json", json::dump_compact(Json{{"mojang_meta", e.mojang_meta},
                                                                    {"mojang_resources", e.mojang_resources},
                                                                    {"connectivity_check", fake.base()},
                                                                    {"modrinth", fake.base()},
                                                                    {"adoptium", adoptium.base()}}));
  LaunchDevhost host(home.path(), home / "endpoints.json");
  ASSERT_TRUE(host.ready());
  const stdfs::path data = home.path() / "share" / "com.tolvarlauncher.app";
  host.value("login_offline", {{"username", "Steve"}});
  const Json created = host.value(
      "create_instance",
      {{"request", {{"name", "Interleaved"}, {"minecraft_version", kVersion}, {"loader", "vanilla"}}}});
  const std::string id = created["id"];
  const auto java_file = home / "java.txt";
  Json edited = created;
  edited["java_args"] = "-Dtolvar.mode=interleave -Dtolvar.lines=3000";
  // The hook notes which runtime really ran the game, since neither the instance nor the test
  // names one.
  edited["post_exit_command"] = "printf '%s' \"$INST_JAVA\" > '" + java_file.string() + "'";
  host.value("update_instance", {{"instance", edited}});

  ASSERT_EQ(host.invoke("launch_instance", {{"instanceId", id}})["ok"], true);
  ASSERT_TRUE(host.wait_for("launch://exit", 1));
  EXPECT_EQ(host.events("launch://exit")[0]["code"], 0);
  EXPECT_EQ(adoptium.total_requests(), 0u);
  EXPECT_FALSE(stdfs::exists(data / "java" / "17"));
  const std::string java = test::read_text(java_file);
  // Both sides are resolved first, because the same JDK can be found through several linked paths.
  EXPECT_EQ(stdfs::canonical(java), stdfs::canonical("/usr/lib/jvm/java-17-openjdk-amd64/bin/java")) << java;
  // The health check names the same runtime instead of a download.
  std::string java_row;
  const Json health = host.value("check_instance_health", {{"instanceId", id}});
  // Without an item called "java" the row stays empty and the comparison below fails with the
  // whole report.
  for (const auto& item : health["items"])
    if (item["id"] == "java") java_row = item["detail"];
  EXPECT_EQ(java_row, "Java 17 (installed at " + java + ") — matches.") << health.dump();

  // The captured log: the game's own lines, then "line 1" .. "line 3000" in order, every third on stderr.
  std::vector<std::string> got;
  bool streams_right = true;
  for (const auto& entry : host.value("get_instance_log", {{"instanceId", id}})) {
    const std::string line = entry["line"];
    // Skips the game's other output, so just the numbered lines are compared.
    if (line.rfind("line ", 0) != 0) continue;
    const int n = std::stoi(line.substr(5));
    streams_right = streams_right && entry["stream"] == (n % 3 == 0 ? "stderr" : "stdout");
    got.push_back(line);
  }
  std::vector<std::string> expected;
  for (int n = 1; n <= 3000; ++n) expected.push_back("line " + std::to_string(n));
  EXPECT_TRUE(got == expected) << "lines out of order or missing: " << got.size() << " of 3000";
  EXPECT_TRUE(streams_right);
  // The events carry the same order.
  std::vector<std::string> sent;
  for (const auto& l : host.events("launch://log"))
    if (l["line"].get<std::string>().rfind("line ", 0) == 0) sent.push_back(l["line"]);
  // The exit was awaited before this, so the log events sent ahead of it have arrived and the list
  // has to be complete.
  EXPECT_TRUE(sent == expected);
}

// A game printing 300 lines of 1 MiB, watched by an event stream that is never read and by one that is: each
// kept line is its first 16 KiB with the mark, the log keeps its newest 4 MiB, and the stream that reads gets
// the cut lines and the exit.
TEST(LaunchThroughDevhost, MebibyteLinesAreCutAndAStreamNeverReadHoldsNothingUp) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  if (!stdfs::exists("/usr/lib/jvm/java-17-openjdk-amd64/bin/java")) GTEST_SKIP() << "no Java 17 package";
  test::FakeMojang fake;
  fake.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.set_content("/libraries/org/tolvar/natives/1.0/natives-1.0-natives-linux.jar",
                   fs::read_file(game->natives_zip));
  fake.add_version(launch_version_file());
  fake.publish_manifest();
  test::TempDir home;
  const Endpoints e = fake.endpoints();
  test::DevhostProcess host(home.path(),
                            Json{{"mojang_meta", e.mojang_meta}, {"mojang_resources", e.mojang_resources}});
  ASSERT_TRUE(host.ready());
  // Opened before the launch, so it is connected and unread during the whole flood.
  test::UnreadEventStream stalled(host.port(), host.token());
  ASSERT_TRUE(stalled.open());
  // Recording also begins before the launch, so the second stream sees the run from its start.
  host.record_events();
  host.value("login_offline", {{"username", "Steve"}});
  Json edited =
      host.value("create_instance",
                 {{"request", {{"name", "Flood"}, {"minecraft_version", kVersion}, {"loader", "vanilla"}}}});
  const std::string id = edited["id"];
  // 300 lines of 1,048,576 bytes are 300 MiB of output, far more than the log may keep.
  edited["java_args"] = "-Dtolvar.mode=flood -Dtolvar.lines=300 -Dtolvar.line_bytes=1048576";
  host.value("update_instance", {{"instance", edited}});
  ASSERT_EQ(host.invoke("launch_instance", {{"instanceId", id}})["ok"], true);

  std::string stream;
  // 1200 steps of 100 ms give the run up to 120 seconds; the loop ends as soon as the exit shows
  // up.
  for (int step = 0; step < 1200 && stream.find("event: launch://exit") == std::string::npos; ++step) {
    std::this_thread::sleep_for(100ms);
    stream = host.event_stream_text();
  }
  // Searches the raw text of the stream, so the order and spacing of the JSON count: instance_id
  // first, then code, with no blanks.
  ASSERT_NE(stream.find("event: launch://exit\ndata: {\"instance_id\":\"" + id + "\",\"code\":0"),
            std::string::npos)
      << "no exit within 120 s; the stream ends with "
      << stream.substr(stream.size() - std::min<std::size_t>(300, stream.size()));
  // The number is the line's full length before the cut. The ellipsis takes three bytes in UTF-8,
  // so the mark is 29 bytes long.
  const std::string mark = "\u2026 [line cut: 1048576 bytes]";
  EXPECT_NE(stream.find("flood line 300 of the game's outputxx"), std::string::npos);
  // In the raw event the line's text is followed directly by the stream field, so this finds a
  // line that ends with the mark.
  EXPECT_NE(stream.find(mark + "\",\"stream\":\"stdout\"}"), std::string::npos);

  std::size_t bytes = 0, flood = 0;
  std::string last;
  for (const auto& entry : host.value("get_instance_log", {{"instanceId", id}})) {
    const std::string line = entry["line"];
    // Adds up all kept lines, not just the flood, because the 4 MiB limit is for the log as a
    // whole.
    bytes += line.size();
    if (!line.starts_with("flood line ")) continue;
    ++flood;
    last = line.substr(0, line.find(" of"));
    // 16,384 bytes with the mark included, which leaves 16,355 bytes for the game's own text.
    EXPECT_EQ(line.size(), 16u * 1024) << line.substr(0, 40);
    EXPECT_TRUE(line.ends_with(mark)) << line.substr(0, 40);
  }
  EXPECT_LE(bytes, 4u << 20);
  // 4 MiB / 16 KiB = 256 full lines at most; asking for 250 leaves a little room for the log's
  // other lines.
  EXPECT_GE(flood, 250u);
  EXPECT_EQ(last, "flood line 300");
}

// A game of the 1.6 era: old-style arguments, a virtual asset index and a log configuration.
Json legacy_version_file() {
  // Starts from the modern file and replaces what differs, so the libraries, the main class and
  // the need for Java 17 stay the same.
  Json v = launch_version_file();
  v["id"] = "1.6.4";
  // Must go, so that the old single argument string is the one source of the game's arguments.
  v.erase("arguments");
  // One string that has to be filled in and split at blanks. The test expects "0" for the session,
  // the folder of named assets for game_assets and "{}" for the user properties.
  v["minecraftArguments"] =
      "${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets} "
      "--userProperties ${user_properties}";
  v["assetIndex"]["id"] = "legacy";
  v["assets"] = "legacy";
  // ${path} stands for the place where the launcher saves the configuration file; the test looks
  // for that path in the JVM's arguments.
  v["logging"] =
      Json::parse(R"({"client": {"argument": "-Dlog4j.configurationFile=${path}", "type": "log4j2-xml",
      "file": {"id": "client-1.7.xml", "sha1": "", "size": 0, "url": "x"}}})");
  return v;
}

TEST(LaunchThroughDevhost, LegacyVersionGetsItsAssetsByNameAndJoinsByServerAndPort) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang fake;
  for (const char* id : {"1.6.4", kVersion})
    fake.set_content(std::string("/client/") + id + ".jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.set_content("/libraries/org/tolvar/natives/1.0/natives-1.0-natives-linux.jar",
                   fs::read_file(game->natives_zip));
  // Names with folders in them, so the launcher also has to create the folders below the virtual
  // one.
  const std::vector<std::pair<std::string, std::string>> assets = {
      {"sounds/music/calm1.ogg", "calm"}, {"lang/de_DE.lang", "de"}, {"sound/step/grass1.ogg", "grass"}};
  // The virtual key asks for the assets to be laid out under their own names, which is what the
  // old game reads.
  fake.set_index_keys("legacy", Json{{"virtual", true}});
  fake.set_assets("legacy", assets);
  fake.add_version(legacy_version_file());
  fake.add_version(launch_version_file());
  fake.publish_manifest();

  test::TempDir home;
  const Endpoints e = fake.endpoints();
  test::write_text(home / "endpoints.json", json::dump_compact(Json{{"mojang_meta", e.mojang_meta},
                                                                    {"mojang_resources", e.mojang_resources},
                                                                    {"connectivity_check", fake.base()},
                                                                    {"modrinth", fake.base()},
                                                                    {"adoptium", fake.base()}}));
  LaunchDevhost host(home.path(), home / "endpoints.json");
  ASSERT_TRUE(host.ready());
  const stdfs::path data = home.path() / "share" / "com.tolvarlauncher.app";
  host.value("login_offline", {{"username", "Steve"}});
  host.value("ensure_default_java");

  // Launches a new instance of `version` with a target server; answers its "args" and "jvm" lines.
  std::size_t exits = 0;
  // `exits` lives outside the lambda because wait_for() counts over the whole stream: the first
  // call waits for one exit, the second for two.
  auto play = [&](const std::string& version, const std::string& server) {
    const Json created = host.value(
        "create_instance",
        {{"request", {{"name", "Play " + version}, {"minecraft_version", version}, {"loader", "vanilla"}}}});
    EXPECT_EQ(host.invoke("launch_instance", {{"instanceId", created["id"]}, {"targetServer", server}})["ok"],
              true);
    EXPECT_TRUE(host.wait_for("launch://exit", ++exits));
    std::vector<Json> logs;
    // The stream still holds the lines of earlier instances, so they are filtered by id before
    // log_line() takes the first match.
    for (const auto& l : host.events("launch://log"))
      if (l["instance_id"] == created["id"]) logs.push_back(l);
    // A missing line becomes an empty string, so the checks below fail with a readable difference.
    return std::tuple{created["game_dir"].get<std::string>(), log_line(logs, "args ", "stdout").value_or(""),
                      log_line(logs, "jvm ", "stdout").value_or("")};
  };

  // The brackets mark where the IPv6 address ends: this must split into the server 2001:db8::1 and
  // the port 25570, not at the first colon.
  const auto [game_dir, args, jvm] = play("1.6.4", "[2001:db8::1]:25570");
  const stdfs::path virtual_dir = data / "meta/assets/virtual/legacy";
  EXPECT_EQ(args, joined({"Steve", "0", "--gameDir", game_dir, "--assetsDir", virtual_dir.string(),
                          "--userProperties", "{}", "--server", "2001:db8::1", "--port", "25570"}));
  // Compares the contents, so a file with the right name but another asset's data fails too.
  for (const auto& [name, content] : assets) EXPECT_EQ(test::read_text(virtual_dir / name), content) << name;
  const stdfs::path log_config = data / "meta/assets/log_configs/client-1.7.xml";
  EXPECT_NE(jvm.find("-Dlog4j.configurationFile=" + log_config.string()), std::string::npos) << jvm;
  EXPECT_TRUE(stdfs::is_regular_file(log_config));

  // The newer version takes host and port together in one argument, unsplit, and it must come last
  // on the command line.
  const auto modern = play(kVersion, "mc.example.org:25566");
  EXPECT_TRUE(std::get<1>(modern).ends_with("--quickPlayMultiplayer mc.example.org:25566"))
      << std::get<1>(modern);
}

}  // namespace
}  // namespace tolvar
