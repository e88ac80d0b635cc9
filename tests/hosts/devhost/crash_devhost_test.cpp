// A Fabric game that crashes, through the real tolvar-devhost: the stand-in game prints Fabric's missing-mod
// report, writes a crash report and a JVM error log and exits 1; loopback fakes of Mojang, Fabric, Modrinth
// (API and file host) and the paste service answer the launcher. Covers analyze_crash, the install fix and
// sharing the log.
#include <gtest/gtest.h>

#include <thread>

#include "services/mods/installed_content.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_modrinth_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Stored as the account's access token, and later searched for in the shared log text. The string
// appears nowhere else in the test's data, so a hit in an upload means the launcher let it
// through.
constexpr const char* kLaunchToken = "launch-token-5f3a9c";
// Ties the stored account together: it is the profile's id, the active profile, and the argument
// that later removes the account. All three have to agree.
constexpr const char* kProfileId = "069a79f444e94726a5befca90e38aaf5";

// The vanilla game the Fabric profile inherits from: the stand-in client and its library.
Json version_file() {
  // The game arguments matter beyond the launch. The shared log is later searched for
  // --accessToken with its value gone and for --gameDir with the home folder shortened, so both
  // flags have to stay in this list. The library's path is also the path under /libraries/ at
  // which the test publishes the jar.
  return Json::parse(R"({
    "id": "1.20.1", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "test-index", "sha1": "", "size": 0, "url": "x"}, "assets": "test-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {
      "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"],
      "game": ["--username", "${auth_player_name}", "--gameDir", "${game_directory}",
               "--accessToken", "${auth_access_token}"]
    },
    "libraries": [
      {"name": "org.tolvar:greeting:1.0",
       "downloads": {"artifact": {"path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}
    ]
  })");
}

// Fabric Loader's report of an unmet dependency, as it logs it.
constexpr const char* kFabricReport =
    "[12:00:01] [main/INFO] (FabricLoader/GameProvider): Loading Minecraft 1.20.1 with Fabric Loader "
    "0.15.11\n"
    "[12:00:02] [main/ERROR] (FabricLoader): Incompatible mods found!\n"
    "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the game or each "
    "other!\n"
    "More details:\n"
    "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires version 2.0 or later of mod 'Foo' (foo), which is "
    "missing!\n";

// One crash is followed from launch to repair, and the steps depend on each other: the analysis
// needs the finished run, both shares need its captured output, and the fix applied at the end is
// the action the analysis returned.
TEST(CrashThroughDevhost, AnalyzesFixesAndSharesACrashedFabricGame) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang mojang;
  mojang.set_content("/client/1.20.1.jar", fs::read_file(game->client_jar));
  mojang.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  mojang.add_version(version_file());
  mojang.publish_manifest();
  test::FakeHttpServer fabric;
  // The loader and game versions in this path have to match those given to create_instance. The
  // profile adds no libraries and inherits from 1.20.1, which leads the launcher to version_file()
  // for everything else.
  fabric.serve(
      "/v2/versions/loader/1.20.1/0.15.11/profile/json",
      R"({"id":"fabric-loader-0.15.11-1.20.1","inheritsFrom":"1.20.1","mainClass":"Game","libraries":[]})",
      "application/json");
  // The bytes are kept in variables because the installed files are compared with them at the end.
  const std::string foo_jar = test::fabric_jar_bytes("foo", "2.0");
  const std::string lib_jar = test::fabric_jar_bytes("foo-lib", "1.0");
  test::FakeModrinthCatalog modrinth;
  modrinth.add_project("P-foo", "foo", "Foo", "", {"fabric", "quilt"});
  // Foo's only version requires P-lib, so installing Foo has to bring a second project along.
  // Loader and game version match the instance created below; a mismatch would leave the fix
  // nothing suitable to install.
  modrinth.add_version({"V-foo",
                        "P-foo",
                        "2.0",
                        {"fabric"},
                        {"1.20.1"},
                        "foo-2.0.jar",
                        foo_jar,
                        "2024-01-01T00:00:00Z",
                        {{"P-lib", "required"}}});
  modrinth.add_project("P-lib", "foo-lib", "Foo Lib", "", {"fabric"});
  modrinth.add_version({"V-lib",
                        "P-lib",
                        "1.0",
                        {"fabric"},
                        {"1.20.1"},
                        "foo-lib-1.0.jar",
                        lib_jar,
                        "2024-01-01T00:00:00Z",
                        {}});
  test::FakeHttpServer paste;
  // Filled by the paste handler on the server's own thread and read by the test, so both sides
  // take uploads_mutex.
  std::vector<std::string> uploads;
  std::mutex uploads_mutex;
  paste.on("POST", "/1/log", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(uploads_mutex);
    // The body is stored before the reply is built, so the number in the URL is its position
    // counted from one: the first upload is answered with a URL ending in /1, the second with /2.
    // The expected share links rely on this and on the log being sent before the crash report.
    uploads.push_back(req.body);
    res.set_content(
        R"({"success":true,"url":"https://paste.example/)" + std::to_string(uploads.size()) + "\"}",
        "application/json");
  });

  // A Microsoft account, so the game gets a real token that must never leave the machine.
  test::TempDir home;
  // The expiry lies far in the future, so the access token is still valid at launch. The refresh
  // token is a second secret, which the game prints through say.txt.
  test::write_text(home / ".local/share/com.tolvarlauncher.app/auth.json",
                   json::dump_pretty(Json{{"accounts",
                                           {{{"session_type", "microsoft"},
                                             {"profile", {{"id", kProfileId}, {"name", "Notch"}}},
                                             {"access_token", kLaunchToken},
                                             {"refresh_token", "refresh-token-77e1"},
                                             {"expires_at", 4102444800LL}}}},
                                          {"active_profile_id", kProfileId}}));
  const Endpoints e = mojang.endpoints();
  // Declared after the servers, the home folder and the upload list, so it is destroyed before
  // them. The paste handler refers to uploads and its mutex by reference, and the devhost must not
  // outlive them.
  test::DevhostProcess host(home.path(), Json{{"mojang_meta", e.mojang_meta},
                                              {"mojang_resources", e.mojang_resources},
                                              {"fabric_meta", fabric.base()},
                                              {"modrinth", modrinth.origin()},
                                              {"modrinth_cdn", modrinth.file_host()},
                                              {"paste", paste.base()}});
  ASSERT_TRUE(host.ready());
  // Recording starts before the launch, because the wait below looks for the exit event in the
  // recorded stream.
  host.record_events();
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  host.value("ensure_default_java");

  Json created = host.value("create_instance", {{"request",
                                                 {{"name", "Crashy"},
                                                  {"minecraft_version", "1.20.1"},
                                                  {"loader", "fabric"},
                                                  {"loader_version", "0.15.11"}}}});
  const std::string id = created["id"];
  // The property reaches the game through the JVM arguments and selects its crashing mode. The
  // memory size comes back in the paste metadata as "1024 MB". Both are set on the record that
  // create_instance returned, so the update keeps its other fields.
  created["java_args"] = "-Dtolvar.mode=crash";
  created["memory_mb"] = 1024;
  host.value("update_instance", {{"instance", created}});
  const stdfs::path game_dir = created["game_dir"].get<std::string>();
  // The report names the mod only by its id, foo-addon. This jar declares that id, which lets the
  // analysis offer to turn off a particular file. No jar for foo is present, which agrees with the
  // report.
  test::write_text(game_dir / "mods/foo-addon-1.0.jar", test::fabric_jar_bytes("foo-addon", "1.0"));
  // A mod that logs a token of the account and a neighbour of the user's folder.
  test::write_text(game_dir / "say.txt", std::string(kFabricReport) + "token refresh-token-77e1 at " +
                                             home.path().string() + "2/other and " + home.path().string() +
                                             "/mine\n");
  // The analysis summary is the Description text and the exception line, joined by a newline. The
  // Time line agrees with the timestamp in the report's expected file name.
  test::write_text(
      game_dir / "crash.txt",
      "---- Minecraft Crash Report ----\n// Who set us up the TNT?\n\nTime: 2024-05-01 12:00:00\n"
      "Description: Initializing game\n\njava.lang.RuntimeException: Could not execute entrypoint\n"
      "\tat net.fabricmc.loader.impl.FabricLoaderImpl.invokeEntrypoints(FabricLoaderImpl.java:388)\n");
  // The problematic frame in a graphics driver library is what yields the second issue. The pid
  // inside this text is fixed and is not that of the launched game.
  test::write_text(
      game_dir / "hs_err.txt",
      "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
      "#  EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x00007ffb2c2d3e4f, pid=4242, tid=4243\n#\n"
      "# Problematic frame:\n# C  [nvoglv64.dll+0xd3b6f0]\n");

  ASSERT_EQ(host.invoke("launch_instance", {{"instanceId", id}})["ok"], true);
  // The launch call answers while the game may still be running, so the test polls every 50 ms for
  // the exit event before analysing. After 60 seconds the assertion ends the test and prints the
  // events received so far.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       host.event_stream_text().find("event: launch://exit") == std::string::npos;
       std::this_thread::sleep_for(50ms))
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << host.event_stream_text();

  const Json analysis = host.value("analyze_crash", {{"instanceId", id}});
  EXPECT_EQ(analysis["crashed"], true);
  EXPECT_EQ(analysis["exit_code"], 1);
  ASSERT_EQ(analysis["issues"].size(), 2u) << analysis.dump();
  // Comparing the compact text pins the order of keys and fixes as well as the values. The project
  // id P-foo is not in the game's output; it comes from the catalogue. The install fix has to stay
  // first, since fixes[0] is applied below.
  EXPECT_EQ(
      json::dump_compact(analysis["issues"][0]),
      R"({"title":"Foo Addon needs Foo","detail":"Foo isn't installed in this instance.","fixes":[)"
      R"({"label":"Install Foo","action":{"type":"install_mod","source":"modrinth","project_id":"P-foo",)"
      R"("name":"Foo"}},{"label":"Turn off Foo Addon","action":{"type":"disable_mod",)"
      R"("file_name":"foo-addon-1.0.jar","name":"Foo Addon"}}]})");
  // Found only through the JVM error log named after the game's own pid.
  EXPECT_EQ(analysis["issues"][1]["title"], "Your graphics driver crashed");
  EXPECT_EQ(analysis["summary"],
            "Initializing game\njava.lang.RuntimeException: Could not execute entrypoint");
  const stdfs::path report = analysis["crash_report_path"].get<std::string>();
  // Compares the files themselves rather than the path text, so a different spelling of the same
  // path passes. Both paths have to exist.
  EXPECT_TRUE(stdfs::equivalent(report, game_dir / "crash-reports/crash-2024-05-01_12.00.00-client.txt"));
  EXPECT_EQ(analysis["has_log"], true);

  // The captured output goes up without the launch token or the user's folder; the crash report follows.
  EXPECT_EQ(host.value("share_instance_log", {{"instanceId", id}}),
            (Json{{"log_url", "https://paste.example/1"}, {"crash_report_url", "https://paste.example/2"}}));
  {
    // The lock is held only within this block. Were it still held during the next
    // share_instance_log, the paste handler would wait for it and the call could not finish.
    std::lock_guard lock(uploads_mutex);
    ASSERT_EQ(uploads.size(), 2u);
    const Json log = json::parse_strict(uploads[0]);
    const std::string text = log["content"];
    EXPECT_NE(text.find("\t - Mod 'Foo Addon' (foo-addon) 1.0 requires version 2.0"), std::string::npos)
        << text;
    // The flag stays in the text while its value is removed; the loop below checks that the token
    // itself is gone.
    EXPECT_NE(text.find("--accessToken "), std::string::npos) << text;
    EXPECT_NE(text.find("--gameDir ~/"), std::string::npos) << text;
    // The home folder is shortened only where it is a whole path component. With a home of /tmp/h,
    // /tmp/h/mine becomes ~/mine but /tmp/h2/other stays as it is; replacing the bare prefix would
    // give ~2/other.
    EXPECT_NE(text.find("token [token removed] at " + home.path().string() + "2/other and ~/mine"),
              std::string::npos)
        << text;
    // The home path is searched with a trailing slash because the neighbouring folder, which
    // rightly stays in the text, begins with the same characters.
    for (const std::string& secret :
         {std::string(kLaunchToken), std::string("refresh-token-77e1"), home.path().string() + "/"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    // Metadata is checked by position: entry 2 holds the loader with its version, entry 3 the
    // memory set on the instance.
    EXPECT_EQ(log["metadata"][2]["value"], "fabric 0.15.11");
    EXPECT_EQ(log["metadata"][3]["value"], "1024 MB");
    EXPECT_TRUE(json::parse_strict(uploads[1])["content"].get<std::string>().starts_with(
        "---- Minecraft Crash Report ----"));
  }
  // The account's tokens stay scrubbed once the account is removed.
  host.value("remove_account", {{"profileId", kProfileId}});
  // Shares the same run again. The captured output still holds the tokens, but the account they
  // belonged to is no longer stored, so the scrubbing cannot depend on the current account list.
  host.value("share_instance_log", {{"instanceId", id}});
  {
    std::lock_guard lock(uploads_mutex);
    // Each share adds a log and then a crash report, so the second log is at index 2.
    ASSERT_EQ(uploads.size(), 4u);
    const std::string text = json::parse_strict(uploads[2])["content"];
    EXPECT_NE(text.find("token [token removed] at "), std::string::npos) << text;
    EXPECT_EQ(text.find("refresh-token-77e1"), std::string::npos) << text;
    EXPECT_EQ(text.find(kLaunchToken), std::string::npos) << text;
  }

  // The offered install fetches Foo and its required library and records both.
  EXPECT_EQ(host.value("apply_crash_fix",
                       {{"instanceId", id}, {"action", analysis["issues"][0]["fixes"][0]["action"]}}),
            "Installed Foo (plus Foo Lib).");
  // Foo comes from the action itself and Foo Lib from its required dependency; both have to match
  // the served bytes exactly.
  EXPECT_EQ(test::read_text(game_dir / "mods/foo-2.0.jar"), foo_jar);
  EXPECT_EQ(test::read_text(game_dir / "mods/foo-lib-1.0.jar"), lib_jar);
  // Installing the missing mod leaves the mod that needed it in place and enabled.
  EXPECT_TRUE(stdfs::exists(game_dir / "mods/foo-addon-1.0.jar"));
  // The records are read from disk in the test's own process, without asking the devhost. Only
  // game_dir is filled in, which is enough to find them.
  instance::MinecraftInstance inst;
  inst.game_dir = game_dir.string();
  std::vector<std::string> records;
  for (const auto& mod : mods::load_installed_mods(inst))
    records.push_back(mod.project_id + "@" + mod.version_id + " " + mod.file_name);
  // Sorted so that the comparison does not depend on the order in which the records were written.
  // Foo Addon is absent from the expected list because its jar was put in the folder by hand.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"P-foo@V-foo foo-2.0.jar", "P-lib@V-lib foo-lib-1.0.jar"}));
}

}  // namespace
}  // namespace tolvar
