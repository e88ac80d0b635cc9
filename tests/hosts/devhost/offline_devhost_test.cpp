// The always-offline preference through the real tolvar-devhost: every outside service is one loopback fake
// that records what it is asked, and every command of `tolvar-devhost --list-commands` is called, those that
// can reach a service with arguments that take them there (a Microsoft account whose game token has run out,
// a CurseForge key, a modpack instance with a tracked mod, a saved skin, a log naming a missing mod). Nothing
// is asked: each answer comes from what is on disk or is an error, the offline error where a service was the
// only way.
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>

#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "support/skin_png.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// These ids tie the setup together: the same values stand in auth.json, in the saved skins and in
// the command arguments. Notch is the Microsoft account and active at the start, Steve is the
// offline account.
const char* kOfflineNotchId = "069a79f444e94726a5befca90e38aaf5";
const char* kOfflineSteveId = "5627dd98e6be3c21b8a8e92344183641";
// Compared word for word with the answer's message, but only for the calls marked `offline` below.
const char* kOffline = "You're offline. Connect to the internet to use this feature.";

// Each of these is pointed at the one fake server. An endpoint missing from the list would keep
// whatever address the host has for it, and requests sent there would not be counted, so a new
// service has to be added here for the test to cover it.
constexpr const char* kEndpointKeys[] = {
    "mojang_meta",     "mojang_resources",   "minecraft_services", "session_server", "mojang_api",
    "microsoft_login", "xbox_user_auth",     "xbox_xsts",          "modrinth",       "modrinth_cdn",
    "curseforge",      "fabric_meta",        "quilt_meta",         "forge_files",    "forge_maven",
    "neoforge_maven",  "forgewrapper",       "adoptium",           "mineskin",       "player_heads",
    "paste",           "connectivity_check", "update_feed",        "launcher_site",  "discord_cdn"};

// Asks the built binary for its command table, so a newly added command is picked up without a
// change here. If the process cannot be started the list is empty, which the size check in the
// test turns into a failure.
std::vector<std::string> listed_commands() {
  const std::string exe = std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost --list-commands";
  std::vector<std::string> names;
  FILE* out = ::popen(exe.c_str(), "r");
  if (!out) return names;
  std::string line;
  // `c` is an int because fgetc returns EOF outside the range of a byte; stored in a char, EOF
  // could be mistaken for a real byte or never be recognised.
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      // clear() follows the move because a moved-from string has an unspecified value, and the
      // next name must start out empty.
      names.push_back(std::move(line));
      line.clear();
    }
  }
  ::pclose(out);
  return names;
}

// Builds the list of numbers in which the byte-taking commands receive a file. The loop variable
// is unsigned so that high bytes stay positive: the first byte of a PNG, 0x89, becomes 137 and not
// -119.
Json offline_byte_array(const std::string& bytes) {
  Json out = Json::array();
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

// The order matters: settings and accounts are written, the host starts, an instance with its
// mods, log and skins is built, the chosen calls run, and the remaining commands follow. One
// request counter spans all of it.
TEST(AlwaysOfflineDevhost, NoCommandSendsARequest) {
  test::TempDir home;
  test::FakeHttpServer fake;  // answers nothing it is asked, and records it
  // The settings are on disk before the host starts, so its startup already runs under the
  // preference and a request made then would be counted as well. The CurseForge key lets those
  // calls get past the point where a missing key would end them.
  const stdfs::path data = home / ".local/share/com.tolvarlauncher.app";
  test::write_text(
      data / "settings.json",
      R"({"offline_mode": "alwaysoffline", "curseforge_api_key": "cf-key", "microsoft_client_id": "client-1"})");
  // A Microsoft account whose game token ran out an hour after 1970: every use of it asks for a refresh.
  test::write_text(
      data / "auth.json",
      json::dump_pretty(
          Json{{"accounts",
                {{{"session_type", "microsoft"},
                  {"profile", {{"id", kOfflineNotchId}, {"name", "Notch"}}},
                  {"access_token", "old-game-token"},
                  {"refresh_token", "refresh-token"},
                  {"expires_at", 3600}},
                 {{"session_type", "offline"}, {"profile", {{"id", kOfflineSteveId}, {"name", "Steve"}}}}}},
               {"active_profile_id", kOfflineNotchId}}));
  // All services share one address, so a single total of 0 speaks for every one of them.
  Json endpoints = Json::object();
  for (const char* key : kEndpointKeys) endpoints[key] = fake.base();
  // The MineSkin key comes in through the environment, so that sync_skin_to_mineskin is not turned
  // away for want of a key before it gets to the network.
  test::DevhostProcess host(home.path(), endpoints, {.extra_env = {"TOLVAR_MINESKIN_API_KEY=msk-key"}});
  ASSERT_TRUE(host.ready());

  // A Fabric instance from a Modrinth pack, one tracked mod, one untracked jar and a log naming a missing
  // mod.
  Json made = host.value("create_instance", {{"request",
                                              {{"name", "Offline"},
                                               {"minecraft_version", "1.20.1"},
                                               {"loader", "fabric"},
                                               {"loader_version", "0.15.11"}}}});
  // The host chose this id, and nearly all later arguments refer to the instance by it.
  const std::string id = made["id"];
  // These fields mark the instance as coming from a pack, which gives check_modpack_update and
  // update_modpack something to look up. "pack-1" differs from the "pack-2" asked for later.
  made["modpack_source"] = "modrinth";
  made["modpack_project_id"] = "pack";
  made["modpack_version_id"] = "pack-1";
  host.value("update_instance", {{"instance", made}});
  // Reads the host's JSON into the launcher's own type, which gives the game folder and the value
  // that save_installed_mods needs.
  const instance::MinecraftInstance inst = instance::deserialize_instance(made);
  const stdfs::path game = inst.game_dir;
  // Both jars lie in the mods folder, but only this one gets a record below. The other stays
  // unknown to the launcher and is there for the scan and identify commands.
  test::write_text(game / "mods/sodium-0.5.jar", test::fabric_jar_bytes("sodium", "0.5"));
  test::write_text(game / "mods/loose-1.0.jar", test::fabric_jar_bytes("loose", "1.0"));
  mods::InstalledMod sodium;
  // The record is written directly because installing the mod through the host would need the
  // network. Its id is kept for the update_mod call.
  sodium.id = mods::new_record_id();
  sodium.project_id = "AANobbMI";
  sodium.version_id = "old-sodium";
  sodium.name = "Sodium";
  sodium.version_number = "0.5";
  sodium.loader = "fabric";
  sodium.minecraft_version = "1.20.1";
  // Must be the name of the jar written above, since it ties the record to the file. The version
  // "old-sodium" likewise differs from the "new-sodium" that the calls ask for.
  sodium.file_name = "sodium-0.5.jar";
  mods::save_installed_mods(inst, {sodium});
  test::write_text(game / "logs/latest.log",
                   "[12:00:02] [main/ERROR]: Incompatible mods found!\n"
                   "\t - Mod 'Sodium' (sodium) 0.5 requires any version of fabric-api, which is missing!\n");
  // Adding skins from bytes needs no service, so it works in this mode. The returned ids are used
  // by select_saved_skin and, for Steve, by sync_skin_to_mineskin.
  const Json skin = host.value("add_saved_skin_bytes", {{"profileId", kOfflineNotchId},
                                                        {"bytes", offline_byte_array(test::make_png(64, 64))},
                                                        {"variant", "classic"}});
  const Json steve_skin =
      host.value("add_saved_skin_bytes", {{"profileId", kOfflineSteveId},
                                          {"bytes", offline_byte_array(test::make_png(64, 64, 2))},
                                          {"variant", "classic"}});
  const std::string jar = (game / "mods/loose-1.0.jar").string();
  const Json ids{{"instanceId", id}};
  // Takes its argument by value and returns it with the instance id added, so each call in the
  // table gets its own copy.
  const auto with = [&](Json args) {
    args["instanceId"] = id;
    return args;
  };
  const Json modrinth_query{
      {"query", "sodium"},           {"project_type", "mod"}, {"loader", nullptr}, {"game_version", nullptr},
      {"categories", Json::array()}, {"sort", "relevance"},   {"offset", 0},       {"limit", 20},
      {"source", "modrinth"}};
  // Only the source changes, so the two searches differ in the service they would have to ask.
  Json curseforge_query = modrinth_query;
  curseforge_query["source"] = "curseforge";

  // Each command that can reach an outside service, with arguments that take it there. `offline`: its answer
  // is the offline error.
  struct Call {
    std::string name;
    Json args;
    // False does not promise success. It means that the answer is not compared with the offline
    // error, because the command may answer from disk or fail for another reason. The demand for
    // zero requests holds either way.
    bool offline = false;
  };
  // Calls run from top to bottom and share one host, so each meets the state left by those before
  // it. The Microsoft account has to stay active for the session, skin and cape calls, which is
  // why the switch to Steve stands near the end, just before the one call that needs him.
  const std::vector<Call> calls{
      {"force_network_check", Json::object()},
      {"set_offline_mode", {{"preference", "alwaysoffline"}}},
      {"get_session", Json::object()},
      {"login_microsoft", Json::object(), true},
      {"switch_account", {{"profileId", kOfflineNotchId}}},
      {"list_minecraft_versions", Json::object(), true},
      {"list_loader_versions", {{"loader", "fabric"}, {"minecraftVersion", "1.20.1"}}},
      {"loader_install_supported", {{"loader", "forge"}}},
      {"ensure_default_java", Json::object()},
      {"ensure_instance_installed", ids},
      {"launch_instance", with({{"targetServer", nullptr}})},
      {"validate_instance", {{"id", id}}},
      {"search_mods", {{"query", modrinth_query}}, true},
      {"search_mods", {{"query", curseforge_query}}, true},
      {"get_mod_project", {{"source", "modrinth"}, {"projectId", "AANobbMI"}}, true},
      {"get_mod_project", {{"source", "curseforge"}, {"projectId", "238222"}}, true},
      {"get_mod_versions",
       {{"source", "modrinth"},
        {"projectId", "AANobbMI"},
        {"loader", "fabric"},
        {"gameVersion", "1.20.1"},
        {"projectType", "mod"}},
       true},
      {"resolve_mod_dependencies",
       {{"source", "modrinth"},
        {"versionId", "new-sodium"},
        {"loader", "fabric"},
        {"minecraftVersion", "1.20.1"}},
       true},
      {"install_mod",
       {{"request",
         {{"instance_id", id},
          {"project_id", "AANobbMI"},
          {"version_id", "new-sodium"},
          {"source", "modrinth"},
          {"project_type", "mod"},
          {"world", nullptr}}}},
       true},
      {"update_mod", with({{"modId", sodium.id}})},
      {"check_mod_compatibility", with({{"source", "modrinth"}, {"versionId", "new-sodium"}}), true},
      {"check_mod_updates", ids},
      {"apply_all_mod_updates", ids},
      {"scan_untracked_mods", ids},
      {"identify_mod_file", with({{"filePath", jar}})},
      {"identify_mod_bytes", with({{"bytes", offline_byte_array(test::fabric_jar_bytes("loose", "1.0"))}})},
      {"install_modpack", {{"source", "modrinth"}, {"projectId", "pack"}, {"versionId", "pack-2"}}, true},
      {"check_modpack_update", ids},
      {"update_modpack", with({{"versionId", "pack-2"}})},
      {"preview_modrinth_collection", {{"collection", "AbCdEfGh"}}, true},
      {"import_modrinth_collection", with({{"collection", "AbCdEfGh"}})},
      {"analyze_crash", ids},
      {"apply_crash_fix", with({{"action",
                                 {{"type", "install_mod"},
                                  {"source", "modrinth"},
                                  {"project_id", "P-fapi"},
                                  {"name", "Fabric API"}}}})},
      {"apply_crash_fix", with({{"action", {{"type", "repair"}}}})},
      {"share_instance_log", ids, true},
      {"check_instance_health", ids},
      {"fix_instance_health", ids},
      {"fix_instance", ids},
      {"preview_performance_boost", ids},
      {"apply_performance_boost", with({{"projectIds", {"lithium"}}})},
      {"scan_instance_migration",
       with({{"targetVersion", "1.20.4"}, {"targetLoader", "fabric"}, {"targetLoaderVersion", nullptr}})},
      {"add_skin_from_url",
       {{"profileId", kOfflineNotchId},
        {"url", fake.url("/skin.png")},
        {"variant", "classic"},
        {"name", nullptr}},
       true},
      {"select_saved_skin", {{"profileId", kOfflineNotchId}, {"skinId", skin["id"]}}},
      {"clear_active_skin", {{"profileId", kOfflineNotchId}}},
      {"list_account_skins", Json::object()},
      {"list_owned_capes", Json::object()},
      {"set_active_cape", {{"capeId", "cape-1"}}},
      {"clear_active_cape", Json::object()},
      {"get_skin", {{"profileId", kOfflineNotchId}}, true},
      {"get_player_head", {{"path", std::string("/avatar/") + kOfflineNotchId + "/64"}}, true},
      {"import_skin_by_username", {{"profileId", kOfflineNotchId}, {"username", "Notch"}}, true},
      {"updater_check", {{"manual", true}}, true},
      {"updater_download", Json::object()},
      {"get_release_notes", Json::object(), true},
      {"updater_rollback_targets", Json::object()},
      {"updater_prepare_rollback", {{"version", "0.1.0"}}},
      // Last: the offline account is active from here on.
      {"switch_account", {{"profileId", kOfflineSteveId}}},
      {"sync_skin_to_mineskin",
       {{"profileId", kOfflineSteveId}, {"skinId", steve_skin["id"]}, {"force", false}},
       true},
  };
  // Collects names, not calls: search_mods, get_mod_project, apply_crash_fix and switch_account
  // appear twice in the table but count once here.
  std::set<std::string> called;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name + " " + call.args.dump());
    // invoke() returns failures as data, so a command that fails, as many do here, does not end
    // the loop.
    const Json answer = host.invoke(call.name, call.args);
    called.insert(call.name);
    // The body ran: an answer, or a failure of the call itself (not its arguments).
    ASSERT_TRUE(answer["ok"] == true || answer["error"].is_object()) << answer.dump();
    if (call.offline) EXPECT_EQ(answer["error"]["message"], kOffline) << answer.dump();
    // The counter is never reset, so once a request has gone out every later check fails too. The
    // first failure and its trace name the command that sent it.
    EXPECT_EQ(fake.total_requests(), 0u);
  }
  // A plan made while offline, carried out.
  const Json plan = host.invoke(
      "scan_instance_migration",
      with({{"targetVersion", "1.20.4"}, {"targetLoader", "fabric"}, {"targetLoaderVersion", nullptr}}));
  // Carrying out a plan needs the plan itself, so this step runs only if the scan succeeded. Its
  // answer is not looked at; a request sent here would show in the checks of the next loop and in
  // the list at the end.
  if (plan["ok"] == true) host.invoke("execute_instance_migration", with({{"plan", plan["value"]}}));

  // Every other command of the table, with a bag of every argument name the table reads. The server ping
  // alone talks to the network always offline (to the address the user gave), and is left out.
  const Json bag{{"instanceId", id},
                 {"id", id},
                 {"profileId", kOfflineSteveId},
                 {"skinId", steve_skin["id"]},
                 {"versionId", "v"},
                 {"projectId", "p"},
                 {"source", "modrinth"},
                 {"loader", "fabric"},
                 {"minecraftVersion", "1.20.1"},
                 {"filePath", jar},
                 {"path", jar},
                 {"destPath", (home / "out").string()},
                 {"variant", "classic"},
                 {"username", "Steve"},
                 {"name", "x"},
                 {"newName", "Copy"},
                 {"enabled", true},
                 {"manual", true},
                 {"accept", false},
                 {"restore", false},
                 {"deleteFiles", false}};
  // Read from the binary, so the commands left over after the table above are found by name. They
  // share one bag of arguments, and its destPath lies in the temporary home so that written files
  // stay inside it.
  const auto names = listed_commands();
  // Guards against a missing or cut-off listing, with which the loop below would pass without
  // having tried anything. Half the table is a loose lower bound, as the table repeats some names.
  ASSERT_GT(names.size(), calls.size() / 2);
  for (const auto& name : names) {
    // Commands already called had arguments that fit them, so the bag adds nothing there.
    if (called.count(name) || name == "ping_server_address") continue;
    SCOPED_TRACE(name);
    // The answer is ignored on purpose: the bag's values suit no command in particular, and an
    // error is as good as a result as long as nothing is sent.
    host.invoke(name, bag);
    EXPECT_EQ(fake.total_requests(), 0u);
  }
  // The counts above tell when a request went out. This names each one by method and target, so a
  // failure shows which service was asked for what.
  for (const auto& r : fake.requests()) ADD_FAILURE() << "asked " << r.method << " " << r.target;
}

}  // namespace
}  // namespace tolvar
