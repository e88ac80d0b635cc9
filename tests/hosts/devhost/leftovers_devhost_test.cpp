// A kill -9 of the real tolvar-devhost while it writes a snapshot, a world backup, an export and a
// migration's snapshot: each leaves its unfinished archive, and the next start removes it (the export's
// outside the data folder included) while the user's files stay. Then the start-up sweep itself: commands
// sent the moment the devhost listens never race it, and it removes only the launcher's own files in the
// places its writers put them, however much the user's files look like them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/paths.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/zip_listing.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The fields sit under "request", the argument name create_instance takes. A null
// existing_game_dir leaves the game folder to the devhost, whose answer names it in game_dir; the
// last test overwrites that one field to adopt a folder of the user's.
Json create_request(const std::string& name) {
  return Json{{"request",
               {{"name", name},
                {"minecraft_version", "1.20.1"},
                {"loader", "vanilla"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", nullptr}}}};
}

// As little as a version can list: no libraries and an empty client download. The asset index id
// "kill" has to match the name given to set_assets, or the version would point at an index the
// fake was never told of.
Json bare_version(const std::string& id) {
  return Json{{"id", id},
              {"type", "release"},
              {"mainClass", "M"},
              {"libraries", Json::array()},
              {"downloads", {{"client", Json::object()}}},
              {"assetIndex", {{"id", "kill"}}}};
}

// The first file below `dir` (at any depth) whose name `unfinished` accepts.
std::optional<stdfs::path> find_below(const stdfs::path& dir,
                                      const std::function<bool(const std::string&)>& unfinished) {
  // The devhost changes this tree while it is walked, and `dir` may not exist yet. With the
  // error_code overloads either case ends the loop instead of throwing, and the caller simply
  // polls again.
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && unfinished(it->path().filename().string())) return it->path();
  }
  return std::nullopt;
}

// Sends `cmd` and kills the devhost with SIGKILL as soon as a file `unfinished` accepts appears below `dir`;
// answers that file (nothing when none appeared within a minute).
std::optional<stdfs::path> kill_while_writing(test::DevhostProcess& host, const std::string& cmd,
                                              const Json& args, const stdfs::path& dir,
                                              const std::function<bool(const std::string&)>& unfinished) {
  // invoke blocks until the reply, so it runs on its own thread while this one watches the disk.
  // Capturing `cmd` and `args` by reference is sound only because the thread is joined before the
  // function returns.
  std::thread call([&] { host.invoke(cmd, args); });
  std::optional<stdfs::path> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = find_below(dir, unfinished);
    // The pause is short so that the kill lands while the archive is still being written; a longer
    // one could let a quick write finish unseen.
    if (!seen) std::this_thread::sleep_for(1ms);
  }
  ::kill(host.pid(), SIGKILL);
  // The join has to follow the kill: joining first would wait for the command to complete. The
  // kill is also sent after a timeout, so the process is gone on both paths and the caller must
  // restart it.
  call.join();
  return seen;
}

// Accepts a last dot followed by exactly six characters, with `archive_tail` right before that
// dot. "Killed.zip.a1b2c3" has 17 characters and its last dot at index 10, so 17 - 10 = 7, and
// "Killed.zip" ends with ".zip". "World.zip.part" gives 14 - 9 = 5 and is refused. Which six
// characters follow is not checked.
bool ends_with_writer_suffix(const std::string& name, const std::string& archive_tail) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && name.size() - dot == 7 &&
         std::string_view(name).substr(0, dot).ends_with(archive_tail);
}

// Four kills hit the same instance in turn, each followed by a restart on the same home, so a
// leftover missed in one step can still upset a later one. The closing calls then run the archive
// commands to their end.
TEST(LeftoversThroughDevhost, AKillDuringEachArchiveWriteLeavesNothingAfterTheNextStart) {
  test::FakeMojang mojang;
  mojang.set_assets("kill", {{"a/b.txt", "asset"}});
  mojang.add_version(bare_version("1.20.1"), "2023-06-12T00:00:00+00:00");
  mojang.add_version(bare_version("1.21"), "2024-06-13T00:00:00+00:00");
  mojang.publish_manifest();
  test::FakeHttpServer modrinth;
  // Both the Modrinth API and the connectivity check point at this one server, so the forced
  // network check further down finds a Modrinth it can reach.
  modrinth.serve("/v2/tag/category", "[]", "application/json");
  modrinth.serve_status("/generate_204", 204);
  const Endpoints e = mojang.endpoints();
  const Json endpoints{{"mojang_meta", e.mojang_meta},
                       {"mojang_resources", e.mojang_resources},
                       {"modrinth", modrinth.base()},
                       {"connectivity_check", modrinth.base()}};

  test::TempDir home;
  // Held by pointer so that `restart` can end one process and start another on the same home and
  // endpoints.
  auto host = std::make_unique<test::DevhostProcess>(home.path(), endpoints);
  ASSERT_TRUE(host->ready());
  const stdfs::path data = host->data_dir();
  const Json made = host->value("create_instance", create_request("Killed"));
  const std::string id = made["id"];
  const stdfs::path game = made["game_dir"].get<std::string>();
  // Enough noise that each archive takes a while to write.
  test::write_text(game / "saves" / "World" / "region.mca", test::incompressible_bytes(48 << 20));
  test::write_text(game / "options.txt", "fov:70");
  const stdfs::path out = home / "Desktop";
  stdfs::create_directories(out);
  // This name has the very shape of a writer's temporary file for Killed.zip, six-character suffix
  // included. Only knowing which export wrote what can tell the two apart, so a sweep going by
  // names alone would delete it.
  test::write_text(out / "Killed.zip.a1b2c3", "the user's own file");

  // The old process object goes first, so two devhosts never share the home. ASSERT_TRUE returns
  // from the enclosing function, here the lambda, which is why the lambda returns nothing.
  auto restart = [&] {
    host.reset();
    host = std::make_unique<test::DevhostProcess>(home.path(), endpoints);
    ASSERT_TRUE(host->ready());
    // A command of an instance answers once the store is read and the leftovers beside it are gone.
    host->value("list_instances");
  };
  // Shared by the snapshot and the migration steps, since a migration writes its snapshot below
  // the same evolution folder.
  const auto snapshot_temp = [](const std::string& name) { return ends_with_writer_suffix(name, ".zip"); };

  // A snapshot.
  const auto snapshot = kill_while_writing(*host, "create_instance_snapshot", {{"instanceId", id}},
                                           data / "evolution", snapshot_temp);
  // An assertion rather than an expectation, because the lines after it dereference the optional.
  ASSERT_TRUE(snapshot) << "no unfinished snapshot seen";
  restart();
  EXPECT_FALSE(stdfs::exists(*snapshot));
  EXPECT_FALSE(stdfs::exists(snapshot->parent_path())) << "the evolution folder only the snapshot made";

  // A world backup.
  const auto backup = kill_while_writing(
      *host, "backup_world", {{"instanceId", id}, {"folderName", "World"}}, game / "backups",
      [](const std::string& name) { return ends_with_writer_suffix(name, ".zip.part"); });
  ASSERT_TRUE(backup) << "no unfinished backup seen";
  // stem() drops only the last extension: "World-1700000000.zip.part.a1b2c3" becomes
  // "World-1700000000.zip.part". The kill therefore leaves two files, and the sweep has to remove
  // both before the backups folder can go.
  EXPECT_TRUE(stdfs::exists(backup->parent_path() / backup->stem()));  // the claimed part file
  restart();
  // Game folders are swept beside the first commands.
  const auto swept_by = std::chrono::steady_clock::now() + 30s;
  // The list_instances call in `restart` does not wait for game folders, hence the polling. It
  // ends as soon as the folder is gone, and the check after it reports a timeout.
  while (stdfs::exists(game / "backups") && std::chrono::steady_clock::now() < swept_by)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(stdfs::exists(game / "backups")) << "still there 30 s after the start";

  // An export outside the data folder.
  const auto exported =
      kill_while_writing(*host, "export_instance", {{"id", id}, {"destPath", (out / "Killed.zip").string()}},
                         out, [](const std::string& name) {
                           // The user's file passes the suffix check too. Without the exclusion
                           // the search would find it at once and the kill would come before the
                           // export had written anything.
                           return name != "Killed.zip.a1b2c3" && ends_with_writer_suffix(name, "Killed.zip");
                         });
  ASSERT_TRUE(exported) << "no unfinished export seen";
  // The export's destination lies outside the data folder, so the next start can only learn of it
  // from a record kept here. The record has to exist while the archive is being written.
  EXPECT_FALSE(stdfs::is_empty(unfinished_exports_dir(data)));
  restart();
  // The unfinished archive sits in a folder of its own below the destination, and that folder has
  // to go with it.
  EXPECT_FALSE(stdfs::exists(exported->parent_path()));
  std::vector<std::string> beside;
  // Comparing the whole listing shows that neither the temporary folder nor a half-written
  // Killed.zip remains. A single expected entry makes the unspecified iteration order harmless.
  for (const auto& entry : stdfs::directory_iterator(out)) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Killed.zip.a1b2c3"});
  EXPECT_EQ(test::read_text(out / "Killed.zip.a1b2c3"), "the user's own file");
  // is_empty throws for a missing path, so this also requires the records folder itself to stay
  // while its record goes.
  EXPECT_TRUE(stdfs::is_empty(unfinished_exports_dir(data)));

  // A migration's snapshot.
  ASSERT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
  // The plan is handed unchanged to execute_instance_migration. Its target, 1.21, is the second
  // version published by the fake at the top.
  const Json plan = host->value("scan_instance_migration", {{"instanceId", id},
                                                            {"targetVersion", "1.21"},
                                                            {"targetLoader", "vanilla"},
                                                            {"targetLoaderVersion", nullptr}});
  const auto migration =
      kill_while_writing(*host, "execute_instance_migration", {{"instanceId", id}, {"plan", plan}},
                         data / "evolution", snapshot_temp);
  ASSERT_TRUE(migration) << "no unfinished migration snapshot seen";
  restart();
  EXPECT_FALSE(stdfs::exists(*migration));
  // Neither the snapshot killed first nor the migration's may be listed, since no archive stands
  // behind them. The version still being 1.20.1 shows that the kill came before the migration
  // changed the instance.
  EXPECT_TRUE(host->value("list_instance_snapshots", {{"instanceId", id}}).empty());
  EXPECT_EQ(host->value("get_instance", {{"id", id}})["minecraft_version"], "1.20.1");

  // Every archive still works after the restarts.
  EXPECT_EQ(host->value("create_instance_snapshot", {{"instanceId", id}})["reason"], "Manual backup");
  EXPECT_TRUE(stdfs::exists(
      host->value("backup_world", {{"instanceId", id}, {"folderName", "World"}}).get<std::string>()));
  // The same destination as the killed export, so what that run left behind must not block a
  // second attempt.
  host->value("export_instance", {{"id", id}, {"destPath", (out / "Killed.zip").string()}});
  EXPECT_TRUE(stdfs::exists(out / "Killed.zip"));
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:70");
}

// A leftover of a killed run in a content folder: a staged download, or identify's atomic write.
bool is_planted_leftover(const std::string& name) {
  // Matches both planted forms, such as ".<uuid>.part" and ".pack1500.zip.0123456789ab.tmp". The
  // config files planted beside them end in .toml and never match.
  return name.ends_with(".part") || name.ends_with(".tmp");
}

std::string numbered_uuid(int n) {
  // Twelve digits and the terminating null. For n = 3 the tail is "000000000003", so different
  // small numbers give different names that all keep the version 4 form of a UUID.
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012d", n);
  return std::string("0f8fad5b-d9cb-469f-a165-") + tail;
}

// 2,000 leftovers a killed run left in a game folder are gone before a duplicate, an export and a snapshot
// sent the moment the devhost listens walk the folder: none of them fails, and what they copy holds none
// of them. The control plants nothing.
TEST(LeftoversThroughDevhost, CommandsSentAtTheStartNeverRaceTheSweep) {
  test::TempDir home;
  std::string id;
  stdfs::path game;
  {
    // This process only creates the instance. The scope ends it before the rounds begin, so the
    // first leftovers are planted while no devhost runs.
    test::DevhostProcess host(home.path());
    ASSERT_TRUE(host.ready());
    const Json made = host.value("create_instance", create_request("Raced"));
    id = made["id"];
    game = made["game_dir"].get<std::string>();
    for (int i = 0; i < 200; ++i)
      test::write_text(game / "config" / ("c" + std::to_string(i) + ".toml"), "k = " + std::to_string(i));
  }
  const stdfs::path out = home / "Desktop";
  stdfs::create_directories(out);
  const char* env_rounds = std::getenv("TOLVAR_RACE_ROUNDS");
  // Without the variable there are three rounds. atoi gives 0 for text that is not a number, and
  // then no round runs.
  const int rounds = env_rounds ? std::atoi(env_rounds) : 3;
  std::map<std::string, std::map<bool, int>> failed;  // command → planted → failures
  for (int round = 0; round < rounds; ++round) {
    // The planted pass comes first and the control reuses the same home, so a leftover that
    // survived the first sweep would show up in the control's checks as well.
    for (const bool planted : {true, false}) {
      if (planted) {
        for (int i = 0; i < 2000; ++i) {
          // Indexes 0 to 999 go to mods, 1000 to 1499 to resourcepacks and 1500 to 1999 to
          // shaderpacks. The first 1,500 take the staged download's form, the last 500 that of an
          // atomic write.
          const std::string folder = i < 1000 ? "mods" : i < 1500 ? "resourcepacks" : "shaderpacks";
          const std::string name = i < 1500 ? "." + numbered_uuid(i) + ".part"
                                            : ".pack" + std::to_string(i) + ".zip.0123456789ab.tmp";
          test::write_text(game / folder / name, "half");
        }
        std::this_thread::sleep_for(50ms);  // they changed before the start
      }
      test::DevhostProcess host(home.path());
      ASSERT_TRUE(host.ready());
      // The name depends on the round alone, so the control pass exports to the path the planted
      // pass has already used.
      const std::string zip = (out / ("Raced-" + std::to_string(round) + ".zip")).string();
      std::map<std::string, Json> replies;
      std::mutex replies_mutex;
      std::vector<std::thread> calls;
      // The list is a temporary that dies with the loop, so each thread copies its command and
      // arguments. What it takes by reference outlives it, because all threads are joined below.
      for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
               {"duplicate_instance", {{"id", id}, {"newName", "Raced copy"}}},
               {"export_instance", {{"id", id}, {"destPath", zip}}},
               {"create_instance_snapshot", {{"instanceId", id}}}})
        calls.emplace_back([&, cmd, args] {
          Json reply = host.invoke(cmd, args);
          // The lock is taken only once the reply is there. Holding it around invoke would run the
          // commands one after another and remove the race under test.
          std::lock_guard guard(replies_mutex);
          replies[cmd] = std::move(reply);
        });
      for (auto& call : calls) call.join();
      for (const auto& [cmd, reply] : replies) {
        if (reply["ok"] != true) {
          ++failed[cmd][planted];
          ADD_FAILURE() << cmd << (planted ? " with" : " without") << " leftovers: " << reply.dump();
        }
      }
      std::vector<std::string> copied;
      if (replies["duplicate_instance"]["ok"] == true) {
        const stdfs::path copy = replies["duplicate_instance"]["value"]["game_dir"].get<std::string>();
        for (const auto& e : stdfs::recursive_directory_iterator(copy))
          if (is_planted_leftover(e.path().filename())) copied.push_back("copy: " + e.path().string());
        // Deleting the copy with its files gives the next pass the same starting point and keeps
        // copies from piling up over the rounds.
        host.value("delete_instance",
                   {{"id", replies["duplicate_instance"]["value"]["id"]}, {"deleteFiles", true}});
      }
      if (replies["export_instance"]["ok"] == true) {
        for (const auto& entry : test::read_zip_listing(zip))
          if (is_planted_leftover(stdfs::path(entry.name).filename()))
            copied.push_back("export: " + entry.name);
      }
      if (replies["create_instance_snapshot"]["ok"] == true) {
        for (const auto& entry : test::read_zip_listing(
                 replies["create_instance_snapshot"]["value"]["zip_path"].get<std::string>()))
          if (is_planted_leftover(stdfs::path(entry.name).filename()))
            copied.push_back("snapshot: " + entry.name);
      }
      // The streamed message is evaluated only when the check fails, so front() is not reached
      // with an empty vector.
      EXPECT_TRUE(copied.empty()) << copied.size() << " leftovers were copied, the first: " << copied.front();
      for (const char* folder : {"mods", "resourcepacks", "shaderpacks"})
        for (const auto& e : stdfs::directory_iterator(game / folder))
          EXPECT_FALSE(is_planted_leftover(e.path().filename())) << e.path();
    }
  }
  // Each round makes one planted and one control pass, so `rounds` is the total for both figures.
  // Indexing the map gives 0 for a command that did not fail.
  for (const char* cmd : {"duplicate_instance", "export_instance", "create_instance_snapshot"})
    std::printf("%s failed %d/%d with leftovers, %d/%d without\n", cmd, failed[cmd][true], rounds,
                failed[cmd][false], rounds);
}

// The sweep removes the launcher's own leftovers only in the folders where its writers put them and only in
// their exact forms: in a game folder inside the data folder, in the user's own folder used as a game
// folder, in a pack's instance, in the data folder and beside an export's destination. Every look-alike the
// user may have, in those places and below folders the launcher never writes, stays.
TEST(LeftoversThroughDevhost, OnlyTheLauncherOwnLeftoversGoWhereItsWritersPutThem) {
  test::TempDir home;
  // The folder and its options.txt exist before the instance does, and they lie outside the data
  // folder, as a user's existing game folder would.
  const stdfs::path own = home / "games" / "Own";
  test::write_text(own / "options.txt", "fov:70");
  std::map<std::string, Json> made;
  stdfs::path data;
  {
    test::DevhostProcess host(home.path());
    ASSERT_TRUE(host.ready());
    data = host.data_dir();
    made["in"] = host.value("create_instance", create_request("Mine"));
    Json request = create_request("Own");
    request["request"]["existing_game_dir"] = own.string();
    made["own"] = host.value("create_instance", request);
    made["pack"] = host.value("create_instance", create_request("Pack"));
    // No pack is installed: setting the three modpack fields through update_instance is what makes
    // this a pack's instance. The answer replaces the entry, which later supplies both the game
    // folder and the id.
    Json pack = made["pack"];
    pack["modpack_source"] = "modrinth";
    pack["modpack_project_id"] = "P-pack";
    pack["modpack_version_id"] = "V-pack";
    made["pack"] = host.value("update_instance", {{"instance", pack}});
  }
  // `u` is a lower-case version 4 UUID and `h` twelve hex digits, the two random parts of the
  // writers' names. Several look-alikes below differ from these forms in one detail.
  const std::string u = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string h = "0123456789ab";
  // One table drives both the planting and the checking. `path` is relative to the folder that
  // `base` picks for `where`.
  struct Row {
    std::string where;  // in, own, pack, data, home
    std::string path;
    bool goes;  // a leftover of the launcher's own writers
  };
  std::vector<Row> rows;
  for (const std::string where : {"in", "own"}) {
    for (const std::string& path : std::vector<std::string>{
             "mods/." + u + ".part", "resourcepacks/." + u + ".part", "shaderpacks/.x.zip." + h + ".tmp",
             "saves/World/datapacks/." + u + ".part", ".tolvar_mods.json." + h + ".tmp",
             ".options.txt." + h + ".tmp", ".servers.dat." + h + ".tmp", "backups/World-1700000000.zip.part",
             "backups/World-1700000000-2.zip.part.a1b2c3",
             "backups/.World-1700000001.zip.part." + h + ".tmp"})
      rows.push_back({where, path, true});
    // Some rows have the right form in the wrong folder, such as config or mods/sub. Others miss
    // the form by a little: 169f is a version 1 UUID, another is in capitals, and World-0123 has
    // too short a number. "Gone" names a world with no folder under saves, while the rows above
    // create saves/World.
    for (const std::string& path : std::vector<std::string>{
             ".git/.x." + h + ".tmp", ".git/." + u + ".part", ".git/objects/." + u + ".part",
             "config/.opts.json." + h + ".tmp", "config/." + u + ".part",
             "saves/World/.level.dat." + h + ".tmp", "saves/World/region/." + u + ".part",
             "mods/sub/." + u + ".part", "mods/.disabled/." + u + ".part", ".notes.txt." + h + ".tmp",
             "mods/.0f8fad5b-d9cb-169f-a165-70867728950e.part",
             "mods/.0F8FAD5B-D9CB-469F-A165-70867728950E.part", "backups/notes-2024.zip.part",
             "backups/World-0123.zip.part", "backups/World-1700000000-1.zip.part",
             "backups/Gone-1700000000.zip.part", "backups/sub/World-1700000000.zip.part",
             "saves/World/level.dat", "backups/World-1700000000.zip"})
      rows.push_back({where, path, false});
  }
  // A staged download in config goes here but stays in the two plain instances above, because a
  // pack's files may be written to such folders. The next list shows that this does not stretch to
  // .git, saves, hidden folders or backups.
  for (const std::string& path : std::vector<std::string>{
           "config/." + u + ".part", "kubejs/scripts/." + u + ".part", "mods/." + u + ".part"})
    rows.push_back({"pack", path, true});
  for (const std::string& path : std::vector<std::string>{
           ".git/." + u + ".part", "saves/World/." + u + ".part", ".hidden/." + u + ".part",
           "config/.x.json." + h + ".tmp", "backups/." + u + ".part"})
    rows.push_back({"pack", path, false});
  const std::string in_id = made["in"]["id"];
  // The evolution archive sits in a folder named after a real instance, yet no snapshot list
  // mentions it. Records 3 and 4 go although the folders they name stay.
  for (const std::string& path : std::vector<std::string>{
           ".settings.json." + h + ".tmp", "meta/libraries/org/x/." + u + ".part",
           "cache/modrinth/.k.json." + h + ".tmp", "skins/p/.manifest.json." + h + ".tmp",
           "evolution/" + in_id + "/1700000000-0123456789abcdef0123456789abcdef.zip.a1b2c3",
           "unfinished-exports/" + u, "unfinished-exports/" + numbered_uuid(3),
           "unfinished-exports/" + numbered_uuid(4), "unfinished-copies/" + numbered_uuid(2),
           "instances/.copy-" + numbered_uuid(2) + "/options.txt",
           "Desktop/.Pack.zip." + u + ".tmp/Pack.zip.q1w2e3"})
    rows.push_back({path.starts_with("Desktop") ? "home" : "data", path, true});
  for (const std::string& path : std::vector<std::string>{
           "webview/.x." + h + ".tmp", ".git/." + u + ".part", "instances/.x." + h + ".tmp",
           "logs/." + u + ".part", "evolution/" + in_id + "/snapshots.json", "unfinished-exports/notes",
           "unfinished-copies/notes", "instances/.copy-notes/options.txt"})
    rows.push_back({"data", path, false});
  // The first three folders are each named by a record but fail another test: one ends its UUID in
  // X, no hex digit; .Mine.zip carries number 9 while its record is number 3; .Hand.zip is named
  // by "notes", which is no UUID.
  for (const std::string& path : std::vector<std::string>{
           "Desktop/.Pack.zip.0f8fad5b-d9cb-469f-a165-70867728950X.tmp/Pack.zip",
           "Desktop/.Mine.zip." + numbered_uuid(9) + ".tmp/Mine.zip",
           "Desktop/.Hand.zip." + numbered_uuid(8) + ".tmp/Hand.zip", "Desktop/.x." + h + ".tmp",
           "Desktop/." + u + ".part", "Desktop/Pack.zip.q1w2e3"})
    rows.push_back({"home", path, false});

  const auto base = [&](const std::string& where) -> stdfs::path {
    if (where == "data") return data;
    if (where == "home") return home.path();
    return made[where]["game_dir"].get<std::string>();
  };
  const auto plant = [&](const Row& row) {
    const stdfs::path file = base(row.where) / row.path;
    // Most files need only exist. The records get real content, since the sweep acts on what they
    // say.
    std::string text = "planted";
    // The matching case: the record's name and the UUID inside the folder name it holds are the
    // same, so record and folder both go.
    if (row.path == "unfinished-exports/" + u)
      text = (home / "Desktop" / (".Pack.zip." + u + ".tmp")).string();
    if (row.path == "unfinished-exports/" + numbered_uuid(3))
      text = (home / ("Desktop/.Mine.zip." + numbered_uuid(9) + ".tmp")).string();
    if (row.path == "unfinished-exports/" + numbered_uuid(4))
      text = (home / "Desktop/.Pack.zip.0f8fad5b-d9cb-469f-a165-70867728950X.tmp").string();
    if (row.path == "unfinished-exports/notes")
      text = (home / ("Desktop/.Hand.zip." + numbered_uuid(8) + ".tmp")).string();
    // No instance has the id "gone", so the record describes a copy that never became one.
    if (row.path.starts_with("unfinished-copies/")) text = R"({"instance_id": "gone"})";
    // A readable, empty list: no entry claims the archive planted beside it.
    if (row.path == "evolution/" + in_id + "/snapshots.json") text = "[]";
    test::write_text(file, text);
  };
  for (const auto& row : rows) plant(row);
  std::this_thread::sleep_for(50ms);  // all changed before the start

  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  // A command of each instance answers once its folder is swept.
  for (const auto& [where, instance] : made)
    host.value("list_installed_mods", {{"instanceId", instance["id"]}});
  for (const auto& row : rows) {
    const stdfs::path file = base(row.where) / row.path;
    if (row.goes) {
      EXPECT_FALSE(stdfs::exists(file)) << row.where << " " << row.path << " is the launcher's and stayed";
    } else {
      EXPECT_TRUE(stdfs::exists(file)) << row.where << " " << row.path << " is the user's and went";
    }
  }
  // The rows looked only at files inside these two folders. The folders themselves have to go too.
  EXPECT_FALSE(stdfs::exists(home / "Desktop" / (".Pack.zip." + u + ".tmp")));
  EXPECT_FALSE(stdfs::exists(data / "instances" / (".copy-" + numbered_uuid(2))));
}

}  // namespace
}  // namespace tolvar
