// The installed-content commands through the real tolvar-devhost with a temporary HOME and a loopback
// Modrinth that knows files by SHA-1: scan, identify, list, toggle, resource-pack order, profiles and
// uninstall.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include "services/mods/installed_content.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_modrinth_files.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// Keeps the object's own iteration order. The expected lists are not alphabetical, so the
// comparisons check the order of the members as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// One vanilla instance is carried through every command, so the steps depend on their order: the
// scan and the dropped bytes create the two records, whose ids the toggle, profile and uninstall
// steps then use. The fake knows files by their content, so a file written here is recognised
// whatever it is called on disk.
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
  // Asserted, not just expected, because the scan and identify steps below need answers from the
  // fake.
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

  // An unknown instance is an error, while a known one without content answers an empty array.
  EXPECT_EQ(host.error("list_installed_mods", {{"instanceId", "nope"}})["message"],
            "This instance could not be found.");
  EXPECT_EQ(host.value("list_installed_mods", on_instance), Json::array());

  // A hand-copied known jar and an unknown file.
  test::write_text(game / "mods" / "copied.jar", "known jar bytes");
  // These bytes were never given to the fake, so the lookup has no match for them.
  test::write_text(game / "mods" / "mystery.bin", "who knows");
  // Leaves only the scan's own requests in the log for the count below.
  server.clear_log();
  EXPECT_EQ(host.value("scan_untracked_mods", on_instance),
            json::parse_strict(R"({"identified":[{"file_name":"copied.jar","name":"Known Mod"}],)"
                               R"("unidentified":["mystery.bin"]})"));
  // Two files were untracked but only one request was made, so the hashes travel together and not
  // one by one.
  EXPECT_EQ(server.count("/v2/version_files"), 1u);

  // The dropped pack is stored under Modrinth's name.
  const std::string pack = "pack bytes";
  // A vector of int turns the bytes into a JSON array of numbers, for example 'p' into 112.
  const Json identified = host.value(
      "identify_mod_bytes", {{"instanceId", id}, {"bytes", std::vector<int>(pack.begin(), pack.end())}});
  // The request carried no file name, so this one can only come from the lookup by hash. The
  // project type then decides the folder, here resourcepacks.
  EXPECT_EQ(identified["file_name"], "nice-pack.zip");
  EXPECT_EQ(identified["project_type"], "resourcepack");
  EXPECT_EQ(test::read_text(game / "resourcepacks" / "nice-pack.zip"), pack);

  const Json listed = host.value("list_installed_mods", on_instance);
  // Records are listed in the order they were added: first the scanned jar, then the dropped pack.
  // The indexes below rely on it.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys_of(listed[0]),
            (std::vector<std::string>{"id", "project_id", "version_id", "source", "project_type", "name",
                                      "version_number", "loader", "minecraft_version", "author",
                                      "description", "icon_url", "file_name", "enabled", "installed_at",
                                      "dependencies", "sha1", "world", "from_modpack"}));
  // The hash is that of the file's content; the name "copied.jar" plays no part in it.
  EXPECT_EQ(listed[0]["sha1"], sha1_hex("known jar bytes"));
  EXPECT_EQ(listed[0]["loader"], "vanilla");
  const std::string jar_id = listed[0]["id"];
  const std::string pack_id = listed[1]["id"];
  // Read as raw text because parsing would hide the layout: two-space indentation, with the id as
  // the first member.
  const std::string stored = test::read_text(game / "tolvar_mods.json");
  EXPECT_TRUE(stored.starts_with("[\n  {\n    \"id\": \"" + jar_id + "\",\n")) << stored;

  // Turning off, with the dispatcher refusing a text for the flag.
  EXPECT_FALSE(
      host.invoke("set_mod_enabled", {{"instanceId", id}, {"modId", jar_id}, {"enabled", "false"}})["ok"]);
  EXPECT_EQ(host.value("set_mod_enabled", {{"instanceId", id}, {"modId", jar_id}, {"enabled", false}}),
            nullptr);
  // The state of an item is also where its file lies: turning it off moves the file into .disabled
  // under the same name.
  EXPECT_TRUE(stdfs::exists(game / "mods" / ".disabled" / "copied.jar"));
  EXPECT_EQ(
      host.error("set_mod_enabled", {{"instanceId", id}, {"modId", "nobody"}, {"enabled", true}})["message"],
      "This mod could not be found.");

  // The resource-pack order: a tracked pack missing from options.txt comes first.
  test::write_text(game / "options.txt", "lang:en_us\nresourcePacks:[\"vanilla\",\"fabric\"]\n");
  // Only packs that are files are reported, without the "file/" prefix, so "vanilla" and "fabric"
  // are left out.
  EXPECT_EQ(host.value("get_resourcepack_order", on_instance), Json::array({"nice-pack.zip"}));
  // b.zip has no record and no file here, yet it is accepted and written like the other name.
  EXPECT_EQ(host.value("set_resourcepack_order",
                       {{"instanceId", id}, {"orderedFiles", {"nice-pack.zip", "b.zip"}}}),
            nullptr);
  // The built-in entries keep their place in front, the ordered files follow with their "file/"
  // prefix, and the unrelated lang line is untouched.
  EXPECT_EQ(test::read_text(game / "options.txt"),
            "lang:en_us\nresourcePacks:[\"vanilla\",\"fabric\",\"file/nice-pack.zip\",\"file/b.zip\"]\n");

  // Profiles: create, rename, apply (turning the jar back on), delete.
  const Json profile =
      host.value("create_mod_profile", {{"instanceId", id}, {"name", "Both"}, {"modIds", {jar_id, pack_id}}});
  EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"id", "name", "mod_ids"}));
  // Only the name changes. The id stays, and it is what lets the update replace the stored
  // profile, so the list below holds one profile and not two.
  Json renamed = profile;
  renamed["name"] = "Renamed";
  EXPECT_EQ(host.value("update_mod_profile", {{"instanceId", id}, {"profile", renamed}}), renamed);
  EXPECT_EQ(host.value("list_mod_profiles", on_instance), Json::array({renamed}));
  const Json applied =
      host.value("apply_mod_profile", {{"instanceId", id}, {"profileId", profile["id"]}, {"enabled", true}});
  // The jar had been off since the toggle above. Applying the profile moves its file back as well
  // as changing the flag.
  EXPECT_EQ(applied[0]["enabled"], true);
  EXPECT_TRUE(stdfs::exists(game / "mods" / "copied.jar"));
  EXPECT_EQ(host.value("delete_mod_profile", {{"instanceId", id}, {"profileId", profile["id"]}}), nullptr);
  // The deleted profile's id must now be refused, which shows that the deletion reached the stored
  // profiles.
  EXPECT_EQ(host.error("apply_mod_profile",
                       {{"instanceId", id}, {"profileId", profile["id"]}, {"enabled", true}})["message"],
            "This mod profile could not be found.");

  // Uninstalling the pack removes its file, its record and its order entry.
  EXPECT_EQ(host.value("uninstall_mod", {{"instanceId", id}, {"modId", pack_id}}), nullptr);
  EXPECT_FALSE(stdfs::exists(game / "resourcepacks" / "nice-pack.zip"));
  // Only the removed pack's entry goes; b.zip stays in the order although no such file exists.
  EXPECT_EQ(test::read_text(game / "options.txt"),
            "lang:en_us\nresourcePacks:[\"vanilla\",\"fabric\",\"file/b.zip\"]\n");
  EXPECT_EQ(host.value("list_installed_mods", on_instance).size(), 1u);

  // A chosen file that cannot be read.
  EXPECT_EQ(host.error("identify_mod_file",
                       {{"instanceId", id}, {"filePath", (game / "none.jar").string()}})["message"],
            "Couldn't read that file.");
}

// inotify on one folder: how often a file of that name was opened and put in place by a rename.
class FolderWatch {
 public:
  // IN_NONBLOCK is what lets counts() finish: once the queue is empty, read fails at once and does
  // not wait for another event. Events are queued from construction on, so the watch must exist
  // before the action it measures.
  explicit FolderWatch(const stdfs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO);
  }
  ~FolderWatch() { ::close(fd_); }
  // Drains what was seen so far: {opens, renames into place} of `name`.
  std::pair<int, int> counts(std::string_view name) {
    std::pair<int, int> seen{0, 0};
    // The events are read in place through a cast pointer, so the buffer needs the alignment of
    // inotify_event. One read may return several events.
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        // An event about the folder itself carries no name and has len 0. The name is padded with
        // null bytes, and building the view from a C string stops at the first of them.
        if (event->len > 0 && std::string_view(event->name) == name) {
          // A temporary file is opened under its own name and not counted here. Renaming it over
          // the records raises IN_MOVED_TO under the final name.
          if (event->mask & IN_OPEN) ++seen.first;
          if (event->mask & IN_MOVED_TO) ++seen.second;
        }
        // Events vary in size: len covers the name with its padding, so adding it to the header
        // size lands on the next event.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  int fd_;
};

// Seven changes go out in one call, each standing for a different case, to show that one item's
// failure neither stops the others nor gets recorded as a success. The records are written
// straight to disk, which allows states that a normal install would not leave, such as a record
// without its file.
TEST(ContentThroughDevhost, ManyItemsTurnedOnAndOffInOneCall) {
  test::TempDir home;
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  const Json inst = host.value("create_instance", {{"request",
                                                    {{"name", "Bulk"},
                                                     {"minecraft_version", "1.20.1"},
                                                     {"loader", "fabric"},
                                                     {"loader_version", "0.16.0"},
                                                     {"java_path", nullptr},
                                                     {"existing_game_dir", nullptr}}}});
  const std::string id = inst["id"];
  const stdfs::path game = inst["game_dir"].get<std::string>();

  // Records written as an install leaves them: on in mods/, off in mods/.disabled/.
  instance::MinecraftInstance on_disk;
  // The game folder is all that is filled in here; it tells save_installed_mods where the records
  // belong.
  on_disk.game_dir = game.string();
  std::vector<mods::InstalledMod> records;
  // Puts the file in the folder that matches its flag and returns the new record's id. With
  // with_file false the record exists but nothing lies on disk. Nothing is saved until
  // save_installed_mods runs below.
  auto add = [&](const std::string& file, bool enabled, content::ProjectType type, bool with_file = true) {
    mods::InstalledMod m;
    m.id = mods::new_record_id();
    m.project_id = "P-" + file;
    m.name = "Name " + file;
    m.file_name = file;
    m.enabled = enabled;
    m.project_type = type;
    const auto folder = enabled ? mods::content_folder(game, type, std::nullopt)
                                : mods::disabled_content_folder(game, type, std::nullopt);
    if (with_file) test::write_text(folder / file, "bytes of " + file);
    records.push_back(m);
    return m.id;
  };
  using content::ProjectType;
  const auto a = add("a.jar", true, ProjectType::mod);
  // Recorded as on, but with no file to move, so turning it off has to fail.
  const auto missing = add("missing.jar", true, ProjectType::mod, false);
  const auto c = add("c.jar", false, ProjectType::mod);
  // Already off and asked to be off: the case that succeeds with changed false.
  const auto already = add("already.jar", false, ProjectType::mod);
  const auto pack = add("pack.zip", true, ProjectType::resourcepack);
  const auto taken = add("taken.jar", true, ProjectType::mod);
  // Occupies the place taken.jar would move to. The move must fail, because going ahead would
  // destroy this copy.
  test::write_text(game / "mods/.disabled/taken.jar", "an older copy");
  mods::save_installed_mods(on_disk, records);
  // The pack starts out in the game's order, so turning it off has an entry to remove.
  test::write_text(game / "options.txt", "resourcePacks:[\"vanilla\",\"file/pack.zip\"]\n");

  Json changes = Json::array();
  // The order of this list matters, since answers are matched to changes by position. The last id
  // has no record at all.
  for (const auto& [mod_id, enabled] : std::vector<std::pair<std::string, bool>>{{a, false},
                                                                                 {missing, false},
                                                                                 {c, true},
                                                                                 {already, false},
                                                                                 {pack, false},
                                                                                 {taken, false},
                                                                                 {"nobody", false}})
    changes.push_back({{"mod_id", mod_id}, {"enabled", enabled}});

  // Created after the setup has written the records, so it sees only what the call does to them.
  FolderWatch watch(game);
  const Json answer = host.value("set_mods_enabled", {{"instanceId", id}, {"changes", changes}});
  // Read once, put in place once.
  EXPECT_EQ(watch.counts("tolvar_mods.json"), (std::pair<int, int>{1, 1}));

  // The loop below indexes both arrays with the same number, so a length mismatch must end the
  // test here.
  ASSERT_EQ(answer.size(), changes.size());
  std::vector<std::string> failures;
  std::vector<bool> changed;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    EXPECT_EQ(keys_of(answer[i]), (std::vector<std::string>{"mod_id", "error", "changed"}));
    EXPECT_EQ(answer[i]["mod_id"], changes[i]["mod_id"]);
    // A null error becomes an empty string, so the results of all seven items can be compared as
    // one list.
    failures.push_back(answer[i]["error"].is_null() ? "" : answer[i]["error"]["message"].get<std::string>());
    changed.push_back(answer[i]["changed"].get<bool>());
  }
  // In request order: a, missing, c, already, pack, taken, nobody. The missing file and the
  // occupied destination give the same message, while an unknown id has its own.
  EXPECT_EQ(failures, (std::vector<std::string>{"", "A file operation failed.", "", "", "",
                                                "A file operation failed.", "This mod could not be found."}));
  // An item already in the asked state succeeds without a change.
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true, false, true, false, false}));

  // The successes were moved and recorded; the failures stay as they were, the older copy untouched.
  EXPECT_TRUE(stdfs::exists(game / "mods/.disabled/a.jar"));
  EXPECT_TRUE(stdfs::exists(game / "mods/c.jar"));
  EXPECT_TRUE(stdfs::exists(game / "resourcepacks/.disabled/pack.zip"));
  // Both copies of taken.jar keep their own bytes, so the refused move neither overwrote nor
  // removed either of them.
  EXPECT_EQ(test::read_text(game / "mods/taken.jar"), "bytes of taken.jar");
  EXPECT_EQ(test::read_text(game / "mods/.disabled/taken.jar"), "an older copy");
  EXPECT_EQ(test::read_text(game / "options.txt"), "resourcePacks:[\"vanilla\"]\n");
  // Keyed by record id, so this check does not depend on the order of the list.
  std::map<std::string, bool> enabled;
  for (const auto& m : host.value("list_installed_mods", {{"instanceId", id}}))
    enabled[m["id"]] = m["enabled"];
  // The two failed items, missing and taken, are still recorded as on: the flag follows the file
  // move and not the request.
  EXPECT_EQ(enabled,
            (std::map<std::string, bool>{
                {a, false}, {missing, true}, {c, true}, {already, false}, {pack, false}, {taken, true}}));
  // No temporary file is left beside the records.
  for (const auto& entry : stdfs::directory_iterator(game))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

  // The call itself refused: a change without its flag, an unknown instance.
  EXPECT_FALSE(host.invoke("set_mods_enabled", {{"instanceId", id}, {"changes", {{{"mod_id", a}}}}})["ok"]);
  // Even an empty list of changes is refused when the instance is unknown.
  EXPECT_EQ(host.error("set_mods_enabled", {{"instanceId", "nope"}, {"changes", Json::array()}})["message"],
            "This instance could not be found.");
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// "or browse…" (and a drop) with a .mrpack Modrinth knows: a modpack is never content of an instance.
TEST(ContentThroughDevhost, AModpackFileIsRefusedAsContent) {
  // The file is known to the fake, so the lookup succeeds and it is the project type "modpack"
  // that causes the refusal. The test then checks that the refused attempts left neither a file
  // nor a record in the instance.
  test::FakeHttpServer server;
  test::FakeModrinthFiles modrinth(server);
  modrinth.add_project("PP", "Starter Pack", "modpack");
  modrinth.add_file({"mrpack bytes", "VP", "PP", "Starter Pack 1.0.mrpack"});

  test::TempDir home;
  test::DevhostProcess host(home.path(), Json{{"modrinth", server.base()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json inst = host.value(
      "create_instance",
      {{"request", {{"name", "Packless"}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
  const std::string id = inst["id"];
  const stdfs::path game = inst["game_dir"].get<std::string>();
  // Lies in the home folder, outside the instance, as a file picked by browsing would.
  test::write_text(home / "Starter Pack 1.0.mrpack", "mrpack bytes");

  const std::string bytes = "mrpack bytes";
  // Both ways in, by path and by bytes, must give the same refusal. The two calls have finished
  // before the loop body first runs.
  for (const Json& error :
       {host.error("identify_mod_file",
                   {{"instanceId", id}, {"filePath", (home / "Starter Pack 1.0.mrpack").string()}}),
        host.error("identify_mod_bytes",
                   {{"instanceId", id}, {"bytes", std::vector<int>(bytes.begin(), bytes.end())}})}) {
    // The three escaped bytes are the UTF-8 form of the em dash in the message.
    EXPECT_EQ(error["message"],
              "Modpacks create their own instance \xE2\x80\x94 install them from the Modpacks tab.");
  }
  // Folders are allowed, for instance an empty .disabled; a regular file at any depth would be a
  // leftover.
  for (const auto& entry : stdfs::recursive_directory_iterator(game / "mods"))
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  // Not even an empty record file was created, and the listing below still answers an empty array
  // without it.
  EXPECT_FALSE(stdfs::exists(game / "tolvar_mods.json"));
  EXPECT_EQ(host.value("list_installed_mods", {{"instanceId", id}}), Json::array());
}

}  // namespace
}  // namespace tolvar
