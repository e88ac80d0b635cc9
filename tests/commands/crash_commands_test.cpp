// The crash commands through the real command table: a crashed fabric instance with a real-format log, a
// crash report and a JVM error log on disk, a loopback Modrinth catalogue and a loopback paste service.
#include <gtest/gtest.h>

#include "services/accounts/session_store.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// Used both in the name of the JVM error log and in the recorded exit, so that the analysis can
// tie that file to this crash.
constexpr std::uint32_t kPid = 31337;

struct CrashCommands : ::testing::Test {
  // Called from each test body, not from a SetUp, because the tests choose different Modrinth
  // addresses and some fill the loopback catalogue first. Nothing may use app before this has run.
  void start(const std::string& modrinth) {
    Endpoints endpoints;
    endpoints.modrinth = modrinth;
    endpoints.paste = paste.base();
    app = std::make_unique<test::TestApp>(endpoints);
    inst.id = "crashy";
    inst.name = "Crashy";
    inst.minecraft_version = "1.20.1";
    inst.loader = instance::LoaderKind::fabric;
    inst.loader_version = "0.15.0";
    inst.memory_mb = 4096;
    inst.game_dir = (app->home / "game").string();
    instance::upsert_instance(*app->state->instance_store, inst);
    const stdfs::path game(inst.game_dir);
    // The jar goes straight to disk without an installed-mod record, which makes Foo Addon an
    // untracked mod. The turn-off fix takes a different path for those than for mods with a
    // record.
    test::write_text(game / "mods/foo-addon-1.0.jar", test::fabric_jar_bytes("foo-addon", "1.0"));
    const auto report = game / "crash-reports/crash-2024-05-01_12.00.00-client.txt";
    test::write_text(report,
                     "---- Minecraft Crash Report ----\nDescription: Initializing game\n\n"
                     "java.lang.RuntimeException: boom\n\tat Game.main(Game.java:1)\n");
    // The faulting library named here is a graphics driver file, and it is the source of the
    // second issue, separate from the missing mod in the log.
    test::write_text(game / ("hs_err_pid" + std::to_string(kPid) + ".log"),
                     "# A fatal error has been detected by the Java Runtime Environment:\n"
                     "#  EXCEPTION_ACCESS_VIOLATION (0xc0000005)\n# C  [nvoglv64.dll+0xd3b6f0]\n");
    // The captured log holds what the game would have printed. The line starting with "More
    // details:" and the one after it name the missing mod, and the last line gives the path of the
    // report written above.
    auto& games = *app->state->running_games;
    for (const auto& line :
         {std::string("[12:00:01] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.0"),
          std::string("[12:00:02] [main/ERROR]: Incompatible mods found!"), std::string("More details:"),
          std::string(
              "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires version 2.0 or later of mod 'Foo' (foo), "
              "which is missing!"),
          "#@!@# Game crashed! Crash report saved to: #@!@# " + report.string()})
      games.append_captured_log(inst.id, line, "stdout");
    // Exit code 1 and the crashed flag come back in the analysis. The string in the inner list is
    // a secret of that game run, which must be cut from logs before they are shared.
    games.put_last_exit(inst.id, launch::LastExit{1, kPid, 1'700'000'000, true, {"game-token-1"}});
  }
  // Adds the instance id to the arguments, so tests pass just what differs. An empty {} arrives as
  // a null Json, which becomes an object when the key is set.
  Json value(const std::string& cmd, Json args) {
    args["instanceId"] = inst.id;
    const Json answer = app->call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }
  Json error(const std::string& cmd, Json args) {
    args["instanceId"] = inst.id;
    const Json answer = app->call(cmd, args);
    EXPECT_EQ(answer["ok"], false) << cmd << ": " << answer.dump();
    return answer["error"];
  }

  // Members are destroyed in reverse order, so app goes away before the servers it talks to. The
  // catalogue is built from the modrinth server and therefore has to come after it.
  test::FakeHttpServer modrinth;
  test::FakeCatalogue catalogue{modrinth};
  test::FakeHttpServer paste;
  std::unique_ptr<test::TestApp> app;
  instance::MinecraftInstance inst;
};

TEST_F(CrashCommands, AnalyzesAndAppliesTheFixes) {
  modrinth.serve("/v2/tag/category", "[]", "application/json");
  catalogue.project("foo", "Foo");
  catalogue.project("foo-lib", "Foo Lib");
  // Foo 2.0 requires Foo Lib, and the next entry supplies that library with no further
  // dependencies. Installing Foo must therefore fetch exactly these two jars.
  catalogue.version({"f1",
                     "foo",
                     "2024-01-01T00:00:00Z",
                     {"fabric"},
                     {"1.20.1"},
                     Json::array({test::modrinth_dependency("foo-lib", "required")}),
                     {{"foo-2.0.jar", test::fabric_jar_bytes("foo", "2.0")}}});
  catalogue.version({"l1",
                     "foo-lib",
                     "2024-01-01T00:00:00Z",
                     {"fabric"},
                     {"1.20.1"},
                     Json::array(),
                     {{"foo-lib.jar", test::fabric_jar_bytes("foo-lib", "1.0")}}});
  modrinth.serve("/v2/project/foo",
                 R"({"id":"foo","slug":"foo","project_type":"mod","title":"Foo","description":"Foo summary",)"
                 R"("downloads":1,"followers":1,"loaders":["fabric","quilt"]})",
                 "application/json");
  start(modrinth.base());
  // Stops here if the loopback catalogue cannot be reached, because without it the analysis offers
  // no install fix and the rest of the test has nothing to apply.
  ASSERT_EQ(app->call("force_network_check")["value"]["modrinth_reachable"], true);

  const Json analysis = value("analyze_crash", {});
  EXPECT_EQ(analysis["crashed"], true);
  EXPECT_EQ(analysis["exit_code"], 1);
  // One issue comes from the log and one from the JVM error log. The mod problem is expected
  // first, and the lines below index into the list, so a wrong size ends the test.
  ASSERT_EQ(analysis["issues"].size(), 2u) << analysis.dump();
  // Comparing the compact text checks the order of keys and fixes as well as their values. The
  // turn-off fix carries the real jar name, which the log never mentions: it has to be found from
  // the mod id foo-addon in the mods folder.
  EXPECT_EQ(json::dump_compact(analysis["issues"][0]),
            R"({"title":"Foo Addon needs Foo","detail":"Foo isn't installed in this instance.","fixes":[)"
            R"({"label":"Install Foo","action":{"type":"install_mod","source":"modrinth","project_id":"foo",)"
            R"("name":"Foo"}},{"label":"Turn off Foo Addon","action":{"type":"disable_mod",)"
            R"("file_name":"foo-addon-1.0.jar","name":"Foo Addon"}}]})");
  EXPECT_EQ(analysis["issues"][1]["title"], "Your graphics driver crashed");
  // Joins the report's description with its first exception line and leaves the stack trace out.
  EXPECT_EQ(analysis["summary"], "Initializing game\njava.lang.RuntimeException: boom");
  EXPECT_TRUE(
      analysis["crash_report_path"].get<std::string>().ends_with("crash-2024-05-01_12.00.00-client.txt"));
  EXPECT_EQ(analysis["has_log"], true);

  // The offered install brings the required library along.
  EXPECT_EQ(value("apply_crash_fix", {{"action", analysis["issues"][0]["fixes"][0]["action"]}}),
            "Installed Foo (plus Foo Lib).");
  const stdfs::path mods = stdfs::path(inst.game_dir) / "mods";
  EXPECT_TRUE(stdfs::exists(mods / "foo-2.0.jar"));
  EXPECT_TRUE(stdfs::exists(mods / "foo-lib.jar"));
  // Two records, for Foo and Foo Lib. Foo Addon is on disk too but stays untracked.
  EXPECT_EQ(mods::load_installed_mods(inst).size(), 2u);
  // Applying the same install again finds Foo already at its newest version and answers with an
  // error, so a repeated click does not report a second install.
  EXPECT_EQ(error("apply_crash_fix", {{"action", analysis["issues"][0]["fixes"][0]["action"]}})["message"],
            "Foo is already on its newest version for this Minecraft version.");

  // An untracked jar moves to mods/.disabled; the records stay as they were.
  EXPECT_EQ(value("apply_crash_fix", {{"action", analysis["issues"][0]["fixes"][1]["action"]}}),
            "Turned off Foo Addon (moved to mods/.disabled).");
  EXPECT_TRUE(stdfs::exists(mods / ".disabled/foo-addon-1.0.jar"));
  // The first turn-off moved the jar, so the same action no longer finds it in mods.
  EXPECT_EQ(error("apply_crash_fix", {{"action", analysis["issues"][0]["fixes"][1]["action"]}})["message"],
            "foo-addon-1.0.jar isn't in the mods folder anymore.");
  // The file name comes from the caller and may not contain a path: "../x.jar" would point outside
  // the mods folder and is refused as invalid, not reported as missing.
  EXPECT_EQ(
      error("apply_crash_fix",
            {{"action", {{"type", "disable_mod"}, {"file_name", "../x.jar"}, {"name", "x"}}}})["message"],
      "Invalid file name.");
  // A tracked mod is turned off through its record.
  EXPECT_EQ(value("apply_crash_fix",
                  {{"action", {{"type", "disable_mod"}, {"file_name", "foo-lib.jar"}, {"name", "Foo Lib"}}}}),
            "Turned off Foo Lib. You can turn it back on in the Mods tab.");
  EXPECT_TRUE(stdfs::exists(mods / ".disabled/foo-lib.jar"));

  // Memory is clamped to the range 512 to 65536 MB: 100 rises to 512 and 100000 drops to 65536.
  // The value 513 is kept as it is, so there is no rounding to a step. The message names the
  // stored amount, not the requested one.
  for (const auto& [mb, stored] :
       std::vector<std::pair<std::uint64_t, std::uint32_t>>{{100, 512}, {513, 513}, {100000, 65536}}) {
    EXPECT_EQ(value("apply_crash_fix", {{"action", {{"type", "set_memory"}, {"mb", mb}}}}),
              "Memory set to " + std::to_string(stored) + " MB.");
    EXPECT_EQ(instance::find_instance(*app->state->instance_store, inst.id).memory_mb, stored);
  }
  EXPECT_EQ(
      error("apply_crash_fix", {{"action", {{"type", "open_url"}, {"url", "https://x.invalid"}}}})["message"],
      "Open links from the launcher window.");
  // Action types are case-sensitive, so `Repair` does not match `repair`. This fails while the
  // arguments are read, which is why the error is a plain string without a message field.
  EXPECT_EQ(
      app->call("apply_crash_fix", {{"instanceId", inst.id}, {"action", {{"type", "Repair"}}}})["error"],
      "invalid args `action` for command `apply_crash_fix`: unknown variant `Repair`, expected one of "
      "`set_memory`, `install_mod`, `disable_mod`, `use_java`, `repair` or `open_url`");

  // Marks the instance as running. The memory fix must then be refused, and the stored value stays
  // at 65536 from the last round of the loop above.
  app->state->running_games->put_running_game(launch::RunningGame{inst.id, 1, 2u, nullptr});
  EXPECT_EQ(error("apply_crash_fix", {{"action", {{"type", "set_memory"}, {"mb", 1024}}}})["message"],
            "Close the game first.");
  EXPECT_EQ(instance::find_instance(*app->state->instance_store, inst.id).memory_mb, 65536u);
}

TEST_F(CrashCommands, ModrinthDownLeavesTheInstallFixOut) {
  // Nothing listens on this port, so requests to Modrinth fail at the connection.
  start("http://127.0.0.1:" + std::to_string(test::closed_port()));
  const Json analysis = value("analyze_crash", {});
  ASSERT_FALSE(analysis["issues"].empty());
  EXPECT_EQ(
      analysis["issues"][0]["detail"],
      "Foo isn't installed, and Tolvar couldn't reach Modrinth to find it. Check your connection, then open "
      "this again.");
  EXPECT_EQ(analysis["issues"][0]["fixes"].size(), 1u);  // only the turn-off fix
}

TEST_F(CrashCommands, ATurnedOffModTheLogMissesIsTurnedBackOnEvenOffline) {
  start("http://127.0.0.1:" + std::to_string(test::closed_port()));
  const stdfs::path game(inst.game_dir);
  // A turned-off mod is described in two places that have to agree: the jar sits in mods/.disabled
  // and its record has enabled set to false.
  test::write_text(game / "mods/.disabled/foo-2.0.jar", test::fabric_jar_bytes("foo", "2.0"));
  mods::InstalledMod foo;
  // Differs from the project id on purpose in value, so an action built from the record id instead
  // of "foo" would fail the comparison below.
  foo.id = "record-foo";
  foo.project_id = "foo";
  foo.name = "Foo";
  foo.file_name = "foo-2.0.jar";
  foo.enabled = false;
  mods::save_installed_mods(inst, {foo});

  const Json analysis = value("analyze_crash", {});
  ASSERT_FALSE(analysis["issues"].empty());
  // The action is the same install_mod as for a missing mod; just the label and detail differ.
  // Applying it sees the turned-off record and turns that on instead of downloading, which is why
  // it works with Modrinth unreachable.
  EXPECT_EQ(json::dump_compact(analysis["issues"][0]),
            R"({"title":"Foo Addon needs Foo","detail":"Foo is turned off in this instance.","fixes":[)"
            R"({"label":"Turn on Foo","action":{"type":"install_mod","source":"modrinth","project_id":"foo",)"
            R"("name":"Foo"}},{"label":"Turn off Foo Addon","action":{"type":"disable_mod",)"
            R"("file_name":"foo-addon-1.0.jar","name":"Foo Addon"}}]})");
  EXPECT_EQ(value("apply_crash_fix", {{"action", analysis["issues"][0]["fixes"][0]["action"]}}),
            "Turned on Foo.");
  EXPECT_TRUE(stdfs::exists(game / "mods/foo-2.0.jar"));
  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/foo-2.0.jar"));
  const auto records = mods::load_installed_mods(inst);
  // Turning the mod on changes the existing record and moves its jar back; it must not add a
  // second record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].enabled);
}

// The repair answers what it could not mend: a version the loopback Mojang does not list stays undownloaded.
TEST(CrashRepairFix, SaysWhatTheRepairLeftAndRepairsWhatItCan) {
  test::FakeMojang mojang;
  mojang.add_fixture_version("1.20.1");
  mojang.publish_manifest();
  test::TestApp app(mojang.endpoints());
  // Each call creates an instance with its own id and game folder, so the failed repair of 0.0.1
  // leaves nothing in the folder that 1.20.1 is repaired in.
  const auto repair = [&](const std::string& version) {
    instance::MinecraftInstance inst;
    inst.id = "repair-" + version;
    inst.name = "Repair";
    inst.minecraft_version = version;
    inst.game_dir = (app.home / inst.id).string();
    instance::upsert_instance(*app.state->instance_store, inst);
    return app.call("apply_crash_fix", {{"instanceId", inst.id}, {"action", {{"type", "repair"}}}});
  };
  const Json left = repair("0.0.1");
  ASSERT_EQ(left["ok"], false) << left.dump();
  // The message has one sentence for each remaining problem, and the technical text lists their
  // codes in the same order.
  EXPECT_EQ(left["error"]["message"],
            "Some game files couldn't be repaired. This instance hasn't been downloaded yet. The Minecraft "
            "client hasn't been downloaded yet.");
  EXPECT_EQ(left["error"]["technical"], "repair left: missing_version_metadata, missing_client");
  const Json repaired = repair("1.20.1");
  EXPECT_EQ(repaired["value"], "Game files repaired.") << repaired.dump();
}

TEST_F(CrashCommands, SharesRedactedLogs) {
  start(modrinth.base());
  std::vector<std::string> bodies;
  // The handler below captures reply and status by reference, so later steps change what the paste
  // service answers without registering it again.
  Json reply = {{"success", true}, {"url", "https://paste.example/abc"}};
  int status = 200;
  paste.on("POST", "/1/log", [&](const httplib::Request& req, httplib::Response& res) {
    bodies.push_back(req.body);
    res.status = status;
    // A string reply is sent as it stands. This allows JSON that a Json object cannot hold, such
    // as the repeated key used near the end.
    res.set_content(reply.is_string() ? reply.get<std::string>() : json::dump_compact(reply),
                    "application/json");
  });
  // The two tokens are seven and eight characters long, one on each side of the length from which
  // account tokens are removed.
  app->state->session_store->update([](accounts::AccountsFile& file) {
    accounts::AuthSession session;
    session.session_type = accounts::SessionType::microsoft;
    session.profile = {"id", "Steve"};
    session.access_token = "seven77";
    session.refresh_token = "eight888";
    file.accounts.push_back(session);
    return true;
  });
  const stdfs::path home = app->home.path();
  // With USERPROFILE unset, the home folder is taken from HOME, which points into the sandbox.
  // Paths under it should be shortened to "~".
  test::ScopedEnv profile("USERPROFILE", std::nullopt);
  test::ScopedEnv home_env("HOME", home.string());
  app->state->running_games->append_captured_log(
      inst.id, "tokens seven77 eight888 game-token-1 in " + (home / "x").string(), "stdout");

  const Json shared = value("share_instance_log", {});
  EXPECT_EQ(shared, (Json{{"log_url", "https://paste.example/abc"},
                          {"crash_report_url", "https://paste.example/abc"}}));
  // The log is posted first and the crash report second, which is why the bodies are read by
  // index.
  ASSERT_EQ(bodies.size(), 2u);
  const Json log = json::parse_strict(bodies[0]);
  EXPECT_EQ(
      json::dump_compact(log["metadata"]),
      R"([{"key":"launcher","label":"Launcher","value":"Tolvar Launcher 0.2.2"},)"
      R"({"key":"minecraft","label":"Minecraft","value":"1.20.1"},)"
      R"({"key":"loader","label":"Loader","value":"fabric 0.15.0"},{"key":"memory","label":"Memory","value":"4096 MB"}])");
  // Parsing would hide the order of the outer keys, so the raw text is checked: content opens the
  // body and source closes it.
  EXPECT_TRUE(bodies[0].starts_with(R"({"content":")"));
  EXPECT_TRUE(bodies[0].ends_with(R"(],"source":"Tolvar Launcher"})"));
  const std::string text = log["content"];
  // The seven-character token stays, while the eight-character one and the game's own secret are
  // replaced. The home folder turns into "~" in the same line.
  EXPECT_TRUE(text.ends_with("tokens seven77 [token removed] [token removed] in ~/x")) << text;
  EXPECT_EQ(text.find(home.string()), std::string::npos);
  EXPECT_TRUE(
      json::parse_strict(bodies[1])["content"].get<std::string>().starts_with("---- Minecraft Crash Report"));

  // From logs/latest.log: 20,001 CRLF lines lose the first, and the line ends become "\n".
  app->state->running_games->reset_captured_log(inst.id);
  // With the captured lines cleared, the log has to come from the file; with the reports gone
  // there is no second post, and crash_report_url is null.
  stdfs::remove_all(stdfs::path(inst.game_dir) / "crash-reports");
  std::string lines;
  for (int i = 1; i <= 20001; ++i) lines += "line " + std::to_string(i) + "\r\n";
  test::write_text(stdfs::path(inst.game_dir) / "logs/latest.log", lines);
  // Dropping the earlier bodies makes index 0 the log of this share.
  bodies.clear();
  EXPECT_EQ(value("share_instance_log", {}),
            (Json{{"log_url", "https://paste.example/abc"}, {"crash_report_url", nullptr}}));
  const std::string limited = json::parse_strict(bodies.at(0))["content"];
  EXPECT_TRUE(limited.starts_with("line 2\nline 3\n"));
  // The kept text is 20,000 lines, from 2 to 20001, and the final line end is dropped as well.
  EXPECT_TRUE(limited.ends_with("\nline 20001"));

  status = 500;
  reply = {{"success", false}, {"error", "Too big"}};
  EXPECT_EQ(error("share_instance_log", {})["technical"], "HTTP 500 Internal Server Error: Too big");
  status = 200;
  // Status 200 is not enough: without a success field the answer counts as a failure, even though
  // it carries a url.
  reply = {{"url", "https://paste.example/abc"}};
  EXPECT_EQ(error("share_instance_log", {})["technical"], "HTTP 200 OK: missing field `success`");
  reply = R"({"success":true,"success":true,"url":"https://paste.example/abc"})";
  EXPECT_TRUE(error("share_instance_log", {})["technical"].get<std::string>().starts_with(
      "HTTP 200 OK: duplicate field `success`"));

  // Now neither captured lines nor a file are left. The command has to fail before it posts
  // anything.
  stdfs::remove(stdfs::path(inst.game_dir) / "logs/latest.log");
  bodies.clear();
  EXPECT_EQ(error("share_instance_log", {})["message"],
            "There's no log to share yet. Launch the game first.");
  EXPECT_TRUE(bodies.empty());
}

}  // namespace
}  // namespace tolvar
