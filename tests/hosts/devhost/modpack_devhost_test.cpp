// Modpacks through the real tolvar-devhost: a fake Modrinth API, a fake file host as `modrinth_cdn` serving a
// .mrpack built here and its files, and a fake CurseForge. Install, refusals, digest failures, update check
// and update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "services/servers/server_list_file.hpp"
#include "support/archive_builder.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// One file for listed(). With `url_path` the file host serves `data` and the entry points there;
// with `url` that address is used as it stands and `data` gives just the digests and the size.
struct PackFile {
  std::string path;
  std::string data;
  std::string url_path;  // on the file host; empty with `url` set
  std::string url = {};
  // Null leaves the `env` key out of the entry altogether.
  Json env = nullptr;
  // False leaves sha1 as the entry's one digest.
  bool sha512 = true;
};

// Drives one devhost against three separate fakes, so that request counts tell catalogue, file and
// CurseForge traffic apart. A test describes files with listed(), wraps them with manifest(),
// serves the pack with publish() and then calls install() or update_modpack; publish() must come
// first, as the devhost fetches the version by its id.
struct ModpackDevhost : ::testing::Test {
  void SetUp() override {
    api.serve("/v2/tag/category", "[]", "application/json");
    api.serve("/v2/project/PACK",
              R"({"id":"PACK","slug":"pack","title":"Pack Project","description":"d","downloads":0,)"
              R"("followers":0,"icon_url":"https://img.example/pack.png"})",
              "application/json");
    host = std::make_unique<test::DevhostProcess>(
        home.path(), Json{{"modrinth", api.base()}, {"modrinth_cdn", cdn.base()}, {"curseforge", cf.base()}});
    ASSERT_TRUE(host->ready());
    // A failed assertion here skips the test body, so no test runs against a devhost that takes
    // Modrinth for unreachable.
    ASSERT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
  }

  // The manifest's `files`, each served by the file host.
  Json listed(const std::vector<PackFile>& files) {
    Json out = Json::array();
    for (const auto& f : files) {
      // `url` wins when both are set; the file is still served whenever `url_path` is filled.
      const std::string url = f.url.empty() ? cdn.url(f.url_path) : f.url;
      if (!f.url_path.empty()) cdn.serve(f.url_path, f.data);
      // The digests are fixed here from `data`. A test provokes a mismatch by serving other bytes
      // at the path afterwards, or by editing the returned entries.
      Json hashes = {{"sha1", sha1_hex(f.data)}};
      if (f.sha512) hashes["sha512"] = sha512_hex(f.data);
      Json entry = {{"path", f.path}, {"hashes", hashes}, {"downloads", {url}}, {"fileSize", f.data.size()}};
      if (!f.env.is_null()) entry["env"] = f.env;
      out.push_back(entry);
    }
    return out;
  }

  // Builds the .mrpack, serves it and the Modrinth version `version_id` whose primary file it is.
  // `damage`, when set, changes the archive's bytes before they are served (their digests follow).
  std::string publish(const std::string& version_id, const Json& manifest,
                      std::vector<test::ZipEntry> extra = {},
                      const std::string& date = "2024-01-01T00:00:00Z",
                      const std::function<void(std::string&)>& damage = {}) {
    // The manifest goes in front and the extra entries keep their given order behind it.
    extra.insert(extra.begin(), {"modrinth.index.json", manifest.dump(2)});
    test::write_zip(home / (version_id + ".mrpack"), extra);
    std::string bytes = test::read_text(home / (version_id + ".mrpack"));
    // Runs before the digests below are taken, so a damaged pack passes its download check and
    // fails only when it is read as an archive.
    if (damage) damage(bytes);
    cdn.serve("/packs/" + version_id + ".mrpack", bytes);
    // The readme is listed first but is not primary, so a devhost that took the first file instead
    // of the primary one would fetch the wrong address; the install test counts requests for it.
    Json version = {{"id", version_id},
                    {"project_id", "PACK"},
                    {"name", "Version " + version_id},
                    {"version_number", version_id + ".0"},
                    {"version_type", "release"},
                    {"downloads", 0},
                    {"date_published", date},
                    {"loaders", {"fabric"}},
                    {"game_versions", {"1.20.1"}},
                    {"dependencies", Json::array()},
                    {"files",
                     {{{"hashes", {{"sha1", "0000000000000000000000000000000000000000"}}},
                       {"url", cdn.url("/other/readme.txt")},
                       {"filename", "readme.txt"},
                       {"primary", false},
                       {"size", 1}},
                      {{"hashes", {{"sha1", sha1_hex(bytes)}, {"sha512", sha512_hex(bytes)}}},
                       {"url", cdn.url("/packs/" + version_id + ".mrpack")},
                       {"filename", version_id + ".mrpack"},
                       {"primary", true},
                       {"size", bytes.size()}}}}};
    // Publishing the same id again replaces both the pack and the version, which lets a test reuse
    // V1.
    api.serve("/v2/version/" + version_id, version.dump(), "application/json");
    // Handed back so that a test can join several versions into the project's version list.
    return version.dump();
  }

  // Installs `file` of `project` from the catalogue into the instance as the user does (not from the pack).
  Json user_install(const std::string& instance_id, const std::string& project, const std::string& file) {
    // The version id is "U" and the project, so "mine" is installed as "Umine". It is offered for
    // fabric and 1.20.1, which the instance must match. The answer is the new record, for
    // comparing with the records file later.
    catalogue.project(project, "User " + project);
    catalogue.version({"U" + project,
                       project,
                       "2024-01-01T00:00:00Z",
                       {"fabric"},
                       {"1.20.1"},
                       Json::array(),
                       {{file, test::fabric_jar_bytes(project, "user")}}});
    return host->value("install_mod", {{"request",
                                        {{"instance_id", instance_id},
                                         {"project_id", project},
                                         {"version_id", "U" + project},
                                         {"source", "modrinth"},
                                         {"project_type", "mod"},
                                         {"world", nullptr}}}})["installed"];
  }

  // Gives the whole answer, with `ok` and either `value` or `error`, because many tests expect a
  // refusal; host->value is for calls that must succeed.
  Json install(const std::string& version_id) {
    return host->invoke("install_modpack",
                        {{"source", "modrinth"}, {"projectId", "PACK"}, {"versionId", version_id}});
  }
  Json instances() { return host->value("list_instances"); }
  // Reads the records from disk instead of asking the devhost, so what is checked is what was
  // really saved.
  static Json records(const stdfs::path& game_dir) {
    return json::parse_strict(test::read_text(game_dir / "tolvar_mods.json"));
  }

  // Order matters here: `catalogue` is built on `api`, and `host` is declared last so that the
  // process is gone before the servers and the folder it uses are destroyed.
  test::FakeHttpServer api;
  test::FakeCatalogue catalogue{api};
  test::FakeHttpServer cdn;
  test::FakeHttpServer cf;
  test::TempDir home;
  std::unique_ptr<test::DevhostProcess> host;
};

Json manifest(const std::string& name, Json files, Json dependencies) {
  return {{"formatVersion", 1}, {"game", "minecraft"},       {"versionId", "1"},
          {"name", name},       {"files", std::move(files)}, {"dependencies", std::move(dependencies)}};
}

TEST_F(ModpackDevhost, InstallCreatesTheInstanceWithItsFiles) {
  // The ids that are later recorded appear nowhere but in the addresses:
  // /data/PA/versions/VA1/alpha.jar yields project PA and version VA1. settings.toml has an
  // address of another shape and gets no record. "Unsupported" is capitalised on purpose, as it
  // must still keep the file off the client.
  const Json files = listed({
      {"mods/alpha.jar", "alpha v1", "/data/PA/versions/VA1/alpha.jar"},
      {"mods/beta.jar", "beta v1", "/data/PB/versions/VB1/beta.jar", {}, nullptr, false},
      {"config/settings.toml", "x = 1", "/files/settings.toml"},
      {"resourcepacks/look.zip", "pack", "/data/PR/versions/VR/look.zip"},
      {"mods/server-only.jar",
       "server",
       "/data/PS/versions/VS/server-only.jar",
       {},
       {{"client", "Unsupported"}}},
      {"../escape.jar", "escape", "/data/PE/versions/VE/escape.jar"},
  });
  // config/a.txt is in both override folders to show that client-overrides is applied last. The
  // colon in we:ird.txt must become an underscore, and an empty records file in the overrides must
  // not wipe the records of the downloads. Entries outside the two override folders are ignored.
  publish("V1", manifest("Test Pack", files, {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}}),
          {{"overrides/", ""},
           {"overrides/config/a.txt", "from overrides"},
           {"client-overrides/config/a.txt", "client wins"},
           {"overrides/config/deep/er/we:ird.txt", "colon"},
           {"overrides/tolvar_mods.json", "[]"},
           {"overrides/.mcassetsroot", "root marker"},
           {"overrides/config/.DS_Store", "finder"},
           {"client-overrides/.fabric/cache.txt", "dot folder"},
           {"overrides\\config\\back.txt", "backslashes"},
           {"client-overrides/mods/alpha.jar", "alpha replaced"},
           {"elsewhere/ignored.txt", "no"}});
  const Json answer = install("V1");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json instance = answer["value"];
  // The name comes from the manifest, not from the project title "Pack Project" or the version
  // name "Version V1"; the icon below does come from the project.
  EXPECT_EQ(instance["name"], "Test Pack");
  EXPECT_EQ(instance["minecraft_version"], "1.20.1");
  EXPECT_EQ(instance["loader"], "fabric");
  EXPECT_EQ(instance["loader_version"], "0.15.11");
  EXPECT_EQ(instance["icon"], "https://img.example/pack.png");
  EXPECT_EQ(instance["modpack_source"], "modrinth");
  EXPECT_EQ(instance["modpack_project_id"], "PACK");
  EXPECT_EQ(instance["modpack_version_id"], "V1");
  ASSERT_EQ(instances().size(), 1U);
  // Compares the whole object, so the stored instance must equal the answer field by field.
  EXPECT_EQ(instances()[0], instance);

  const stdfs::path dir = instance["game_dir"].get<std::string>();
  EXPECT_EQ(test::read_text(dir / "mods/beta.jar"), "beta v1");
  EXPECT_EQ(test::read_text(dir / "mods/alpha.jar"), "alpha replaced");  // overrides come after downloads
  EXPECT_EQ(test::read_text(dir / "config/settings.toml"), "x = 1");
  EXPECT_EQ(test::read_text(dir / "resourcepacks/look.zip"), "pack");
  EXPECT_EQ(test::read_text(dir / "config/a.txt"), "client wins");
  EXPECT_EQ(test::read_text(dir / "config/deep/er/we_ird.txt"), "colon");
  // Names keep their leading dots.
  EXPECT_EQ(test::read_text(dir / ".mcassetsroot"), "root marker");
  EXPECT_EQ(test::read_text(dir / "config/.DS_Store"), "finder");
  EXPECT_EQ(test::read_text(dir / ".fabric/cache.txt"), "dot folder");
  EXPECT_FALSE(stdfs::exists(dir / "mcassetsroot"));
  EXPECT_FALSE(stdfs::exists(dir / "mods/server-only.jar"));
  EXPECT_FALSE(stdfs::exists(dir.parent_path() / "escape.jar"));
  EXPECT_FALSE(stdfs::exists(dir / "escape.jar"));
  // An entry named with backslashes must not be cut down to its last part and dropped in the game
  // folder.
  EXPECT_FALSE(stdfs::exists(dir / "back.txt"));
  EXPECT_FALSE(stdfs::exists(dir / "ignored.txt"));
  // Counting requests shows that these files were skipped before any download, not fetched and
  // then removed.
  EXPECT_EQ(cdn.count("/data/PS/versions/VS/server-only.jar"), 0U);
  EXPECT_EQ(cdn.count("/data/PE/versions/VE/escape.jar"), 0U);
  EXPECT_EQ(cdn.count("/other/readme.txt"), 0U);

  // Modrinth-hosted mods and packs are recorded in manifest order; config and overrides are not.
  const Json recorded = records(dir);
  ASSERT_EQ(recorded.size(), 3U) << recorded.dump();
  // Project, version, type and file name. The type matches the folder the file goes to, and
  // alpha.jar keeps its record although an override replaced its bytes.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected = {
      {"PA", "VA1", "mod", "alpha.jar"},
      {"PB", "VB1", "mod", "beta.jar"},
      {"PR", "VR", "resourcepack", "look.zip"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [project, version, type, file] = expected[i];
    EXPECT_EQ(recorded[i]["project_id"], project);
    EXPECT_EQ(recorded[i]["version_id"], version);
    EXPECT_EQ(recorded[i]["project_type"], type);
    // The manifest carries no title for a file, so its file name serves as the name.
    EXPECT_EQ(recorded[i]["name"], file);
    EXPECT_EQ(recorded[i]["file_name"], file);
    EXPECT_EQ(recorded[i]["from_modpack"], true);
    EXPECT_EQ(recorded[i]["enabled"], true);
    EXPECT_EQ(recorded[i]["loader"], "fabric");
    EXPECT_EQ(recorded[i]["minecraft_version"], "1.20.1");
  }
  // beta.jar is the entry without sha512, so its record has to get along with the sha1.
  EXPECT_EQ(recorded[1]["sha1"], sha1_hex("beta v1"));

  // The pack brings no server list, so this one entry is put there by the launcher.
  const auto servers = servers::read_server_list(dir);
  ASSERT_EQ(servers.size(), 1U);
  EXPECT_EQ(servers[0].name, "Tolvar World");
  const stdfs::path temp = host->data_dir() / "downloads" / "temp";
  // The iterator throws when the folder is missing, so the test also needs downloads/temp to exist
  // after an install.
  for (const auto& entry : stdfs::recursive_directory_iterator(temp)) {
    EXPECT_NE(entry.path().extension(), ".mrpack") << entry.path();
  }
}

// Five files with a bad third one show where an install stops: 1 and 2 are placed and recorded, 3
// to 5 are not, and the instance stays with what it has.
TEST_F(ModpackDevhost, DigestMismatchAnswersTheDownloadErrorAndKeepsTheInstance) {
  std::vector<PackFile> files;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    files.push_back(
        {"mods/m" + n + ".jar", "mod " + n, "/data/P" + n + "/versions/V" + n + "/m" + n + ".jar"});
  }
  const Json listed_files = listed(files);
  // Must follow listed(), which served "mod 3" here and took the digests from it; the manifest now
  // promises other bytes than the host gives.
  cdn.serve("/data/P3/versions/V3/m3.jar", "tampered");
  publish("V1", manifest("Broken", listed_files, {{"minecraft", "1.20.1"}}),
          {{"overrides/options.txt", "override"}});
  const Json answer = install("V1");
  ASSERT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"]["message"], "Download verification failed.");
  // The instance is made before its files are downloaded, so it outlives the failure and already
  // names its pack version.
  ASSERT_EQ(instances().size(), 1U);
  const Json instance = instances()[0];
  EXPECT_EQ(instance["modpack_version_id"], "V1");
  EXPECT_EQ(instance["loader"], "vanilla");
  const stdfs::path dir = instance["game_dir"].get<std::string>();
  EXPECT_EQ(test::read_text(dir / "mods/m1.jar"), "mod 1");
  EXPECT_EQ(test::read_text(dir / "mods/m2.jar"), "mod 2");
  // Downloads run side by side, but nothing after the failed file is placed or recorded.
  for (const char* name : {"m3.jar", "m4.jar", "m5.jar"}) EXPECT_FALSE(stdfs::exists(dir / "mods" / name));
  // Overrides are applied after the downloads, so a failed download means that none is written.
  EXPECT_FALSE(stdfs::exists(dir / "options.txt"));
  Json projects = Json::array();
  for (const auto& record : records(dir)) projects.push_back(record["project_id"]);
  // Files 1 and 2 are on record even though the install failed, so the records agree with the
  // files on disk.
  EXPECT_EQ(projects, Json({"P1", "P2"}));
  // Downloads that were under way beside the failed one must clear their partial files too.
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// The install is held in its second download while the instance is deleted, then let go. It has to
// notice that the instance is gone instead of making its folder again for m2.jar, the records or
// the override.
TEST_F(ModpackDevhost, AnInstanceDeletedDuringItsInstallGetsNothingMore) {
  const Json files = listed({{"mods/m1.jar", "mod 1", "/data/P1/versions/V1/m1.jar"},
                             {"mods/m2.jar", "mod 2", "/data/P2/versions/V2/m2.jar"}});
  // The second file is answered only once the instance is gone (or 20 s pass, so a failure cannot hang).
  auto deleted = std::make_shared<std::atomic<bool>>(false);
  // Takes over the path that listed() had served, so it must come after that call. The flag is
  // shared with the handler, which runs on a server thread.
  cdn.on("GET", "/data/P2/versions/V2/m2.jar", [deleted](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 4000 && !*deleted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("mod 2", "application/java-archive");
  });
  publish("V1", manifest("Deleted", files, {{"minecraft", "1.20.1"}}),
          {{"overrides/config/a.txt", "override"}});
  // install() blocks until the held file is answered, so it needs its own thread while this one
  // goes on using the same devhost. Should an assertion below end the test early, the future's
  // destructor waits for the install, which the handler's time limit lets finish.
  auto answer = std::async(std::launch::async, [&] { return install("V1"); });
  // Once the second file is asked for, the instance exists and the install is in the middle of its
  // downloads; deleting earlier might find no instance at all.
  for (int i = 0; i < 4000 && cdn.count("/data/P2/versions/V2/m2.jar") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(instances().size(), 1U);
  const Json instance = instances()[0];
  host->value("delete_instance", {{"id", instance["id"]}, {"deleteFiles", true}});
  *deleted = true;

  const Json failed = answer.get();
  ASSERT_EQ(failed["ok"], false) << failed.dump();
  // The install reports the missing instance, not a download or file error.
  EXPECT_EQ(failed["error"]["message"], "This instance could not be found.");
  EXPECT_EQ(instances().size(), 0U);
  // Empty means that the folder deleted with its files was not created again by a late write.
  EXPECT_TRUE(stdfs::is_empty(host->data_dir() / "instances"));
}

TEST_F(ModpackDevhost, SecondDigestIsCheckedToo) {
  Json files = listed({{"mods/a.jar", "real", "/data/PA/versions/VA/a.jar"}});
  // The sha1 stays right, so the install can fail only if the sha512 is compared as well.
  files[0]["hashes"]["sha512"] = sha512_hex("other");
  publish("V1", manifest("Pack", files, {{"minecraft", "1.20.1"}}));
  const Json answer = install("V1");
  ASSERT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"]["message"], "Download verification failed.");
  const stdfs::path dir = instances()[0]["game_dir"].get<std::string>();
  EXPECT_FALSE(stdfs::exists(dir / "mods/a.jar"));
}

// All of these are found from the manifest alone, before an instance is made. Each round publishes
// V1 anew, and the checks after the loop cover what all rounds together left behind.
TEST_F(ModpackDevhost, RefusedPacksCreateNoInstance) {
  struct Case {
    std::string label;
    Json manifest;
    std::string message;
  };
  const Json good_deps = {{"minecraft", "1.20.1"}};
  // listed() fills in the digests, so they are emptied afterwards to get an entry without a
  // checksum.
  Json no_digest = listed({{"mods/a.jar", "a", "/data/PA/versions/VA/a.jar"}});
  no_digest[0]["hashes"] = Json::object();
  // With no `url_path` nothing is served, and the entry points to a host other than the configured
  // file host.
  Json foreign = listed({{"mods/a.jar", "a", "", "https://files.example.net/a.jar"}});
  Json not_minecraft = manifest("Pack", Json::array(), good_deps);
  not_minecraft["game"] = "terraria";
  // The messages name the offending file where there is one. The forge version "../x" would step
  // out of a folder if it were used in a path, so it is refused by its form.
  const std::vector<Case> cases = {
      {"no digest", manifest("Pack", no_digest, good_deps),
       "This modpack lists a file without a checksum: mods/a.jar"},
      {"foreign host", manifest("Pack", foreign, good_deps),
       "This modpack downloads a file from an address the launcher doesn't trust: mods/a.jar"},
      {"not minecraft", not_minecraft, "This modpack isn't for Minecraft."},
      {"no game version", manifest("Pack", Json::array(), {{"fabric-loader", "0.15.0"}}),
       "This modpack doesn't specify a Minecraft version."},
      {"unsafe loader version", manifest("Pack", Json::array(), {{"minecraft", "1.20.1"}, {"forge", "../x"}}),
       "This modpack names a loader version the launcher can't use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    publish("V1", c.manifest);
    const Json answer = install("V1");
    ASSERT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"]["message"], c.message);
  }
  EXPECT_EQ(instances().size(), 0U);
  EXPECT_EQ(cdn.count("/files.example.net/a.jar"), 0U);
  EXPECT_TRUE(stdfs::is_empty(host->data_dir() / "instances"));
}

TEST_F(ModpackDevhost, DamagedPacksFailWithNothingLeftBehind) {
  const Json deps = {{"minecraft", "1.20.1"}};
  // Called after each failure: the downloaded pack has to be deleted on the way out of an error as
  // well as after a success.
  const auto no_pack_left = [&] {
    for (const auto& entry : stdfs::recursive_directory_iterator(host->data_dir() / "downloads")) {
      EXPECT_NE(entry.path().extension(), ".mrpack") << entry.path();
    }
  };
  // Cut short: the central directory is gone, so the pack is refused before an instance exists.
  publish("V0", manifest("Pack", Json::array(), deps), {{"overrides/a.txt", std::string(5000, 'a')}},
          "2024-01-01T00:00:00Z", [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
  EXPECT_EQ(install("V0")["error"]["message"], "This modpack file is corrupted.");
  EXPECT_EQ(instances().size(), 0U);
  no_pack_left();

  // A whole pack first, so that the damaged update below has an instance and an earlier
  // config/a.txt to leave alone.
  publish("V1", manifest("Pack", Json::array(), deps), {{"overrides/config/a.txt", "first text"}});
  const Json installed = install("V1");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  const std::string id = installed["value"]["id"];
  const stdfs::path dir = installed["value"]["game_dir"].get<std::string>();
  ASSERT_EQ(test::read_text(dir / "config/a.txt"), "first text");

  // One byte of a stored override changed: its data fails its check only as it is streamed out. The file it
  // would replace stays whole, no partial file is left and nothing after it is written.
  const std::string big(200000, 'b');
  // The entry is stored uncompressed so that its text can be found in the archive's bytes; the
  // changed byte lies halfway through the 200000. z.txt comes after it in the archive, which makes
  // it the file that must never be reached.
  publish("V2", manifest("Pack", Json::array(), deps),
          {{"overrides/config/a.txt", big, 0, true}, {"overrides/config/z.txt", "later"}},
          "2024-01-01T00:00:00Z", [&](std::string& bytes) { bytes[bytes.find(big) + 100000] = 'c'; });
  const Json failed = host->error("update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
  EXPECT_EQ(failed["message"], "A file operation failed.") << failed.dump();
  EXPECT_EQ(test::read_text(dir / "config/a.txt"), "first text");
  EXPECT_FALSE(stdfs::exists(dir / "config/z.txt"));
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  no_pack_left();
}

// Version V2 covers the cases side by side: alpha under a new file name, beta unchanged, gamma new
// and dropped.jar no longer listed, together with a new pack name, game version and loader.
TEST_F(ModpackDevhost, UpdateCheckAndUpdate) {
  publish("V1", manifest("Pack",
                         listed({{"mods/alpha.jar", "alpha 1", "/data/PA/versions/VA1/alpha.jar"},
                                 {"mods/beta.jar", "beta 1", "/data/PB/versions/VB1/beta.jar"},
                                 {"mods/dropped.jar", "dropped", "/data/PD/versions/VD1/dropped.jar"}}),
                         {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}));
  const Json installed = install("V1");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  const std::string id = installed["value"]["id"];
  const stdfs::path dir = installed["value"]["game_dir"].get<std::string>();

  // V1 is already installed, so its contents no longer matter; it is published again just to get
  // its version text for the list.
  const std::string v1 =
      publish("V1", manifest("Pack", Json::array(), {{"minecraft", "1.20.1"}}), {}, "2024-01-01T00:00:00Z");
  const std::string v2 =
      publish("V2",
              manifest("Pack renamed",
                       listed({{"mods/alpha-2.jar", "alpha 2", "/data/PA/versions/VA2/alpha-2.jar"},
                               {"mods/beta.jar", "beta 1", "/data/PB/versions/VB1/beta.jar"},
                               {"mods/gamma.jar", "gamma 1", "/data/PG/versions/VG1/gamma.jar"}}),
                       {{"minecraft", "1.21"}, {"quilt-loader", "0.26.0"}}),
              {}, "2024-06-01T00:00:00Z");
  // V1 stands first although V2 is dated later, so taking the first entry would find no update.
  api.serve("/v2/project/PACK/version", "[" + v1 + "," + v2 + "]", "application/json");

  const Json newer = host->value("check_modpack_update", {{"instanceId", id}});
  EXPECT_EQ(newer["id"], "V2");
  EXPECT_EQ(newer["source"], "modrinth");
  EXPECT_EQ(api.requests().back().path, "/v2/project/PACK/version");
  // The list is requested without a loader or game version filter, so versions for another loader
  // or game version are not held back by the request.
  EXPECT_EQ(api.requests().back().query, "");

  const Json result = host->value("update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
  // beta.jar keeps version VB1 and therefore appears neither as added nor as updated.
  EXPECT_EQ(result["added"], Json({"gamma.jar"}));
  // An updated file is reported under its new name, not the one it replaces.
  EXPECT_EQ(result["updated"], Json({"alpha-2.jar"}));
  EXPECT_EQ(result["instance"]["minecraft_version"], "1.21");
  EXPECT_EQ(result["instance"]["loader"], "quilt");
  EXPECT_EQ(result["instance"]["loader_version"], "0.26.0");
  EXPECT_EQ(result["instance"]["modpack_version_id"], "V2");
  // The instance keeps its name although the manifest of V2 says "Pack renamed".
  EXPECT_EQ(result["instance"]["name"], "Pack");
  EXPECT_EQ(instances()[0], result["instance"]);
  EXPECT_FALSE(stdfs::exists(dir / "mods/alpha.jar"));  // superseded under another name
  EXPECT_EQ(test::read_text(dir / "mods/alpha-2.jar"), "alpha 2");
  EXPECT_EQ(test::read_text(dir / "mods/dropped.jar"), "dropped");  // dropped by the pack: stays

  // The instance now records V2, the latest in the list, so the same check finds nothing.
  EXPECT_TRUE(host->value("check_modpack_update", {{"instanceId", id}}).is_null());

  const Json plain = host->value("create_instance", {{"request",
                                                      {{"name", "Plain"},
                                                       {"minecraft_version", "1.20.1"},
                                                       {"loader", "vanilla"},
                                                       {"loader_version", nullptr},
                                                       {"java_path", nullptr},
                                                       {"existing_game_dir", nullptr}}}});
  // For an instance without a pack the check quietly answers null, while asking for an update is
  // an error.
  EXPECT_TRUE(host->value("check_modpack_update", {{"instanceId", plain["id"]}}).is_null());
  EXPECT_EQ(host->error("update_modpack", {{"instanceId", plain["id"]}, {"versionId", "V2"}})["message"],
            "This instance wasn't created from a modpack.");
}

// A pack file the user turned off is superseded like one turned on: nothing of the old version stays in
// mods/.disabled, under its own name or under the name the new version keeps.
TEST_F(ModpackDevhost, UpdateRemovesTheTurnedOffFilesItSupersedes) {
  publish("V1", manifest("Pack",
                         listed({{"mods/alpha.jar", "alpha 1", "/data/PA/versions/VA1/alpha.jar"},
                                 {"mods/beta.jar", "beta 1", "/data/PB/versions/VB1/beta.jar"}}),
                         {{"minecraft", "1.20.1"}}));
  const Json installed = install("V1");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  const std::string id = installed["value"]["id"];
  const stdfs::path dir = installed["value"]["game_dir"].get<std::string>();
  // The records are read once before the loop, so the changes the devhost makes to the file
  // meanwhile do not disturb it.
  for (const auto& mod : records(dir))
    host->value("set_mod_enabled", {{"instanceId", id}, {"modId", mod["id"]}, {"enabled", false}});
  // Makes sure that turning off really moved the file, or the checks at the end would pass without
  // proving anything.
  ASSERT_TRUE(stdfs::exists(dir / "mods/.disabled/beta.jar"));

  // alpha changes its file name and beta keeps it, as the old turned-off file has to be found in
  // both cases.
  publish("V2", manifest("Pack",
                         listed({{"mods/alpha-2.jar", "alpha 2", "/data/PA/versions/VA2/alpha-2.jar"},
                                 {"mods/beta.jar", "beta 2", "/data/PB/versions/VB2/beta.jar"}}),
                         {{"minecraft", "1.20.1"}}));
  const Json result = host->value("update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
  EXPECT_EQ(result["updated"].size(), 2u) << result.dump();
  // The new versions are placed in mods itself, although the ones they replace were turned off.
  EXPECT_EQ(test::read_text(dir / "mods/beta.jar"), "beta 2");
  EXPECT_EQ(test::read_text(dir / "mods/alpha-2.jar"), "alpha 2");
  EXPECT_FALSE(stdfs::exists(dir / "mods/.disabled/alpha.jar"));
  EXPECT_FALSE(stdfs::exists(dir / "mods/.disabled/beta.jar"));
  // Two, not four: the new records take the place of the old ones.
  EXPECT_EQ(records(dir).size(), 2u);
}

TEST_F(ModpackDevhost, ListedFilesNeverLandOnLauncherRecordsOrFolders) {
  const Json deps = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}};
  // A file named "saves" would stand in the way of the worlds folder, and "[]" as the records file
  // would forget alpha.jar. Both are passed over and the install still succeeds.
  publish("V1", manifest("Pack",
                         listed({{"mods/alpha.jar", "alpha 1", "/data/PA/versions/VA1/alpha.jar"},
                                 {"saves", "not a folder", "/files/saves"},
                                 {"tolvar_mods.json", "[]", "/files/records"}}),
                         deps));
  const Json installed = install("V1");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  const std::string id = installed["value"]["id"];
  const stdfs::path dir = installed["value"]["game_dir"].get<std::string>();
  EXPECT_TRUE(stdfs::is_directory(dir / "saves"));
  ASSERT_EQ(records(dir).size(), 1U);

  // The user's world, screenshot and mod, then an update naming the records and folders again.
  test::write_text(dir / "saves/World/level.dat", "level");
  test::write_text(dir / "screenshots/shot.png", "png");
  user_install(id, "mine", "mine.jar");
  const std::string profiles = R"([{"id":"p","name":"Mine","mod_ids":[]}])";
  test::write_text(dir / "tolvar_mod_profiles.json", profiles);
  // The names vary in form: Tolvar_Mod_Profiles.json differs in case, which is the same file on a
  // file system that ignores case, and "screenshots/" ends in a slash. beta.jar shows that the
  // rest of the pack is still installed.
  publish("V2", manifest("Pack",
                         listed({{"tolvar_mods.json", "[]", "/files/records"},
                                 {"Tolvar_Mod_Profiles.json", "[]", "/files/profiles"},
                                 {"saves", "not a folder", "/files/saves"},
                                 {"screenshots/", "not a folder", "/files/screenshots"},
                                 {"mods/beta.jar", "beta 1", "/data/PB/versions/VB1/beta.jar"}}),
                         deps));
  const Json updated = host->value("update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
  EXPECT_EQ(updated["added"], Json({"beta.jar"}));
  EXPECT_EQ(test::read_text(dir / "saves/World/level.dat"), "level");
  EXPECT_EQ(test::read_text(dir / "screenshots/shot.png"), "png");
  EXPECT_EQ(test::read_text(dir / "tolvar_mod_profiles.json"), profiles);
  Json projects = Json::array();
  for (const auto& record : records(dir)) projects.push_back(record["project_id"]);
  // PA stays on record although V2 no longer lists it, the user's mod keeps its place and the new
  // file is added at the end.
  EXPECT_EQ(projects, Json({"PA", "mine", "PB"}));
  for (const char* path : {"/files/records", "/files/profiles", "/files/saves", "/files/screenshots"}) {
    // Reserved names are dropped before any request is made for them.
    EXPECT_EQ(cdn.count(path), 0U) << path;
  }
}

TEST_F(ModpackDevhost, UpdateLeavesTheUsersOwnContent) {
  const Json deps = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}};
  publish("V1",
          manifest("Pack", listed({{"mods/alpha.jar", "alpha 1", "/data/PA/versions/VA1/alpha.jar"}}), deps));
  const Json installed = install("V1");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  const std::string id = installed["value"]["id"];
  const stdfs::path dir = installed["value"]["game_dir"].get<std::string>();
  // Both records are kept whole, to show later that the update left every field as it was.
  const Json beta = user_install(id, "PB", "beta-user.jar");
  const Json shared = user_install(id, "PU", "shared.jar");
  const std::string shared_bytes = test::read_text(dir / "mods/shared.jar");

  // The new version carries the user's project PB under another name and another project at the user's
  // file name, as a listed file and as an override.
  publish("V2",
          manifest("Pack",
                   listed({{"mods/alpha-2.jar", "alpha 2", "/data/PA/versions/VA2/alpha-2.jar"},
                           {"mods/beta-2.jar", "beta 2", "/data/PB/versions/VB2/beta-2.jar"},
                           {"mods/shared.jar", "other", "/data/PZ/versions/VZ/shared.jar"}}),
                   deps),
          {{"overrides/mods/shared.jar", "override"}});
  // Of the three listed files just alpha belongs to the pack already. beta-2.jar would double the
  // user's PB, and the shared.jar of PZ would overwrite a file the user installed, so neither
  // counts as added.
  const Json result = host->value("update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
  EXPECT_EQ(result["updated"], Json({"alpha-2.jar"}));
  EXPECT_EQ(result["added"], Json::array());
  EXPECT_FALSE(stdfs::exists(dir / "mods/alpha.jar"));
  EXPECT_EQ(test::read_text(dir / "mods/alpha-2.jar"), "alpha 2");
  EXPECT_EQ(test::read_text(dir / "mods/beta-user.jar"), test::fabric_jar_bytes("PB", "user"));
  EXPECT_FALSE(stdfs::exists(dir / "mods/beta-2.jar"));
  // Neither the listed file nor the override of the same name replaced the user's jar.
  EXPECT_EQ(test::read_text(dir / "mods/shared.jar"), shared_bytes);
  EXPECT_EQ(cdn.count("/data/PB/versions/VB2/beta-2.jar"), 0U);

  const Json after = records(dir);
  // Three records: PZ gets none, since its file was not placed.
  ASSERT_EQ(after.size(), 3U) << after.dump();
  EXPECT_EQ(after[0], beta);
  EXPECT_EQ(after[1], shared);
  // The old PA record was removed and the new one added at the end, which is why it now follows
  // the user's two.
  EXPECT_EQ(after[2]["project_id"], "PA");
  EXPECT_EQ(after[2]["from_modpack"], true);
}

TEST_F(ModpackDevhost, CurseForgeSourceGoesToCurseForge) {
  ASSERT_EQ(host->invoke("set_curseforge_api_key", {{"apiKey", "k"}})["ok"], true);
  // Serves the pack's bytes on the file host; the CurseForge answers below point to that same
  // address.
  publish("V1", manifest("CF Pack", Json::array(), {{"minecraft", "1.20.1"}}));
  const std::string pack_url = cdn.url("/packs/V1.mrpack");
  const auto cf_file = [&](int id, const std::string& url, const std::string& date) {
    return Json{{"id", id},
                {"modId", 77},
                {"displayName", "CF " + std::to_string(id)},
                {"fileName", "pack.zip"},
                {"downloadUrl", url},
                {"gameVersions", {"1.20.1"}},
                {"dependencies", Json::array()},
                {"hashes", Json::array()},
                {"fileLength", 1},
                {"fileDate", date},
                {"downloadCount", 0}};
  };
  // The first requested id decides: 501 leads to the real pack and any other, such as 500, to a
  // text file. The handler refers to locals of this test, so no CurseForge request may arrive once
  // the body has ended.
  cf.on("POST", "/v1/mods/files", [&](const httplib::Request& req, httplib::Response& res) {
    const int id = json::parse_strict(req.body)["fileIds"][0];
    const std::string url = id == 501 ? pack_url : cdn.url("/other/readme.txt");
    res.set_content(Json{{"data", {cf_file(id, url, "2024-01-01T00:00:00Z")}}}.dump(), "application/json");
  });
  // Both files share one address, as the check needs just their ids and dates: 502 is the later
  // one.
  cf.on("GET", "/v1/mods/77/files", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data",
                          {cf_file(501, pack_url, "2024-01-01T00:00:00Z"),
                           cf_file(502, pack_url, "2024-05-01T00:00:00Z")}}}
                        .dump(),
                    "application/json");
  });
  cdn.serve("/other/readme.txt", "not a zip");

  // A CurseForge file that is not a Modrinth pack is refused before an instance exists.
  EXPECT_EQ(host->error("install_modpack",
                        {{"source", "curseforge"}, {"projectId", "77"}, {"versionId", "500"}})["message"],
            "This modpack file is corrupted.");
  EXPECT_EQ(instances().size(), 0U);

  const Json made =
      host->value("install_modpack", {{"source", "curseforge"}, {"projectId", "77"}, {"versionId", "501"}});
  EXPECT_EQ(made["modpack_source"], "curseforge");
  EXPECT_EQ(made["name"], "CF Pack");
  const Json newer = host->value("check_modpack_update", {{"instanceId", made["id"]}});
  // CurseForge sends the id as a number, but the launcher answers with text, as it does for
  // Modrinth.
  EXPECT_EQ(newer["id"], "502");
  EXPECT_EQ(newer["source"], "curseforge");
  // The check must follow the source stored with the instance and not ask Modrinth for project 77.
  EXPECT_EQ(api.count("/v2/project/77/version"), 0U);
}

// "Modrinth" with a capital is not an accepted source. Such an argument error is a plain string,
// unlike the objects with a `message` that the commands themselves answer.
TEST_F(ModpackDevhost, ArgumentsAreCheckedBeforeTheBody) {
  const Json answer =
      host->invoke("install_modpack", {{"source", "Modrinth"}, {"projectId", "PACK"}, {"versionId", "V1"}});
  ASSERT_TRUE(answer["error"].is_string());
  // Just the start is compared, so the rest of the message may change freely.
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
      "invalid args `source` for command `install_modpack`: unknown variant `Modrinth`"))
      << answer.dump();
  // Nothing was asked of the catalogue, so the command was refused before it began its work.
  EXPECT_EQ(api.count("/v2/version/V1"), 0U);
}

}  // namespace
}  // namespace tolvar
