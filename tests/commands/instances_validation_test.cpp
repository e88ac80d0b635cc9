/*
 * Checks how an instance's installation is judged by validate_instance and repaired by
 * fix_instance, with downloads served by local fake servers. Validation looks at the files on disk
 * and returns a list of issues plus a ready flag; an error clears the flag and a warning doesn't.
 * The fix command fetches what it can and answers with a new report in the same form. The tests
 * therefore break the files or the servers first and compare the issue codes, whose order counts
 * too. Records of installed content are read from tolvar_mods.json in the game folder.
 */
#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "services/instance/instance_store.hpp"
#include "services/launch/instance_validation.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/version_store.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// The fake server is declared before the app, so it is destroyed after it and outlives its only
// user. The app sits behind a pointer so that a test can replace it with one that has other
// endpoints.
struct InstanceValidation : ::testing::Test {
  test::FakeMojang fake;
  std::unique_ptr<test::TestApp> app;

  // The version and the manifest are in place before the app is built, so the first request can
  // already be answered.
  void SetUp() override {
    fake.add_fixture_version("1.20.1");
    fake.publish_manifest();
    app = std::make_unique<test::TestApp>(fake.endpoints());
  }

  // Goes through the current app, so the path changes when a test replaces the app. Work it out
  // after the replacement, not before.
  stdfs::path data() const { return app->state->data_dir; }

  Json ok(const std::string& name, const Json& args) {
    Json answer = app->call(name, args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    return answer["value"];
  }

  // With java left null the report carries a no_java warning, which is why that code turns up in
  // most expected lists. The null loader_version leaves the choice of a version to fix_instance.
  Json create(const std::string& loader = "vanilla", Json java = nullptr) {
    return ok("create_instance", {{"request",
                                   {{"name", "Checked"},
                                    {"minecraft_version", "1.20.1"},
                                    {"loader", loader},
                                    {"loader_version", nullptr},
                                    {"java_path", std::move(java)},
                                    {"existing_game_dir", nullptr}}}});
  }

  // Turns each issue into "code/severity" in report order, for example "no_java/warning", so that
  // one comparison covers codes, severities and order.
  static std::vector<std::string> codes(const Json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["issues"])
      out.push_back(i["code"].get<std::string>() + "/" + i["severity"].get<std::string>());
    return out;
  }
};

// Goes through a whole cycle: nothing downloaded, fixed, broken again in four places, fixed again.
TEST_F(InstanceValidation, FreshInstanceIsNotReadyAndFixFetchesWhatIsMissing) {
  Json made = create();
  Json report = ok("validate_instance", {{"id", made["id"]}});
  EXPECT_EQ(report["ready"], false);
  // A missing version file hides the later checks: without it the list of libraries and assets
  // isn't known, so neither is reported yet.
  EXPECT_EQ(codes(report), (std::vector<std::string>{"missing_version_metadata/error", "missing_client/error",
                                                     "no_java/warning"}));
  EXPECT_EQ(report["issues"][0], (Json{{"code", "missing_version_metadata"},
                                       {"message", "This instance hasn't been downloaded yet."},
                                       {"severity", "error"}}));
  EXPECT_EQ(report["issues"][1]["message"], "The Minecraft client hasn't been downloaded yet.");
  EXPECT_EQ(fake.server().total_requests(), 0u);  // checking fetches nothing

  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(fixed["ready"], true) << fixed.dump();
  // Fixing doesn't set up Java, so the warning stays, and the instance is ready all the same.
  EXPECT_EQ(codes(fixed), std::vector<std::string>{"no_java/warning"});
  EXPECT_GT(fake.server().count("/client/1.20.1.jar"), 0u);
  EXPECT_TRUE(stdfs::is_regular_file(minecraft::client_jar_path(data(), "1.20.1")));

  // Break the installation piece by piece.
  auto version = minecraft::load_local_version(app->state->minecraft_service.meta, "1.20.1");
  ASSERT_TRUE(version);
  auto libraries = minecraft::library_paths(*version, libraries_dir(data()));
  // Two libraries are needed because each is broken in its own way below.
  ASSERT_GE(libraries.size(), 2u);
  stdfs::remove(libraries[0]);
  test::write_text(libraries[1], "");  // an empty file counts as missing
  stdfs::remove_all(data() / "meta" / "assets" / "objects");
  stdfs::remove_all(made["game_dir"].get<std::string>());
  // The version file and the client jar were left alone, so their two codes must not come back.
  // Missing libraries count as an error, missing assets only as a warning.
  report = ok("validate_instance", {{"id", made["id"]}});
  EXPECT_EQ(codes(report), (std::vector<std::string>{"missing_game_dir/error", "missing_libraries/error",
                                                     "missing_assets/warning", "no_java/warning"}));
  EXPECT_EQ(report["issues"][0]["message"], "This instance's folder no longer exists.");
  // The count of 2 is the removed library plus the emptied one.
  EXPECT_EQ(report["issues"][1]["message"], "2 required library file(s) are missing.");
  EXPECT_EQ(report["issues"][2]["message"], "Game assets haven't been downloaded yet.");

  fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(codes(fixed), std::vector<std::string>{"no_java/warning"});
  // The fix also makes the lost game folder again, including its subfolders.
  EXPECT_TRUE(stdfs::is_directory(stdfs::path(made["game_dir"].get<std::string>()) / "mods"));
}

// The same issue code carries two messages: a version file that is there but can't be read needs
// repair, while one that is absent means a new instance. The user is told different things in each
// case.
TEST_F(InstanceValidation, NeverDownloadedIsToldApartFromABrokenVersionFile) {
  Endpoints endpoints = fake.endpoints();
  endpoints.fabric_meta = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // The app is replaced before the instance is created, because the new app has its own data
  // folder and would not know an instance made in the old one.
  app = std::make_unique<test::TestApp>(endpoints);
  Json made = create();
  // Downloads the version first, so that there is a real file to damage.
  ok("fix_instance", {{"instanceId", made["id"]}});
  const stdfs::path file = minecraft::version_json_path(data(), "1.20.1");
  ASSERT_TRUE(stdfs::is_regular_file(file));
  const std::string broken =
      "Version metadata is missing. Connect to the internet to repair this installation.";
  const std::string never = "This instance hasn't been downloaded yet.";
  // An empty string and an absent value are different cases here: the first leaves an empty file,
  // which counts as broken, and the second removes the file.
  const struct {
    const char* what;
    std::optional<std::string> content;  // none: the file is removed
    std::string message;
  } cases[] = {
      {"truncated", std::string("{\"id\": \"1.20"), broken},
      {"empty", std::string(), broken},
      {"removed", std::nullopt, never},
  };
  for (const auto& c : cases) {
    if (c.content)
      test::write_text(file, *c.content);
    else
      stdfs::remove(file);
    Json report = ok("validate_instance", {{"id", made["id"]}});
    // Stops before the first issue is indexed in case the list is empty.
    ASSERT_FALSE(report["issues"].empty()) << c.what;
    EXPECT_EQ(report["issues"][0]["code"], "missing_version_metadata") << c.what;
    EXPECT_EQ(report["issues"][0]["message"], c.message) << c.what;
  }
  // A loader instance whose loader was never installed is new too, though the game's own files are there.
  ok("fix_instance", {{"instanceId", made["id"]}});
  ASSERT_TRUE(stdfs::is_regular_file(file));
  // The 1.20.1 files are back on disk at this point, so the message can only be about the missing
  // loader.
  Json fabric = create("fabric");
  Json report = ok("validate_instance", {{"id", fabric["id"]}});
  EXPECT_EQ(report["issues"][0]["message"], never);
}

// A failed download is not a failed command: fix_instance still answers ok, and the report shows
// that the issues remain.
TEST_F(InstanceValidation, FixWithoutTheServiceLeavesTheIssues) {
  Json made = create();
  fake.server().stop();
  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(fixed["ready"], false);
  EXPECT_EQ(codes(fixed)[0], "missing_version_metadata/error");
  // Uses app->call directly because ok() would record the expected error as a test failure.
  Json answer = app->call("validate_instance", {{"id", "nope"}});
  EXPECT_EQ(answer["error"]["message"], "This instance could not be found.");
  EXPECT_EQ(app->call("fix_instance", {{"instanceId", "nope"}})["error"]["technical"], "404: This instance");
}

// An existing setting isn't enough: the configured Java has to start. The first half needs no Java
// on the machine, the second half does.
TEST_F(InstanceValidation, JavaIsCheckedByStartingIt) {
  // Nothing exists at this path, so starting it must fail.
  Json broken = create("vanilla", (data() / "no-java").string());
  Json report = ok("validate_instance", {{"id", broken["id"]}});
  // Java is checked last, so its issue is at the end, behind those for the files that haven't been
  // downloaded.
  EXPECT_EQ(report["issues"].back(), (Json{{"code", "invalid_java"},
                                           {"message", "The configured Java runtime couldn't be started."},
                                           {"severity", "error"}}));

  // Looks in a few usual places and keeps the last one that has a java file.
  std::optional<std::string> java;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/lib/jvm/default-java/bin"})
    if (stdfs::exists(stdfs::path(dir) / "java")) java = (stdfs::path(dir) / "java").string();
  // Skips just the rest; the checks above have already run and still count.
  if (!java) GTEST_SKIP() << "no java on this machine";
  Json real = create("vanilla", *java);
  ok("fix_instance", {{"instanceId", real["id"]}});
  report = ok("validate_instance", {{"id", real["id"]}});
  // With the files fetched and a Java that starts, even the warning is gone and the list is empty.
  EXPECT_EQ(report, (Json{{"ready", true}, {"issues", Json::array()}}));
}

// The loader can't be reached but the game's server can. The fix must not fetch game files for an
// instance that couldn't be started without its loader.
TEST_F(InstanceValidation, LoaderInstanceWithoutItsLoaderGetsNoGameFilesEither) {
  Endpoints endpoints = fake.endpoints();
  endpoints.fabric_meta = "http://127.0.0.1:" + std::to_string(test::closed_port());
  app = std::make_unique<test::TestApp>(endpoints);
  Json made = create("fabric");
  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_FALSE(stdfs::exists(minecraft::client_jar_path(data(), "1.20.1")));
  // Zero requests, although this server is running, shows that the loader comes first and its
  // failure ends the fix.
  EXPECT_EQ(fake.server().total_requests(), 0u);
  EXPECT_EQ(codes(fixed), (std::vector<std::string>{"missing_version_metadata/error", "missing_client/error",
                                                    "no_java/warning"}));
}

// The version is found in two steps: the list for 1.20.1 names 0.15.11, and that number is part of
// the address of the profile. The profile inherits from 1.20.1, so the game files still come from
// the other fake server.
TEST_F(InstanceValidation, FixFetchesTheLoaderAndStoresItsVersion) {
  test::FakeHttpServer fabric;
  fabric.serve("/v2/versions/loader/1.20.1", R"([{"loader":{"version":"0.15.11","stable":true}}])");
  fabric.serve(
      "/v2/versions/loader/1.20.1/0.15.11/profile/json",
      R"({"id":"fabric-loader-0.15.11-1.20.1","inheritsFrom":"1.20.1","mainClass":"K","libraries":[]})");
  Endpoints endpoints = fake.endpoints();
  endpoints.fabric_meta = fabric.base();
  app = std::make_unique<test::TestApp>(endpoints);
  Json made = create("fabric");
  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(codes(fixed), std::vector<std::string>{"no_java/warning"});
  // The instance was created with a null loader version. Storing the one that was found keeps the
  // record in step with the files on disk.
  EXPECT_EQ(ok("get_instance", {{"id", made["id"]}})["loader_version"], "0.15.11");
  // The folder is named after the id in the profile, not after the game version.
  EXPECT_TRUE(stdfs::is_regular_file(data() / "meta/versions/fabric-loader-0.15.11-1.20.1/version.json"));
}

// One installed-content record with every key, as the content commands write it.
Json content_record(const std::string& name, const std::string& file, const std::string& type = "mod",
                    bool enabled = true, Json world = nullptr) {
  // Type, enabled flag and world decide where the file is looked for; the other values merely make
  // the record complete. The id is the same in each record, while project_id follows the name.
  return Json{{"id", "0b6c1c8e-0000-4000-8000-000000000001"},
              {"project_id", "p-" + name},
              {"version_id", "v1"},
              {"source", "modrinth"},
              {"project_type", type},
              {"name", name},
              {"version_number", "1.0"},
              {"loader", "forge"},
              {"minecraft_version", "1.20.1"},
              {"author", ""},
              {"description", ""},
              {"icon_url", nullptr},
              {"file_name", file},
              {"enabled", enabled},
              {"installed_at", 1700000000},
              {"dependencies", Json::array({{{"project_id", "x"},
                                             {"version_id", nullptr},
                                             {"dependency_type", "required"},
                                             {"project_name", nullptr},
                                             {"file_name", nullptr}}})},
              {"sha1", nullptr},
              {"world", std::move(world)},
              {"from_modpack", false}};
}

// Calls the check directly on a record built by hand, without the store. Six content records are
// listed, three with their file in the right place and three without.
TEST_F(InstanceValidation, ImportedLoaderInstanceChecksOnlyContentFilesAndJava) {
  test::TempDir game;
  instance::MinecraftInstance imported;
  imported.id = "imp";
  imported.minecraft_version = "1.20.1";
  imported.loader = instance::LoaderKind::forge;
  imported.imported = true;
  imported.game_dir = game.path().string();
  test::write_text(game / "mods/present.jar", "jar");
  // This one is recorded as turned off, so it is found in .disabled and causes no issue.
  test::write_text(game / "resourcepacks/.disabled/faithful.zip", "zip");
  // A data pack belongs to a world, so it is looked for below the save folder named in the record.
  test::write_text(game / "saves/My World/datapacks/terralith.zip", "zip");
  test::write_text(game / "mods/off.jar", "jar");  // recorded as turned off: it belongs in mods/.disabled
  test::write_text(game / "mods/bsl.zip", "zip");  // a shader pack belongs in shaderpacks
  test::write_text(game / "tolvar_mods.json",
                   json::dump_pretty(Json::array(
                       {content_record("Present", "present.jar"), content_record("Gone Mod", "gone.jar"),
                        content_record("Faithful", "faithful.zip", "resourcepack", false),
                        content_record("BSL", "bsl.zip", "shader"),
                        content_record("Terralith", "terralith.zip", "datapack", true, "My World"),
                        content_record("Off Mod", "off.jar", "mod", false)})));

  const auto issues = launch::validate_instance_files(imported, std::nullopt, app->state->minecraft_service);
  // No issue about version, client, libraries or assets may appear. The missing files are listed
  // in the order of their records: Gone Mod has no file, while BSL and Off Mod have theirs in the
  // wrong folder.
  const std::vector<launch::ValidationIssue> expected = {
      {"unmanaged_loader",
       "Forge installation is managed outside Tolvar Launcher; only Java and mod files are checked.",
       "warning"},
      {"missing_mod_file", "Gone Mod is registered but its file is missing.", "warning"},
      {"missing_mod_file", "BSL is registered but its file is missing.", "warning"},
      {"missing_mod_file", "Off Mod is registered but its file is missing.", "warning"},
      {"no_java", "No Java runtime is configured for this instance.", "warning"},
  };
  EXPECT_EQ(issues, expected);
  // Warnings alone leave the instance ready, so an imported instance can be ready without any
  // downloaded game files.
  EXPECT_TRUE(launch::make_validation_report(issues).ready);
}

// A content file is accepted or dropped as a whole. A single bad record makes the count 0, even
// when a good record with a missing file stands beside it.
TEST_F(InstanceValidation, UnreadableContentRecordsCountAsNone) {
  Json made = create();
  const stdfs::path game = made["game_dir"].get<std::string>();
  // Runs the whole validation again on each call, so it sees the text just written. A matching
  // code adds 1 to the count.
  auto missing_files = [&] {
    std::size_t n = 0;
    // Held in a variable because looping over the "issues" part of a temporary would use it after
    // it was destroyed.
    const Json report = ok("validate_instance", {{"id", made["id"]}});
    for (const auto& issue : report["issues"]) n += issue["code"] == "missing_mod_file";
    return n;
  };
  Json no_type = content_record("Untyped", "untyped.jar");
  no_type.erase("project_type");  // read as a mod
  // Unlike the type, the install time has no fallback, so leaving it out makes the record
  // unreadable.
  Json no_time = content_record("Timeless", "timeless.jar");
  no_time.erase("installed_at");
  Json bad_dependency = content_record("Odd", "odd.jar");
  // The value is case-sensitive: "Required" isn't accepted where "required" is.
  bad_dependency["dependencies"][0]["dependency_type"] = "Required";
  const std::string gone = json::dump_pretty(Json::array({content_record("Gone", "gone.jar")}));
  // "Gone" alone gives 1, and with the untyped record 2, so both are read. Next to a bad record
  // the count is 0 and not 1, which shows that the good one is dropped too. The last cases are an
  // unknown type, a file name leading out of the folder, text after the JSON, and an object where
  // a list is expected.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {gone, 1},
      {json::dump_pretty(Json::array({content_record("Gone", "gone.jar"), no_type})), 2},
      {json::dump_pretty(Json::array({content_record("Gone", "gone.jar"), no_time})), 0},
      {json::dump_pretty(Json::array({content_record("Gone", "gone.jar"), bad_dependency})), 0},
      {json::dump_pretty(Json::array({content_record("Gone", "gone.jar", "plugin")})), 0},
      {json::dump_pretty(Json::array({content_record("Escape", "../../escape.jar")})), 0},
      {gone + " x", 0},
      {"{}", 0},
  };
  for (const auto& [text, n] : cases) {
    // Replaces the content file of the same instance, so nothing but this text differs from case
    // to case.
    test::write_text(game / "tolvar_mods.json", text);
    EXPECT_EQ(missing_files(), n) << text;
  }
}

}  // namespace
}  // namespace tolvar
