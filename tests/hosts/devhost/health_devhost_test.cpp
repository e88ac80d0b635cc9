// check_instance_health and fix_instance_health through the real tolvar-devhost, against loopback Mojang,
// Fabric and Modrinth fakes: a Fabric instance whose game files were never fetched, with a recorded mod whose
// file is gone, an outdated mod, a mod needing an absent library and conflicting with an installed one, and
// a shader pack without a shader loader.
#include <gtest/gtest.h>

#include <thread>

#include "services/minecraft/install.hpp"
#include "services/mods/installed_content.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_modrinth_catalog.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Builds a record for Fabric and 1.20.1 without installing anything. The id comes from the project
// ("record-P-old" for P-old), so a list built with it should name a project just once.
mods::InstalledMod recorded(const std::string& project, const std::string& version, const std::string& name,
                            const std::string& file, content::ProjectType type = content::ProjectType::mod) {
  mods::InstalledMod mod;
  mod.id = "record-" + project;
  mod.project_id = project;
  mod.version_id = version;
  mod.name = name;
  mod.file_name = file;
  mod.project_type = type;
  mod.loader = "fabric";
  mod.minecraft_version = "1.20.1";
  return mod;
}

// Reduces a report to strings such as "java/skipped", in the report's own order, so that one
// vector comparison checks which rows exist, their status and their sequence.
std::vector<std::string> rows(const Json& report) {
  std::vector<std::string> out;
  for (const auto& item : report["items"])
    out.push_back(item["id"].get<std::string>() + "/" + item["status"].get<std::string>());
  return out;
}

// Returns a reference into the report, so the report must outlive its use; with a temporary report
// that means the same full expression. A missing row fails the test, and the static null gives the
// reference something valid to point to.
const Json& row(const Json& report, const std::string& id) {
  for (const auto& item : report["items"])
    if (item["id"] == id) return item;
  static const Json none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

// Works out the score from the report's own rows, because some of them vary by machine. A warning
// costs 5 and an error 20, while other statuses are free: two errors and three warnings give 100 -
// 40 - 15 = 45. The sum is signed so that a very bad report stops at 0 and does not wrap around.
std::uint32_t expected_score(const Json& report) {
  int score = 100;
  for (const auto& item : report["items"]) {
    if (item["status"] == "warning") score -= 5;
    if (item["status"] == "error") score -= 20;
  }
  return static_cast<std::uint32_t>(std::max(score, 0));
}

// Compares two reports on the same instance, one from the check and one from the fix, then looks
// at the files and records on disk to confirm that the second report is true.
TEST(HealthThroughDevhost, CheckThenFixRepairsUpdatesAndInstallsWhatIsMissing) {
  test::FakeMojang mojang;
  mojang.add_fixture_version("1.20.1");
  mojang.publish_manifest();
  test::FakeHttpServer fabric;
  // The profile inherits from 1.20.1 and lists no libraries of its own, so this one answer is all
  // the Fabric fake has to provide.
  fabric.serve(
      "/v2/versions/loader/1.20.1/0.15.11/profile/json",
      R"({"id":"fabric-loader-0.15.11-1.20.1","inheritsFrom":"1.20.1","mainClass":"K","libraries":[]})",
      "application/json");
  test::FakeModrinthCatalog modrinth;
  // The missing file could be downloaded from here. The fix still drops the record instead of
  // fetching the jar, as the project list at the end shows.
  modrinth.add_project("P-ghost", "ghost", "Ghost");
  modrinth.add_version({"V-ghost", "P-ghost", "1.0", {"fabric"}, {"1.20.1"}, "ghost.jar", "ghost"});
  modrinth.add_project("P-old", "old", "Old Mod");
  modrinth.add_version(
      {"V-old1", "P-old", "1.0", {"fabric"}, {"1.20.1"}, "old-1.jar", "old one", "2024-01-01T00:00:00Z"});
  // Five months newer than V-old1 and for the same loader and game version, which is what makes
  // the installed V-old1 outdated.
  modrinth.add_version(
      {"V-old2", "P-old", "2.0", {"fabric"}, {"1.20.1"}, "old-2.jar", "old two", "2024-06-01T00:00:00Z"});
  modrinth.add_project("P-needy", "needy", "Needy");
  // The conflict names the project P-old, not one of its versions, so updating Old Mod from 1.0 to
  // 2.0 does not settle it.
  modrinth.add_version({"V-needy",
                        "P-needy",
                        "1.0",
                        {"fabric"},
                        {"1.20.1"},
                        "needy.jar",
                        "needy",
                        "2024-01-01T00:00:00Z",
                        {{"P-lib", "required"}, {"P-old", "incompatible"}}});
  modrinth.add_project("P-lib", "lib", "Lib API");
  modrinth.add_version({"V-lib", "P-lib", "1.0", {"fabric"}, {"1.20.1"}, "lib.jar", "lib"});
  modrinth.add_project("P-shady", "shady", "Shady Shaders");
  // Listed for iris, while the instance has just Fabric. That is the gap the shader_loader row
  // reports.
  modrinth.add_version({"V-shady", "P-shady", "1.0", {"iris"}, {"1.20.1"}, "shady.zip", "shady"});

  test::TempDir home;
  const Endpoints e = mojang.endpoints();
  // Lookups and file downloads have separate endpoints here: modrinth answers the queries and
  // modrinth_cdn is the host the files come from.
  test::DevhostProcess host(home.path(), Json{{"mojang_meta", e.mojang_meta},
                                              {"mojang_resources", e.mojang_resources},
                                              {"fabric_meta", fabric.base()},
                                              {"modrinth", modrinth.origin()},
                                              {"modrinth_cdn", modrinth.file_host()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json created = host.value("create_instance", {{"request",
                                                       {{"name", "Sick"},
                                                        {"minecraft_version", "1.20.1"},
                                                        {"loader", "fabric"},
                                                        {"loader_version", "0.15.11"}}}});
  const std::string id = created["id"];
  instance::MinecraftInstance inst;
  inst.game_dir = created["game_dir"].get<std::string>();
  const stdfs::path game = inst.game_dir;
  // These files have the same contents as the catalogue's. ghost.jar is left out on purpose
  // although it is recorded below.
  test::write_text(game / "mods/old-1.jar", "old one");
  test::write_text(game / "mods/needy.jar", "needy");
  test::write_text(game / "shaderpacks/shady.zip", "shady");
  auto needy = recorded("P-needy", "V-needy", "Needy", "needy.jar");
  // Repeats by hand the two relations that V-needy has in the catalogue, because this mod was not
  // installed through the host, which would have recorded them.
  needy.dependencies = {
      {"P-lib", std::nullopt, content::DependencyType::required, "Lib API", std::nullopt},
      {"P-old", std::nullopt, content::DependencyType::incompatible, "Old Mod", std::nullopt}};
  mods::save_installed_mods(
      inst, {recorded("P-ghost", "V-ghost", "Ghost", "ghost.jar"),
             recorded("P-old", "V-old1", "Old Mod", "old-1.jar"), needy,
             recorded("P-shady", "V-shady", "Shady Shaders", "shady.zip", content::ProjectType::shader)});

  const Json first = host.value("check_instance_health", {{"instanceId", id}});
  std::vector<std::string>
      machine;  // ram, disk (when the folder's disk is listed) and gpu depend on the machine
  // rfind with position 0 can match only at the very start, so this tests for a prefix without
  // searching the rest of the string.
  for (const auto& r : rows(first))
    if (r.rfind("ram/", 0) == 0 || r.rfind("disk/", 0) == 0 || r.rfind("gpu/", 0) == 0) machine.push_back(r);
  // The machine rows are copied from the report itself. Their status is therefore not judged, but
  // their place is: they must come after java and before outdated_mods.
  std::vector<std::string> expected = {"installation/error", "java/skipped"};
  expected.insert(expected.end(), machine.begin(), machine.end());
  for (const char* r :
       {"outdated_mods/warning", "dependencies/warning", "incompatible_mods/error", "shader_loader/warning"})
    expected.push_back(r);
  EXPECT_EQ(rows(first), expected) << first.dump();
  EXPECT_EQ(row(first, "installation")["detail"],
            "This instance hasn't been downloaded yet. The Minecraft client hasn't been downloaded yet.");
  // The row offers no fix of its own, yet fix_instance_health does repair the installation below.
  EXPECT_EQ(row(first, "installation")["fix"], nullptr);
  // The count is 1 because Old Mod alone has a newer version in the catalogue; the other recorded
  // projects have just one version.
  EXPECT_EQ(row(first, "outdated_mods")["detail"], "1 mod outdated.");
  EXPECT_EQ(row(first, "dependencies")["detail"], "Missing: Lib API.");
  EXPECT_EQ(row(first, "incompatible_mods")["detail"], "Conflicting: Needy and Old Mod.");
  EXPECT_EQ(row(first, "shader_loader")["detail"],
            "Shader packs are installed but no shader loader (Iris/Oculus/OptiFine) was found.");
  EXPECT_EQ(first["score"], expected_score(first));
  // The count runs from the fake's start, so creating the instance and the network check made no
  // Mojang request either.
  EXPECT_EQ(mojang.server().total_requests(), 0u);  // checking downloads nothing

  // Read just before the fix, so the comparison at the end covers what the fix did and nothing
  // earlier.
  const Json before = host.value("get_instance", {{"id", id}});
  const Json second = host.value("fix_instance_health", {{"instanceId", id}});
  EXPECT_EQ(row(second, "installation")["status"], "ok") << second.dump();
  EXPECT_EQ(row(second, "java")["status"], "ok");
  EXPECT_EQ(row(second, "outdated_mods")["detail"], "Everything is up to date.");
  EXPECT_EQ(row(second, "dependencies")["detail"], "All dependencies satisfied.");
  EXPECT_EQ(row(second, "incompatible_mods")["status"], "error");  // not fixable: still there
  // Recomputed from the new rows: the repaired ones stop costing points, while the conflict still
  // takes off its 20.
  EXPECT_EQ(second["score"], expected_score(second));

  const stdfs::path data = host.data_dir();
  EXPECT_TRUE(stdfs::is_regular_file(minecraft::client_jar_path(data, "1.20.1")));
  EXPECT_TRUE(stdfs::is_directory(data / "meta/assets/objects"));
  // An update replaces the file: the old jar must be gone, or the game would find two versions of
  // the same mod.
  EXPECT_FALSE(stdfs::exists(game / "mods/old-1.jar"));
  EXPECT_EQ(test::read_text(game / "mods/old-2.jar"), "old two");
  EXPECT_EQ(test::read_text(game / "mods/lib.jar"), "lib");
  // Joins project and version into one string and sorts, since the order of the records does not
  // matter here. The expected list lacks P-ghost, has P-lib added and P-old moved to V-old2, and
  // keeps the conflicting and the shader entries as they were.
  std::vector<std::string> projects;
  for (const auto& mod : mods::load_installed_mods(inst))
    projects.push_back(mod.project_id + "@" + mod.version_id);
  std::sort(projects.begin(), projects.end());
  EXPECT_EQ(projects,
            (std::vector<std::string>{"P-lib@V-lib", "P-needy@V-needy", "P-old@V-old2", "P-shady@V-shady"}));
  // Nothing about the instance changed but what the fix may write (its Java path; none was needed here).
  EXPECT_EQ(host.value("get_instance", {{"id", id}}), before);

  // An unknown id is an error here, unlike the snapshot list, which answers an unknown instance
  // with an empty array.
  EXPECT_EQ(host.error("fix_instance_health", {{"instanceId", "nope"}})["message"],
            "This instance could not be found.");
}

// The player's path: Zoomify pulls in Fabric API and YetAnotherConfigLib, then Fabric API is turned off.
TEST(HealthThroughDevhost, ATurnedOffRequirementIsNamedAndBothFixesTurnItBackOn) {
  // Fabric API is required twice, by Zoomify and by YetAnotherConfigLib. That double need is why
  // the checks below care whether it is named once or twice.
  test::FakeModrinthCatalog modrinth;
  modrinth.add_project("w7ThoJFB", "zoomify", "Zoomify");
  modrinth.add_version({"V-zoom",
                        "w7ThoJFB",
                        "2.14",
                        {"fabric"},
                        {"1.20.1"},
                        "zoomify.jar",
                        "zoomify",
                        "2024-01-01T00:00:00Z",
                        {{"P7dR8mSH", "required"}, {"1eAoo2KR", "required"}}});
  modrinth.add_project("1eAoo2KR", "yacl", "YetAnotherConfigLib");
  modrinth.add_version({"V-yacl",
                        "1eAoo2KR",
                        "3.5",
                        {"fabric"},
                        {"1.20.1"},
                        "yacl.jar",
                        "yacl",
                        "2024-01-01T00:00:00Z",
                        {{"P7dR8mSH", "required"}}});
  modrinth.add_project("P7dR8mSH", "fabric-api", "Fabric API");
  modrinth.add_version({"V-api",
                        "P7dR8mSH",
                        "0.92",
                        {"fabric"},
                        {"1.20.1"},
                        "fabric-api.jar",
                        "fabric api",
                        "2024-01-01T00:00:00Z",
                        {}});

  test::TempDir home;
  test::DevhostProcess host(home.path(),
                            Json{{"modrinth", modrinth.origin()}, {"modrinth_cdn", modrinth.file_host()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json created = host.value("create_instance", {{"request",
                                                       {{"name", "Zoom"},
                                                        {"minecraft_version", "1.20.1"},
                                                        {"loader", "fabric"},
                                                        {"loader_version", "0.15.11"}}}});
  const std::string id = created["id"];
  instance::MinecraftInstance inst;
  inst.game_dir = created["game_dir"].get<std::string>();
  const stdfs::path game = inst.game_dir;
  // The null version_id leaves the choice of version to the host, and the required projects are to
  // be installed along with the mod.
  const Json installed = host.value("install_mod", {{"request",
                                                     {{"instance_id", id},
                                                      {"project_id", "w7ThoJFB"},
                                                      {"version_id", nullptr},
                                                      {"source", "modrinth"},
                                                      {"project_type", "mod"},
                                                      {"world", nullptr}}}});
  // Three requirements lead to two installs, because Fabric API, though needed by both mods, is
  // installed once.
  ASSERT_EQ(installed["installed_dependencies"].size(), 2u) << installed.dump();
  // Reads the records from disk again at each call, so it sees what the host has just written, and
  // returns a copy. A missing record fails the test and gives an empty one back.
  auto fabric_api = [&] {
    for (const auto& mod : mods::load_installed_mods(inst))
      if (mod.project_id == "P7dR8mSH") return mod;
    ADD_FAILURE() << "no Fabric API record";
    return mods::InstalledMod{};
  };
  // Taken once and used again for the second turn-off and the uninstall, so turning the mod back
  // on must keep its record id. A fresh install under a new id would break those calls.
  const std::string api_id = fabric_api().id;
  // An ASSERT inside the lambda leaves the lambda, not the test, so the steps after a failed
  // turn-off would still run. Turning a mod off moves its file to mods/.disabled and clears the
  // record's flag, and both are checked.
  auto turn_off = [&] {
    host.value("set_mod_enabled", {{"instanceId", id}, {"modId", api_id}, {"enabled", false}});
    ASSERT_TRUE(stdfs::exists(game / "mods/.disabled/fabric-api.jar"));
    ASSERT_FALSE(fabric_api().enabled);
  };
  // File and record have to agree: the jar is back with its contents, no second copy stays in
  // .disabled, and the flag is set.
  auto expect_turned_on = [&] {
    EXPECT_EQ(test::read_text(game / "mods/fabric-api.jar"), "fabric api");
    EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/fabric-api.jar"));
    EXPECT_TRUE(fabric_api().enabled);
  };

  // The instance checks (what the home page's Mods tile reads) count what the dependency row counts.
  auto dependency_issues = [&] {
    Json out = Json::array();
    const Json report = host.value("validate_instance", {{"id", id}});
    // Keeps the two dependency codes and drops the rest, so unrelated problems with this instance
    // cannot upset the exact comparisons.
    for (const auto& issue : report["issues"])
      if (issue["code"] == "turned_off_dependency" || issue["code"] == "missing_dependency")
        out.push_back(issue);
    return out;
  };
  EXPECT_EQ(dependency_issues(), Json::array());

  turn_off();
  const Json first = host.value("check_instance_health", {{"instanceId", id}});
  EXPECT_EQ(row(first, "dependencies")["status"], "warning") << first.dump();
  EXPECT_EQ(row(first, "dependencies")["detail"], "Turned off: Fabric API.");
  EXPECT_EQ(row(first, "dependencies")["fixable"], true);
  // A single issue is expected, naming Zoomify, although YetAnotherConfigLib needs the same mod.
  // The array comparison would fail on a second one.
  EXPECT_EQ(dependency_issues(), (Json::array({{{"code", "turned_off_dependency"},
                                                {"message", "Zoomify needs Fabric API, which is turned off."},
                                                {"severity", "warning"}}})));
  const Json second = host.value("fix_instance_health", {{"instanceId", id}});
  EXPECT_EQ(row(second, "dependencies")["detail"], "All dependencies satisfied.") << second.dump();
  expect_turned_on();
  EXPECT_EQ(dependency_issues(), Json::array());
  EXPECT_EQ(mods::load_installed_mods(inst).size(), 3u);  // turned on, not installed again

  // The crash helper's "install" fix for the same project turns it on as well.
  turn_off();
  // The action asks for an install, but the record and the file are still there. The returned text
  // shows which way was taken: turned on, not installed.
  EXPECT_EQ(host.value("apply_crash_fix", {{"instanceId", id},
                                           {"action",
                                            {{"type", "install_mod"},
                                             {"source", "modrinth"},
                                             {"project_id", "P7dR8mSH"},
                                             {"name", "Fabric API"}}}}),
            "Turned on Fabric API.");
  expect_turned_on();

  // Removed altogether: the missing list names it as Modrinth last answered, for each mod that needs it.
  host.value("uninstall_mod", {{"instanceId", id}, {"modId", api_id}});
  // The name comes twice, for Zoomify and for YetAnotherConfigLib. The turned-off text above named
  // it once for the same two mods.
  EXPECT_EQ(row(host.value("check_instance_health", {{"instanceId", id}}), "dependencies")["detail"],
            "Missing: Fabric API, Fabric API.");
  // Unlike the row just checked, the instance checks report the missing project once, with Zoomify
  // as the mod that needs it.
  EXPECT_EQ(dependency_issues(),
            (Json::array({{{"code", "missing_dependency"},
                           {"message", "Zoomify needs Fabric API, which isn't installed."},
                           {"severity", "warning"}}})));
}

// Waits until the event stream holds `event` `count` times; false after 60 s.
bool wait_for_event(test::DevhostProcess& host, const std::string& event, std::size_t count) {
  // Matches the event line by its beginning, so an event whose name merely starts with the given
  // one would be counted too.
  const std::string line = "event: " + event;
  // Polls every 50 ms, about 1200 looks at most. The steady clock keeps the limit at 60 seconds
  // even if the system time is changed meanwhile.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    const std::string text = host.event_stream_text();
    // Counts afresh over the whole recorded text, so an event that arrived before this call is
    // seen as well. To wait for a second occurrence, a caller must therefore pass 2, not 1.
    std::size_t seen = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++seen;
    if (seen >= count) return true;
  }
  return false;
}

// Keeps a real process running as the game, asks for the fix, and expects both a refusal and an
// untouched record file.
TEST(HealthThroughDevhost, FixIsRefusedWhileTheGameRuns) {
  const auto& game = test::stand_in_game();
  // The game is a program built on the spot, so a machine without a JDK skips the test instead of
  // failing it.
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang mojang;
  mojang.set_content("/client/1.20.1.jar", fs::read_file(game->client_jar));
  // What follows /libraries/ must match the artifact path in the version document below; change
  // the two together.
  mojang.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  mojang.add_version(Json::parse(R"({
    "id": "1.20.1", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "test-index", "sha1": "", "size": 0, "url": "x"}, "assets": "test-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {"jvm": ["-cp", "${classpath}"], "game": ["--gameDir", "${game_directory}"]},
    "libraries": [
      {"name": "org.tolvar:greeting:1.0",
       "downloads": {"artifact": {"path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}
    ]
  })"));
  mojang.publish_manifest();

  test::TempDir home;
  const Endpoints e = mojang.endpoints();
  test::DevhostProcess host(home.path(),
                            Json{{"mojang_meta", e.mojang_meta}, {"mojang_resources", e.mojang_resources}});
  ASSERT_TRUE(host.ready());
  // Recording has to start before the launch, or the started event could pass unseen and the wait
  // below would run into its limit.
  host.record_events();
  // The login and the Java setup come before the launch, so that it has a player and a runtime to
  // start with.
  host.value("login_offline", {{"username", "Steve"}});
  host.value("ensure_default_java");
  Json created =
      host.value("create_instance",
                 {{"request", {{"name", "Busy"}, {"minecraft_version", "1.20.1"}, {"loader", "vanilla"}}}});
  const std::string id = created["id"];
  // Passed to the game's JVM as a system property. The test relies on the game then staying up
  // until it is killed, since one that ended by itself would no longer block the fix.
  created["java_args"] = "-Dtolvar.mode=hang";
  created["memory_mb"] = 1024;
  host.value("update_instance", {{"instance", created}});
  const stdfs::path ghost = stdfs::path(created["game_dir"].get<std::string>()) / "mods/ghost.jar";
  instance::MinecraftInstance inst;
  inst.game_dir = created["game_dir"].get<std::string>();
  // A record without its file is something the fix would remove, so if the repair ran by mistake
  // it would leave a trace in this list.
  mods::save_installed_mods(inst, {recorded("P-ghost", "V-ghost", "Ghost", "ghost.jar")});
  // Kept as raw text, so the later comparison notices a rewrite of the file even where the records
  // would still mean the same.
  const std::string records = test::read_text(stdfs::path(inst.game_dir) / "tolvar_mods.json");

  ASSERT_EQ(host.invoke("launch_instance", {{"instanceId", id}})["ok"], true);
  // A successful launch call does not yet prove that the game is up. Asking for the fix before the
  // started event could get in ahead of the game.
  ASSERT_TRUE(wait_for_event(host, "launch://started", 1)) << host.event_stream_text();
  const Json refused = host.error("fix_instance_health", {{"instanceId", id}});
  EXPECT_EQ(refused["message"], "Close the game first.") << refused.dump();
  // The repair did not run: the ghost record is still there.
  EXPECT_EQ(test::read_text(stdfs::path(inst.game_dir) / "tolvar_mods.json"), records);

  // The game would otherwise hang on after the test. Waiting for the exit event makes sure that it
  // has ended before the host and the temporary HOME are torn down.
  EXPECT_EQ(host.invoke("kill_instance", {{"instanceId", id}})["ok"], true);
  ASSERT_TRUE(wait_for_event(host, "launch://exit", 1)) << host.event_stream_text();
}

}  // namespace
}  // namespace tolvar
