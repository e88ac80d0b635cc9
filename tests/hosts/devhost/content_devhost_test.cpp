// The installed-content commands through the real tolvar-devhost with a temporary HOME and a loopback
// Modrinth that knows files by SHA-1: scan, identify, list, toggle, resource-pack order, profiles and
// uninstall.
#include <gtest/gtest.h>

#include "support/devhost_process.hpp"
#include "support/fake_modrinth_files.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(ContentThroughDevhost, ScanIdentifyToggleOrderProfilesAndUninstall) {
  test::FakeHttpServer server;
  test::FakeModrinthFiles modrinth(server);
  modrinth.add_project("PK", "Known Mod", "mod");
  modrinth.add_project("PP", "Nice Pack", "resourcepack");
  modrinth.add_file({"known jar bytes", "VK", "PK", "known-1.0.jar"});
  modrinth.add_file({"pack bytes", "VP", "PP", "nice-pack.zip"});

  test::TempDir home;
  test::DevhostProcess host(home.path(), Json{{"modrinth", server.base()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json inst = host.value("create_instance", {{"request",
                                                    {{"name", "Content"},
                                                     {"minecraft_version", "1.20.1"},
                                                     {"loader", "vanilla"},
                                                     {"loader_version", nullptr},
                                                     {"java_path", nullptr},
                                                     {"existing_game_dir", nullptr}}}});
  const std::string id = inst["id"];
  const stdfs::path game = inst["game_dir"].get<std::string>();
  const Json on_instance{{"instanceId", id}};

  EXPECT_EQ(host.error("list_installed_mods", {{"instanceId", "nope"}})["message"],
            "This instance could not be found.");
  EXPECT_EQ(host.value("list_installed_mods", on_instance), Json::array());

  // A hand-copied known jar and an unknown file.
  test::write_text(game / "mods" / "copied.jar", "known jar bytes");
  test::write_text(game / "mods" / "mystery.bin", "who knows");
  server.clear_log();
  EXPECT_EQ(host.value("scan_untracked_mods", on_instance),
            json::parse_strict(R"({"identified":[{"file_name":"copied.jar","name":"Known Mod"}],)"
                               R"("unidentified":["mystery.bin"]})"));
  EXPECT_EQ(server.count("/v2/version_files"), 1u);

  // The dropped pack is stored under Modrinth's name.
  const std::string pack = "pack bytes";
  const Json identified = host.value(
      "identify_mod_bytes", {{"instanceId", id}, {"bytes", std::vector<int>(pack.begin(), pack.end())}});
  EXPECT_EQ(identified["file_name"], "nice-pack.zip");
  EXPECT_EQ(identified["project_type"], "resourcepack");
  EXPECT_EQ(test::read_text(game / "resourcepacks" / "nice-pack.zip"), pack);

  const Json listed = host.value("list_installed_mods", on_instance);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys_of(listed[0]),
            (std::vector<std::string>{"id", "project_id", "version_id", "source", "project_type", "name",
                                      "version_number", "loader", "minecraft_version", "author",
                                      "description", "icon_url", "file_name", "enabled", "installed_at",
                                      "dependencies", "sha1", "world", "from_modpack"}));
  EXPECT_EQ(listed[0]["sha1"], sha1_hex("known jar bytes"));
  EXPECT_EQ(listed[0]["loader"], "vanilla");
  const std::string jar_id = listed[0]["id"];
  const std::string pack_id = listed[1]["id"];
  const std::string stored = test::read_text(game / "tolvar_mods.json");
  EXPECT_TRUE(stored.starts_with("[\n  {\n    \"id\": \"" + jar_id + "\",\n")) << stored;

  // Turning off, with the dispatcher refusing a text for the flag.
  EXPECT_FALSE(
      host.invoke("set_mod_enabled", {{"instanceId", id}, {"modId", jar_id}, {"enabled", "false"}})["ok"]);
  EXPECT_EQ(host.value("set_mod_enabled", {{"instanceId", id}, {"modId", jar_id}, {"enabled", false}}),
            nullptr);
  EXPECT_TRUE(stdfs::exists(game / "mods" / ".disabled" / "copied.jar"));
  EXPECT_EQ(
      host.error("set_mod_enabled", {{"instanceId", id}, {"modId", "nobody"}, {"enabled", true}})["message"],
      "This mod could not be found.");

  // The resource-pack order: a tracked pack missing from options.txt comes first.
  test::write_text(game / "options.txt", "lang:en_us\nresourcePacks:[\"vanilla\",\"fabric\"]\n");
  EXPECT_EQ(host.value("get_resourcepack_order", on_instance), Json::array({"nice-pack.zip"}));
  EXPECT_EQ(host.value("set_resourcepack_order",
                       {{"instanceId", id}, {"orderedFiles", {"nice-pack.zip", "b.zip"}}}),
            nullptr);
  EXPECT_EQ(test::read_text(game / "options.txt"),
            "lang:en_us\nresourcePacks:[\"vanilla\",\"fabric\",\"file/nice-pack.zip\",\"file/b.zip\"]\n");

  // Profiles: create, rename, apply (turning the jar back on), delete.
  const Json profile =
      host.value("create_mod_profile", {{"instanceId", id}, {"name", "Both"}, {"modIds", {jar_id, pack_id}}});
  EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"id", "name", "mod_ids"}));
  Json renamed = profile;
  renamed["name"] = "Renamed";
  EXPECT_EQ(host.value("update_mod_profile", {{"instanceId", id}, {"profile", renamed}}), renamed);
  EXPECT_EQ(host.value("list_mod_profiles", on_instance), Json::array({renamed}));
  const Json applied =
      host.value("apply_mod_profile", {{"instanceId", id}, {"profileId", profile["id"]}, {"enabled", true}});
  EXPECT_EQ(applied[0]["enabled"], true);
  EXPECT_TRUE(stdfs::exists(game / "mods" / "copied.jar"));
  EXPECT_EQ(host.value("delete_mod_profile", {{"instanceId", id}, {"profileId", profile["id"]}}), nullptr);
  EXPECT_EQ(host.error("apply_mod_profile",
                       {{"instanceId", id}, {"profileId", profile["id"]}, {"enabled", true}})["message"],
            "This mod profile could not be found.");

  // Uninstalling the pack removes its file, its record and its order entry.
  EXPECT_EQ(host.value("uninstall_mod", {{"instanceId", id}, {"modId", pack_id}}), nullptr);
  EXPECT_FALSE(stdfs::exists(game / "resourcepacks" / "nice-pack.zip"));
  EXPECT_EQ(test::read_text(game / "options.txt"),
            "lang:en_us\nresourcePacks:[\"vanilla\",\"fabric\",\"file/b.zip\"]\n");
  EXPECT_EQ(host.value("list_installed_mods", on_instance).size(), 1u);

  // A chosen file that cannot be read.
  EXPECT_EQ(host.error("identify_mod_file",
                       {{"instanceId", id}, {"filePath", (game / "none.jar").string()}})["message"],
            "Couldn't read that file.");
}

}  // namespace
}  // namespace tolvar
