// Installing, checking and updating content in a fabric 1.20.1 instance through the real tolvar-devhost,
// against a loopback fake Modrinth whose file host serves jars built here (real SHA-1 and SHA-512), then
// toggling, a profile, uninstalling, the untracked scan and identifying dropped bytes in the same instance.
#include <gtest/gtest.h>

#include <array>

#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using test::CatalogueVersion;
using test::fabric_jar_bytes;
using test::modrinth_dependency;

// The order counts: member_names gives a vector, so a record with the same members in another
// sequence fails the comparison.
const std::vector<std::string> kRecordKeys{"id",
                                           "project_id",
                                           "version_id",
                                           "source",
                                           "project_type",
                                           "name",
                                           "version_number",
                                           "loader",
                                           "minecraft_version",
                                           "author",
                                           "description",
                                           "icon_url",
                                           "file_name",
                                           "enabled",
                                           "installed_at",
                                           "dependencies",
                                           "sha1",
                                           "world",
                                           "from_modpack"};

std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Builds a version for fabric 1.20.1 with a single file. Its bytes are made from the project and
// version ids, so a test can call fabric_jar_bytes with the same pair to tell which version lies
// on disk, even when two versions share a file name.
CatalogueVersion install_jar_version(const std::string& id, const std::string& project,
                                     const std::string& date, const std::string& file,
                                     Json dependencies = Json::array()) {
  return {id,
          project,
          date,
          {"fabric"},
          {"1.20.1"},
          std::move(dependencies),
          {{file, fabric_jar_bytes(project, id)}}};
}

// One instance lives through install, update, toggle, profile, uninstall and identification, and
// later steps use the ids and file states of earlier ones. The catalogue is filled before the host
// starts. Besides the projects to install, it holds one for a hand-copied jar, one for dropped
// bytes and one that does not fit the instance.
TEST(ContentInstallDevhost, InstallCheckUpdateAndManageAnInstancesContent) {
  test::FakeHttpServer fake;
  fake.serve("/v2/tag/category", "[]", "application/json");
  test::FakeCatalogue catalogue(fake);
  catalogue.project("sodium", "Sodium");
  // Only s1 asks for fapi, so installing this version by name is what brings the dependency in.
  catalogue.version(install_jar_version("s1", "sodium", "2024-01-01T00:00:00Z", "sodium-1.jar",
                                        Json::array({modrinth_dependency("fapi", "required")})));
  // Added before the older s2 on purpose of the update check: neither the first nor the last
  // version listed is the newest, only the dates tell.
  catalogue.version(install_jar_version("s3", "sodium", "2024-06-01T00:00:00Z", "sodium-3.jar"));
  catalogue.version(install_jar_version("s2", "sodium", "2024-03-01T00:00:00Z", "sodium-2.jar"));
  catalogue.project("fapi", "Fabric API");
  catalogue.version(install_jar_version("f1", "fapi", "2024-01-01T00:00:00Z", "fabric-api.jar"));
  catalogue.project("pack", "Pack", "resourcepack");
  // The loader here is "minecraft" and not "fabric", yet the pack installs into the fabric
  // instance below.
  catalogue.version({"pk1",
                     "pack",
                     "2024-01-01T00:00:00Z",
                     {"minecraft"},
                     {"1.20.1"},
                     Json::array(),
                     {{"p.zip", "pack bytes"}}});
  catalogue.project("known", "Known Mod");
  catalogue.version(install_jar_version("k1", "known", "2024-01-01T00:00:00Z", "known-1.0.jar"));
  catalogue.project("dropped", "Dropped Mod");
  catalogue.version(install_jar_version("d1", "dropped", "2024-01-01T00:00:00Z", "dropped-1.0.jar"));
  catalogue.project("oldmod", "Old Mod");
  // Made for 1.19.2 only, so its game version is what rules it out for this instance.
  catalogue.version({"o1",
                     "oldmod",
                     "2022-01-01T00:00:00Z",
                     {"fabric"},
                     {"1.19.2"},
                     Json::array(),
                     {{"old.jar", fabric_jar_bytes("oldmod", "o1")}}});

  test::TempDir home;
  test::DevhostProcess host(home.path(), Json{{"modrinth", fake.base()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json instance =
      host.value("create_instance",
                 {{"request", {{"name", "Content"}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
  const std::string id = instance["id"];
  const stdfs::path game = instance["game_dir"].get<std::string>();
  // The version is a Json value so that a call can pass null, which leaves the choice of version
  // to the host.
  const auto request = [&](const std::string& project, const Json& version, const std::string& type) {
    return Json{{"request",
                 {{"instance_id", id},
                  {"project_id", project},
                  {"version_id", version},
                  {"source", "modrinth"},
                  {"project_type", type},
                  {"world", nullptr}}}};
  };

  // A named version with its required dependency.
  const Json installed = host.value("install_mod", request("sodium", "s1", "mod"));
  // The requested item and the items it pulled in are reported separately, so a caller can tell
  // what was added on its behalf.
  EXPECT_EQ(installed["installed"]["file_name"], "sodium-1.jar");
  ASSERT_EQ(installed["installed_dependencies"].size(), 1u);
  EXPECT_EQ(installed["installed_dependencies"][0]["project_id"], "fapi");
  EXPECT_EQ(test::read_text(game / "mods" / "sodium-1.jar"), fabric_jar_bytes("sodium", "s1"));
  EXPECT_TRUE(stdfs::exists(game / "mods" / "fabric-api.jar"));
  const std::string record_text = test::read_text(game / "tolvar_mods.json");
  const Json record = json::parse_strict(record_text);
  // Parsing the text and writing it out again must give the same bytes, which checks indentation
  // and member order at once.
  EXPECT_EQ(record_text, json::dump_pretty(record));  // two-space layout
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(member_names(record[0]), kRecordKeys);
  // The answer carries the very record that was stored, and the requested mod comes before its
  // dependency in the file.
  EXPECT_EQ(record[0], installed["installed"]);
  // Kept for the toggle, and again after the update, where the entry must still be found under
  // this id.
  const std::string sodium_id = installed["installed"]["id"];

  // Asking for the same version twice is refused; a different version of an installed project
  // replaces it instead, as the second test shows.
  EXPECT_EQ(host.error("install_mod", request("sodium", "s1", "mod"))["message"], "Already installed.");

  // A resource pack, newest version chosen, joins the game's pack order.
  const Json pack = host.value("install_mod", request("pack", nullptr, "resourcepack"));
  EXPECT_EQ(pack["installed"]["project_type"], "resourcepack");
  EXPECT_EQ(test::read_text(game / "resourcepacks" / "p.zip"), "pack bytes");
  // The test never writes options.txt itself, so the line comes from the install, with "vanilla"
  // placed ahead of the pack.
  EXPECT_NE(test::read_text(game / "options.txt").find("resourcePacks:[\"vanilla\",\"file/p.zip\"]"),
            std::string::npos);

  // An unsuitable version is a normal answer with a reason, not an error. Both lists stay empty
  // because neither a missing dependency nor a conflict is involved.
  EXPECT_EQ(host.value("check_mod_compatibility",
                       {{"instanceId", id}, {"source", "modrinth"}, {"versionId", "o1"}}),
            (Json{{"compatible", false},
                  {"reason", "This version doesn't support 1.20.1 on fabric."},
                  {"missing_dependencies", Json::array()},
                  {"incompatible_with", Json::array()}}));

  // The newest of an unsorted list is offered for sodium only.
  const Json updates = host.value("check_mod_updates", {{"instanceId", id}});
  // One entry per record, in record order: sodium, its dependency, the pack.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0]["installed"]["project_id"], "sodium");
  EXPECT_EQ(updates[0]["latest"]["id"], "s3");
  EXPECT_EQ(updates[1]["latest"], nullptr);
  EXPECT_EQ(updates[2]["latest"], nullptr);
  // With checked true on every entry, a null latest means that nothing newer was found, not that
  // the lookup was left out.
  for (const auto& entry : updates) EXPECT_EQ(entry["checked"], true);

  // Turned off, then updated: the new file is on, the old one leaves .disabled, the entry keeps its id.
  EXPECT_EQ(host.value("set_mod_enabled", {{"instanceId", id}, {"modId", sodium_id}, {"enabled", false}}),
            nullptr);
  EXPECT_TRUE(stdfs::exists(game / "mods" / ".disabled" / "sodium-1.jar"));
  const Json applied = host.value("apply_all_mod_updates", {{"instanceId", id}});
  // The outcome names items by their title, and items without an update appear in neither list.
  EXPECT_EQ(applied, (Json{{"updated", {"Sodium"}}, {"failed", Json::array()}}));
  EXPECT_EQ(test::read_text(game / "mods" / "sodium-3.jar"), fabric_jar_bytes("sodium", "s3"));
  // The old file could have been left in either folder, so both are checked: it was in .disabled
  // when the update ran.
  EXPECT_FALSE(stdfs::exists(game / "mods" / ".disabled" / "sodium-1.jar"));
  EXPECT_FALSE(stdfs::exists(game / "mods" / "sodium-1.jar"));
  Json list = host.value("list_installed_mods", {{"instanceId", id}});
  ASSERT_EQ(list.size(), 3u);
  // The updated record moved from the front to the end of the list, which is why the other two ids
  // are read from positions 0 and 1.
  EXPECT_EQ(list[2]["id"], sodium_id);
  EXPECT_EQ(list[2]["version_id"], "s3");
  // The item was off before the update, and updating turned it on.
  EXPECT_EQ(list[2]["enabled"], true);
  const std::string fapi_id = list[0]["id"];
  const std::string pack_id = list[1]["id"];

  // A profile turns its items off and on again.
  const Json profile =
      host.value("create_mod_profile", {{"instanceId", id}, {"name", "Libraries"}, {"modIds", {fapi_id}}});
  // The flag applies to the profile's own items, here only the library; sodium is not part of it.
  host.value("apply_mod_profile", {{"instanceId", id}, {"profileId", profile["id"]}, {"enabled", false}});
  EXPECT_TRUE(stdfs::exists(game / "mods" / ".disabled" / "fabric-api.jar"));
  host.value("apply_mod_profile", {{"instanceId", id}, {"profileId", profile["id"]}, {"enabled", true}});
  EXPECT_TRUE(stdfs::exists(game / "mods" / "fabric-api.jar"));

  // Uninstalling the pack takes its file, its record and its place in the order.
  EXPECT_EQ(host.value("uninstall_mod", {{"instanceId", id}, {"modId", pack_id}}), nullptr);
  EXPECT_FALSE(stdfs::exists(game / "resourcepacks" / "p.zip"));
  // Searched as a bare entry, so the check holds whatever else the line contains.
  EXPECT_EQ(test::read_text(game / "options.txt").find("file/p.zip"), std::string::npos);
  EXPECT_EQ(host.value("list_installed_mods", {{"instanceId", id}}).size(), 2u);

  // A hand-copied known jar is identified with one hash lookup; an unknown file is listed.
  test::write_text(game / "mods" / "copied.jar", fabric_jar_bytes("known", "k1"));
  test::write_text(game / "mods" / "mystery.bin", "who knows");
  // Drops the requests of the earlier steps, so the count covers the scan alone.
  fake.clear_log();
  EXPECT_EQ(host.value("scan_untracked_mods", {{"instanceId", id}}),
            json::parse_strict(R"({"identified":[{"file_name":"copied.jar","name":"Known Mod"}],)"
                               R"("unidentified":["mystery.bin"]})"));
  EXPECT_EQ(fake.count("/v2/version_files"), 1u);

  // Dropped bytes are stored under Modrinth's file name.
  const std::string dropped = fabric_jar_bytes("dropped", "d1");
  Json bytes = Json::array();
  // The cast keeps each number between 0 and 255. Where char is signed, byte 0xE9 would otherwise
  // be sent as -23 instead of 233.
  for (const char c : dropped) bytes.push_back(static_cast<unsigned char>(c));
  const Json identified = host.value("identify_mod_bytes", {{"instanceId", id}, {"bytes", bytes}});
  EXPECT_EQ(identified["file_name"], "dropped-1.0.jar");
  EXPECT_EQ(test::read_text(game / "mods" / "dropped-1.0.jar"), dropped);
  // Two records were left after the uninstall, and the scanned jar and the dropped one make four.
  // The unidentified file gets no record.
  EXPECT_EQ(host.value("list_installed_mods", {{"instanceId", id}}).size(), 4u);
}

// Installed content keeps one file per item under the name it records, never makes a world, and lists what
// it cannot name.
TEST(ContentInstallDevhost, OneFilePerItemUnderItsRecordedName) {
  test::FakeHttpServer fake;
  fake.serve("/v2/tag/category", "[]", "application/json");
  test::FakeCatalogue catalogue(fake);
  catalogue.project("same", "Same Name");
  catalogue.version(install_jar_version("n1", "same", "2024-01-01T00:00:00Z", "same.jar"));
  // Same file name as n1 but different bytes, so only the content shows which of the two is
  // installed.
  catalogue.version(install_jar_version("n2", "same", "2024-02-01T00:00:00Z", "same.jar"));
  catalogue.project("slash", "Slashed");
  catalogue.version(install_jar_version("l1", "slash", "2024-01-01T00:00:00Z", "sub/slash.jar"));
  catalogue.project("back", "Backslashed");
  // The backslash belongs to the file name only; the download gets a plain path of its own, passed
  // along with the version below.
  fake.serve("/files/back.jar", fabric_jar_bytes("back", "b1"));
  catalogue.version(
      {"b1",
       "back",
       "2024-01-01T00:00:00Z",
       {"fabric"},
       {"1.20.1"},
       Json::array(),
       {{"sub\\back.jar", fabric_jar_bytes("back", "b1"), true, false, fake.url("/files/back.jar")}}});
  catalogue.project("dp", "Data", "datapack");
  catalogue.version(
      {"d1", "dp", "2024-01-01T00:00:00Z", {"datapack"}, {"1.20.1"}, Json::array(), {{"dp.zip", "data"}}});

  test::TempDir home;
  test::DevhostProcess host(home.path(), Json{{"modrinth", fake.base()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json instance =
      host.value("create_instance",
                 {{"request", {{"name", "Content"}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
  const std::string id = instance["id"];
  const stdfs::path mods = stdfs::path(instance["game_dir"].get<std::string>()) / "mods";
  const stdfs::path saves = mods.parent_path() / "saves";
  // Uses invoke and not value, so the caller gets the whole answer and can look at "ok", "value"
  // or "error" for successes and refusals alike.
  const auto install = [&](const std::string& project, const std::string& version, const std::string& type,
                           const Json& world = nullptr) {
    return host.invoke("install_mod", {{"request",
                                        {{"instance_id", id},
                                         {"project_id", project},
                                         {"version_id", version},
                                         {"source", "modrinth"},
                                         {"project_type", type},
                                         {"world", world}}}});
  };
  const auto set_enabled = [&](const Json& mod_id, bool enabled) {
    return host.invoke("set_mod_enabled", {{"instanceId", id}, {"modId", mod_id}, {"enabled", enabled}});
  };

  // A turned-off item updated to a file of the same name: the new file alone, and it turns off again.
  const Json same = install("same", "n1", "mod")["value"]["installed"];
  // Puts n1 into .disabled, exactly where n2 will have to go when it is turned off later.
  ASSERT_EQ(set_enabled(same["id"], false)["ok"], true);
  ASSERT_EQ(install("same", "n2", "mod")["ok"], true);
  EXPECT_EQ(test::read_text(mods / "same.jar"), fabric_jar_bytes("same", "n2"));
  EXPECT_FALSE(stdfs::exists(mods / ".disabled" / "same.jar"));
  // Uses the id from the first install, so the update must have kept the entry. A leftover n1 in
  // .disabled would occupy the destination of this move.
  ASSERT_EQ(set_enabled(same["id"], false)["ok"], true);
  EXPECT_FALSE(stdfs::exists(mods / "same.jar"));
  EXPECT_EQ(test::read_text(mods / ".disabled" / "same.jar"), fabric_jar_bytes("same", "n2"));

  // A provider file name holding a separator is recorded as written, so toggling and uninstalling reach it.
  for (const auto& [project, version, written] : std::vector<std::array<std::string, 3>>{
           {"slash", "l1", "sub_slash.jar"}, {"back", "b1", "sub_back.jar"}}) {
    // Names the project in a failure message, since both rounds run the same checks.
    SCOPED_TRACE(project);
    const Json answer = install(project, version, "mod");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const Json record = answer["value"]["installed"];
    // Either separator becomes an underscore, so "sub/slash.jar" is recorded as "sub_slash.jar".
    // The name on disk is the same, and no subfolder is involved.
    EXPECT_EQ(record["file_name"], written);
    EXPECT_EQ(test::read_text(mods / written), fabric_jar_bytes(project, version));
    ASSERT_EQ(set_enabled(record["id"], false)["ok"], true);
    EXPECT_TRUE(stdfs::exists(mods / ".disabled" / written));
    EXPECT_FALSE(stdfs::exists(mods / written));
    // Removed while turned off, so the uninstall has to find the file in .disabled and not in
    // mods.
    ASSERT_EQ(host.invoke("uninstall_mod", {{"instanceId", id}, {"modId", record["id"]}})["ok"], true);
    EXPECT_FALSE(stdfs::exists(mods / ".disabled" / written));
  }

  // A data pack for a world that is not there makes no world; an existing world gets it.
  fake.clear_log();
  EXPECT_EQ(install("dp", "d1", "datapack", "Ghost")["error"]["message"], "This world could not be found.");
  EXPECT_FALSE(stdfs::exists(saves / "Ghost"));
  // The world is looked up before the download: the refused request never fetched the pack.
  EXPECT_EQ(fake.count("/files/d1/dp.zip"), 0u);
  // A bare folder is enough to count as a world here; its datapacks folder comes with the install.
  stdfs::create_directories(saves / "Real");
  ASSERT_EQ(install("dp", "d1", "datapack", "Real")["ok"], true);
  EXPECT_EQ(test::read_text(saves / "Real" / "datapacks" / "dp.zip"), "data");

  // A jar whose name is not UTF-8 is listed as unidentified, under its name with each stray byte replaced.
  test::write_text(mods / "caf\xe9-\xff.jar", "latin-1 named");
  fake.clear_log();
  // Each of the two stray bytes becomes U+FFFD, three bytes in UTF-8, so the answer remains valid
  // JSON text.
  EXPECT_EQ(host.value("scan_untracked_mods", {{"instanceId", id}}),
            (Json{{"identified", Json::array()}, {"unidentified", {"caf\xEF\xBF\xBD-\xEF\xBF\xBD.jar"}}}));
  // No hash was looked up for this file, although it was the only untracked one in the folder.
  EXPECT_EQ(fake.count("/v2/version_files"), 0u);
  // Only the reported name is altered; the file keeps its original bytes as its name on disk.
  EXPECT_TRUE(stdfs::exists(mods / "caf\xe9-\xff.jar"));
}

}  // namespace
}  // namespace tolvar
