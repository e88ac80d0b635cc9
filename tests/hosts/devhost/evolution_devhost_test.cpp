// Snapshots, rollback and recovery end to end: the real tolvar-devhost with a temporary HOME, the archive
// checked with unzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "services/mods/installed_content.hpp"
#include "support/archive_builder.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_mojang.hpp"
#include "support/level_dat_builder.hpp"
#include "support/sandbox.hpp"
#include "support/zip_listing.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// Builds the arguments for create_instance, nested under one "request" key. The loader is fixed to
// vanilla and the optional fields are sent as explicit nulls, so the tests vary just the name and
// the Minecraft version.
Json evolution_create_request(const std::string& name, const std::string& version) {
  return Json{{"request",
               {{"name", name},
                {"minecraft_version", version},
                {"loader", "vanilla"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", nullptr}}}};
}

// Returns the paths below dir, relative to it and with forward slashes. Directories get a trailing
// slash, so an empty one still shows up and a file cannot pass for a directory: a lone
// saves/New/level.dat gives "saves/", "saves/New/" and "saves/New/level.dat".
std::vector<std::string> files_below(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).generic_string() + (e.is_directory() ? "/" : ""));
  // Directory iteration has no fixed order, so without the sort two listings of the same tree
  // could differ.
  std::sort(out.begin(), out.end());
  return out;
}

// Runs as one sequence on one instance, and the steps lean on what earlier ones left behind: a
// real snapshot is rolled back, its record becomes the template for crafted ones, and it is
// deleted at the end.
TEST(EvolutionThroughDevhost, SnapshotRollbackDeleteAndCraftedArchives) {
  // Declared before the host so that it is destroyed after it: the directory outlives the process
  // working in it.
  test::TempDir home;
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  const Json made = host.value("create_instance", evolution_create_request("Evo", "1.20.1"));
  const std::string id = made["id"];
  const Json ids{{"instanceId", id}};
  const stdfs::path game = made["game_dir"].get<std::string>();
  test::write_text(game / "options.txt", "fov:70");
  test::write_text(game / "saves" / "World" / "level.dat", "old world");
  // No file path implies this directory, so it can come back after the rollback only if the
  // archive stores directories in their own right.
  stdfs::create_directories(game / "config" / "empty");

  EXPECT_EQ(host.value("list_instance_snapshots", ids), Json::array());
  // An unknown instance gives an empty list instead of an error, and the next check makes sure
  // that asking did not create a directory for it.
  EXPECT_EQ(host.value("list_instance_snapshots", {{"instanceId", "nobody"}}), Json::array());
  EXPECT_FALSE(stdfs::exists(host.data_dir() / "evolution" / "nobody"));

  const Json snap = host.value("create_instance_snapshot", ids);
  EXPECT_EQ(snap["reason"], "Manual backup");
  EXPECT_EQ(snap["loader"], "vanilla");
  EXPECT_TRUE(snap["loader_version"].is_null());
  // Compares the whole record, so the list must hold exactly what the create call returned, with
  // no field lost or changed on the way to disk.
  EXPECT_EQ(host.value("list_instance_snapshots", ids), Json::array({snap}));
  const stdfs::path zip = snap["zip_path"].get<std::string>();
  // The archive sits two levels down, as evolution/<directory>/<archive>. That middle directory
  // also holds snapshots.json, which the test edits further on.
  EXPECT_EQ(zip.parent_path().parent_path(), host.data_dir() / "evolution");
  // unzip -t reads the entries through and checks their CRCs, so the archive is judged by a tool
  // other than the code that wrote it.
  EXPECT_EQ(test::run_quietly("unzip -tq '" + zip.string() + "'"), 0);
  bool has_world = false;
  for (const auto& e : test::read_zip_listing(zip)) has_world |= e.name == "saves/World/level.dat";
  EXPECT_TRUE(has_world);

  // Change files, add a world, take a screenshot and a world backup, then roll back.
  test::write_text(game / "options.txt", "fov:110");
  // With the whole config directory gone, the empty folder checked later has to come out of the
  // archive.
  stdfs::remove_all(game / "config");
  // The screenshot, the new world and the world backup all come after the snapshot, so the archive
  // has none of them. They must survive the rollback, while options.txt goes back to its old text.
  test::write_text(game / "screenshots" / "shot.png", "png");
  test::write_text(game / "saves" / "New" / "level.dat", "new world");
  const stdfs::path backup =
      host.value("backup_world", {{"instanceId", id}, {"folderName", "World"}}).get<std::string>();
  // The host picks the backup's file name, so it is kept here for the exact listing compared
  // further down.
  const std::string backup_name = backup.filename().string();
  // update_instance takes a whole record, so the current one is read first and a single field
  // changed. The note is newer than the snapshot, which shows that a rollback does not bring back
  // an old copy of the instance record.
  Json edited = host.value("get_instance", {{"id", id}});
  edited["notes"] = "keep me";
  host.value("update_instance", {{"instance", edited}});
  const Json rolled =
      host.value("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", snap["id"]}});
  EXPECT_EQ(rolled["minecraft_version"], "1.20.1");
  EXPECT_EQ(rolled["notes"], "keep me");
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:70");
  EXPECT_TRUE(stdfs::is_directory(game / "config" / "empty"));
  EXPECT_EQ(test::read_text(game / "screenshots" / "shot.png"), "png");
  // Tests the backup's contents and not just its presence: a file cut short by the rollback would
  // fail here.
  EXPECT_EQ(test::run_quietly("unzip -tq '" + backup.string() + "'"), 0);
  EXPECT_EQ(test::read_text(game / "saves" / "New" / "level.dat"), "new world");

  // Crafted archives listed under the instance: only safe entries land, a broken one changes nothing.
  const stdfs::path evo = zip.parent_path();
  // The list is edited behind the running host's back. The steps below work only if the host reads
  // this file again on later calls instead of keeping the list in memory.
  const std::string list_file = (evo / "snapshots.json").string();
  // Copies the real snapshot's record and changes just the id and the path, so that a refusal
  // can't come from a missing field. The list is extended, not replaced, because the real record
  // is still needed for the delete at the end.
  auto add_record = [&](const std::string& snapshot_id, const stdfs::path& archive) {
    Json list = json::parse_strict(test::read_text(list_file));
    Json record = snap;
    record["id"] = snapshot_id;
    record["zip_path"] = archive.string();
    list.push_back(record);
    test::write_text(list_file, json::dump_pretty(list));
  };
  // Covers different kinds of entry name: climbing out of the folder, a drive prefix, a ".." that
  // stays inside, a leading backslash, a name about to get a null byte, and a plain directory. Two
  // are expected to land: "a/../b.txt" as b.txt, and "fine/".
  test::write_zip(evo / "traversal.zip", {{"../../escaped.txt", "x"},
                                          {"C:x", "x"},
                                          {"a/../b.txt", "b"},
                                          {"\\abs.txt", "x"},
                                          {"nul#.txt", "x"},
                                          {"fine/", ""}});
  std::string bytes = test::read_text(evo / "traversal.zip");
  // Puts a null byte into the name after the archive is written. A zip repeats the name in the
  // local header and the central directory, hence the loop, which ends because each pass destroys
  // the match it found. One byte replaces one byte, so offsets and lengths still hold, and the CRC
  // covers content, not names.
  for (std::size_t at; (at = bytes.find("nul#")) != std::string::npos;) bytes[at + 3] = '\0';
  test::write_text(evo / "traversal.zip", bytes);
  add_record("traversal", evo / "traversal.zip");
  // Unsafe entries are skipped and do not fail the rollback, so this call has to succeed.
  host.value("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", "traversal"}});
  // The exact listing also shows what a rollback clears: options.txt and config are gone because
  // this archive lacks them, while saves, screenshots and backups stay although it names none of
  // them. The inner parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(files_below(game),
            (std::vector<std::string>{"b.txt", "backups/", "backups/" + backup_name, "fine/", "saves/",
                                      "saves/New/", "saves/New/level.dat", "saves/World/",
                                      "saves/World/level.dat", "screenshots/", "screenshots/shot.png"}));
  // Searches the whole temporary HOME by file name, so the entry is caught wherever below it the
  // climb may have ended.
  for (const auto& e : stdfs::recursive_directory_iterator(home.path()))
    EXPECT_NE(e.path().filename(), "escaped.txt") << e.path();

  // Taken once and compared after both failures below. It holds names, not contents, so it would
  // catch files removed or added by a rollback that gave up halfway.
  const auto before = files_below(game);
  test::write_text(evo / "broken.zip", "not a zip at all");
  add_record("broken", evo / "broken.zip");
  // A valid zip, but outside the evolution directory: it has to be refused for where it lies, not
  // for its format. That is why its message differs from the broken archive's.
  test::write_zip(home / "planted.zip", {{"planted.txt", "x"}});
  add_record("tampered", home / "planted.zip");
  EXPECT_EQ(
      host.error("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", "broken"}})["message"],
      "Couldn't read this snapshot archive.");
  EXPECT_EQ(
      host.error("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", "tampered"}})["message"],
      "A file operation failed.");
  EXPECT_EQ(files_below(game), before);
  // Deleting the record succeeds, but the file it points to lies outside the evolution directory
  // and must be left alone.
  host.value("delete_instance_snapshot", {{"instanceId", id}, {"snapshotId", "tampered"}});
  EXPECT_TRUE(stdfs::exists(home / "planted.zip"));

  EXPECT_TRUE(
      host.value("delete_instance_snapshot", {{"instanceId", id}, {"snapshotId", snap["id"]}}).is_null());
  EXPECT_FALSE(stdfs::exists(zip));
  // The first delete removed the record along with the archive, so repeating it is an error and
  // not a silent success.
  EXPECT_EQ(
      host.error("delete_instance_snapshot", {{"instanceId", id}, {"snapshotId", snap["id"]}})["message"],
      "This snapshot could not be found.");
}

// Takes one file past the 32-bit size limit through snapshot and rollback, then checks its size,
// its bytes at three places and the disk space it uses.
TEST(EvolutionThroughDevhost, AFileOfFourGibibytesIsSnapshottedAndRestoredSparse) {
  test::TempDir home;
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  host.set_call_timeout(540);  // 4 GiB through deflate and back on a busy machine
  const Json made = host.value("create_instance", evolution_create_request("Huge", "1.20.1"));
  const Json ids{{"instanceId", made["id"]}};
  const stdfs::path game = made["game_dir"].get<std::string>();
  // A sparse file just past 4 GiB with a few real bytes at both ends: next to no disk is used.
  const stdfs::path big = game / "big.bin";
  // Comes to 4294967296 + 4097 = 4294971393 bytes. The cast has to come before the shift, because
  // 4 << 30 does not fit a 32-bit int. As 4097 is one more than 4096, the file also ends partway
  // into a 4096-byte block.
  const off_t size = (off_t{4} << 30) + 4097;
  {
    // Three steps make the file: write "head", stretch it with truncate, which leaves a hole that
    // reads as zeros, then put "tail" into the last four bytes, which does not change the size.
    test::write_text(big, "head");
    ASSERT_EQ(::truncate(big.c_str(), size), 0);
    const int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
  }

  const Json snap = host.value("create_instance_snapshot", ids);
  const stdfs::path zip = snap["zip_path"].get<std::string>();
  bool large = false;
  // A 32-bit size field of 0xFFFFFFFF is the zip format's sign that the true size is in the ZIP64
  // extra field, so this value, not the real size, is what proves ZIP64 was used.
  for (const auto& e : test::read_zip_listing(zip)) large |= e.name == "big.bin" && e.size == 0xFFFFFFFFu;
  EXPECT_TRUE(large) << "big.bin carries its size in the ZIP64 field";

  // With the original gone, the size, bytes and block count checked below must belong to a file
  // the rollback wrote.
  stdfs::remove(big);
  host.value("rollback_instance_snapshot", {{"instanceId", made["id"]}, {"snapshotId", snap["id"]}});
  struct stat st {};
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  // st_blocks counts units of 512 bytes whatever the file system's block size. The limit is 64 <<
  // 20 = 67108864 bytes, far below the 4 GiB that writing out the zeros would take, with room for
  // the file system's own rounding.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{64} << 20) << "written back sparse";
  const int fd = ::open(big.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The middle buffer starts as ones because zeros are expected there: a read that filled nothing
  // could not pass for a correct one.
  char head[4] = {}, tail[4] = {}, middle[4] = {1, 1, 1, 1};
  EXPECT_EQ(::pread(fd, head, 4, 0), 4);
  // Offset 4294967296 is the first that needs more than 32 bits. Cut to 32 bits it would become 0
  // and return "head" instead of zeros.
  EXPECT_EQ(::pread(fd, middle, 4, off_t{1} << 32), 4);
  EXPECT_EQ(::pread(fd, tail, 4, size - 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
  // Built from a count because a string made from a "\0" literal would end at the first null and
  // be empty.
  EXPECT_EQ(std::string(middle, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(tail, 4), "tail");
}

// A minimal version document with no libraries and an empty client download. The versions made
// here share the asset index "evo", so a test using them must also register assets under that
// name.
Json evolution_version(const std::string& id) {
  return Json{{"id", id},
              {"type", "release"},
              {"mainClass", "M"},
              {"libraries", Json::array()},
              {"downloads", {{"client", Json::object()}}},
              {"assetIndex", {{"id", "evo"}}}};
}

// Makes an installed-content record without installing anything. The project and version ids
// double as display name and version number, and fields not set here keep their defaults.
mods::InstalledMod entry(const std::string& id, const std::string& project, const std::string& version,
                         content::ProjectType type, const std::string& file) {
  mods::InstalledMod m;
  m.id = id;
  m.project_id = project;
  m.version_id = version;
  m.project_type = type;
  m.name = project;
  m.version_number = version;
  m.file_name = file;
  return m;
}

// The plan returned by the scan goes into the migration unchanged. The finished migration then
// leaves the snapshot that the recovery part restores, so the three parts cannot be reordered.
TEST(EvolutionThroughDevhost, ScanExecuteAndRecoverAnInterruptedRun) {
  test::FakeMojang mojang;
  mojang.set_assets("evo", {{"a/b.txt", "asset"}});
  // The target, 1.21, lies between the other two, so one move is an upgrade for a world last saved
  // in 1.20.1 and a downgrade for one from 1.21.4.
  mojang.add_version(evolution_version("1.20.1"), "2023-06-12T00:00:00+00:00");
  mojang.add_version(evolution_version("1.21"), "2024-06-13T00:00:00+00:00");
  mojang.add_version(evolution_version("1.21.4"), "2024-12-03T00:00:00+00:00");
  mojang.publish_manifest();
  test::FakeHttpServer modrinth;
  test::FakeCatalogue catalogue(modrinth);
  modrinth.serve("/v2/tag/category", "[]", "application/json");
  modrinth.serve_status("/generate_204", 204);
  catalogue.project("keep", "Keep");
  // This is the very version recorded as installed, and it already lists 1.21. The scan therefore
  // reports "compatible" and not an update.
  catalogue.version({.id = "k1",
                     .project_id = "keep",
                     .date = "2024-05-01T00:00:00Z",
                     .loaders = {"minecraft"},
                     .game_versions = {"1.21"},
                     .files = {{"keep.jar", "keep"}}});
  // The project exists but has no versions at all, which is what makes the scan call it
  // incompatible.
  catalogue.project("gone", "Gone");
  catalogue.project("pack", "Pack", "resourcepack");
  catalogue.version({.id = "p1",
                     .project_id = "pack",
                     .date = "2023-01-01T00:00:00Z",
                     .loaders = {"minecraft"},
                     .game_versions = {"1.20.1"},
                     .files = {{"pack-1.zip", "pack one"}}});
  // The installed p1 lists just 1.20.1, so the move to 1.21 needs this one: the plan must say
  // "updateavailable" and resolve to p2.
  catalogue.version({.id = "p2",
                     .project_id = "pack",
                     .date = "2024-07-01T00:00:00Z",
                     .loaders = {"minecraft"},
                     .game_versions = {"1.21"},
                     .files = {{"pack-2.zip", "pack two"}}});

  test::TempDir home;
  const Endpoints e = mojang.endpoints();
  test::DevhostProcess host(home.path(), Json{{"mojang_meta", e.mojang_meta},
                                              {"mojang_resources", e.mojang_resources},
                                              {"modrinth", modrinth.base()},
                                              {"connectivity_check", modrinth.base()}});
  ASSERT_TRUE(host.ready());
  // Asserted because the plan below depends on answers from the fake catalogue.
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json made = host.value("create_instance", evolution_create_request("Move", "1.20.1"));
  const std::string id = made["id"];
  const Json ids{{"instanceId", id}};
  const stdfs::path game = made["game_dir"].get<std::string>();
  // The test process writes the records straight into the game directory. Setting game_dir alone
  // is enough for that call.
  instance::MinecraftInstance inst;
  inst.game_dir = game.string();
  // The order matters, as the plan's mods are checked by index: m1, m2, m3. "local:own" matches no
  // catalogue project and so becomes unknown, and the datapack must not add to the counts checked
  // below.
  mods::save_installed_mods(inst,
                            {entry("m1", "keep", "k1", content::ProjectType::mod, "keep.jar"),
                             entry("m2", "gone", "g1", content::ProjectType::mod, "gone.jar"),
                             entry("m3", "local:own", "o1", content::ProjectType::mod, "own.jar"),
                             entry("r1", "pack", "p1", content::ProjectType::resourcepack, "pack-1.zip"),
                             entry("d1", "data", "d1", content::ProjectType::datapack, "data.zip")});
  for (const char* f : {"keep.jar", "gone.jar", "own.jar"}) test::write_text(game / "mods" / f, f);
  test::write_text(game / "resourcepacks" / "pack-1.zip", "pack one");
  test::write_text(game / "saves" / "Future" / "level.dat", test::level_dat_with_version("Future", "1.21.4"));
  test::write_text(game / "saves" / "Past" / "level.dat", test::level_dat_with_version("Past", "1.20.1"));

  const Json plan = host.value("scan_instance_migration", {{"instanceId", id},
                                                           {"targetVersion", "1.21"},
                                                           {"targetLoader", "vanilla"},
                                                           {"targetLoaderVersion", nullptr}});
  ASSERT_EQ(plan["mods"].size(), 3u);
  EXPECT_EQ(plan["mods"][0]["status"], "compatible");
  EXPECT_EQ(plan["mods"][1]["status"], "incompatible");
  EXPECT_EQ(plan["mods"][1]["reason"], "No version compatible with 1.21 was found.");
  EXPECT_EQ(plan["mods"][2]["status"], "unknown");
  ASSERT_EQ(plan["resourcepacks"].size(), 1u);
  EXPECT_EQ(plan["resourcepacks"][0]["status"], "updateavailable");
  EXPECT_EQ(plan["resourcepacks"][0]["resolved_version_id"], "p2");
  EXPECT_EQ(plan["shaders"], Json::array());
  // Comparing the whole array also proves that the world from 1.20.1 raises no warning: just the
  // one saved in a newer version than the target does.
  EXPECT_EQ(plan["world_warnings"],
            Json::parse(R"([{"folder_name":"Future","display_name":"Future","last_version":"1.21.4",)"
                        R"("target_is_older":true}])"));
  EXPECT_FALSE(stdfs::exists(host.data_dir() / "evolution"));  // the scan writes nothing

  const Json report = host.value("execute_instance_migration", {{"instanceId", id}, {"plan", plan}});
  EXPECT_EQ(report["mods_unchanged"], 1);
  // The two are gone.jar, which is incompatible, and own.jar, which was unknown. An unknown mod is
  // thus counted as disabled, which leaves mods_unknown at 0.
  EXPECT_EQ(report["mods_disabled"], 2);
  EXPECT_EQ(report["mods_unknown"], 0);
  EXPECT_EQ(report["resourcepacks_compatible"], 1);
  EXPECT_EQ(report["worlds_preserved"], 2);
  EXPECT_EQ(host.value("get_instance", {{"id", id}})["minecraft_version"], "1.21");
  // A disabled mod is moved to mods/.disabled, not deleted.
  EXPECT_TRUE(stdfs::exists(game / "mods" / ".disabled" / "gone.jar"));
  EXPECT_TRUE(stdfs::exists(game / "mods" / "keep.jar"));
  EXPECT_EQ(test::read_text(game / "resourcepacks" / "pack-2.zip"), "pack two");
  EXPECT_TRUE(host.value("check_interrupted_migration", ids).is_null());
  const Json history = host.value("list_instance_migration_history", ids);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["report"], report);
  const Json snaps = host.value("list_instance_snapshots", ids);
  ASSERT_EQ(snaps.size(), 1u);
  // The escaped bytes are the UTF-8 form of the right arrow, U+2192.
  EXPECT_EQ(snaps[0]["reason"], "Before migrating 1.20.1 \xE2\x86\x92 1.21");
  EXPECT_EQ(snaps[0]["id"], report["snapshot_id"]);

  // A run that died mid-way left its marker: check reports it, resolve restores its snapshot.
  const stdfs::path evo = stdfs::path(snaps[0]["zip_path"].get<std::string>()).parent_path();
  // Writing the marker by hand stands in for killing the host mid-run. It names the snapshot from
  // the migration that just finished, so restoring undoes that one, and 5 is simply a number to
  // recognise in the answer.
  test::write_text(evo / "in_progress.json", json::dump_pretty(Json{{"started_at", 5},
                                                                    {"source_version", "1.20.1"},
                                                                    {"target_version", "1.21"},
                                                                    {"snapshot_id", report["snapshot_id"]}}));
  EXPECT_EQ(host.value("check_interrupted_migration", ids)["started_at"], 5);
  const Json back = host.value("resolve_interrupted_migration", {{"instanceId", id}, {"restore", true}});
  EXPECT_EQ(back["minecraft_version"], "1.20.1");
  EXPECT_TRUE(stdfs::exists(game / "mods" / "gone.jar"));
  EXPECT_TRUE(host.value("check_interrupted_migration", ids).is_null());
  // Resolving removed the marker, so a second call fails, even with restore set to false.
  EXPECT_EQ(host.error("resolve_interrupted_migration", {{"instanceId", id}, {"restore", false}})["message"],
            "An interrupted migration could not be found.");

  // A target the manifest does not list fails before any content is touched; the record is as before.
  Json bad = plan;
  bad["target_version"] = "9.9";
  // With both lists emptied there is no content to resolve or download, which leaves the unlisted
  // version as the cause of the failure.
  bad["mods"] = Json::array();
  bad["resourcepacks"] = Json::array();
  const Json err = host.error("execute_instance_migration", {{"instanceId", id}, {"plan", bad}});
  EXPECT_FALSE(err["message"].get<std::string>().empty());
  EXPECT_EQ(host.value("get_instance", {{"id", id}})["minecraft_version"], "1.20.1");
  EXPECT_TRUE(host.value("check_interrupted_migration", ids).is_null());
  // The failed run took its snapshot before it failed, and that snapshot is kept: 1 + 1 = 2. The
  // history stays at 1 because a failed run is not entered.
  EXPECT_EQ(host.value("list_instance_snapshots", ids).size(), 2u);
  EXPECT_EQ(host.value("list_instance_migration_history", ids).size(), 1u);
}

// A rename made while the migration installs the new version is kept; the migration stores only its versions.
TEST(EvolutionThroughDevhost, ARenameDuringAMigrationStays) {
  test::FakeMojang mojang;
  mojang.set_assets("evo", {{"a/b.txt", "asset"}});
  mojang.add_version(evolution_version("1.20.1"), "2023-06-12T00:00:00+00:00");
  mojang.add_version(evolution_version("1.21"), "2024-06-13T00:00:00+00:00");
  mojang.publish_manifest();
  // Guards the two flags shared by the test and the fake server's handler. reached says that the
  // migration is asking for the client jar, and open lets the answer go out, so the migration
  // stands still in between.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;
  mojang.server().on("GET", "/client/1.21.jar", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    // Waiting releases the mutex, so the test can set open meanwhile. After 60 seconds the answer
    // goes out anyway, so a failed test cannot hang here for good.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    res.set_content("client:1.21", "application/octet-stream");
  });

  test::TempDir home;
  const Endpoints e = mojang.endpoints();
  test::DevhostProcess host(home.path(),
                            Json{{"mojang_meta", e.mojang_meta}, {"mojang_resources", e.mojang_resources}});
  ASSERT_TRUE(host.ready());
  const std::string id = host.value("create_instance", evolution_create_request("Move", "1.20.1"))["id"];
  const Json plan = host.value("scan_instance_migration", {{"instanceId", id},
                                                           {"targetVersion", "1.21"},
                                                           {"targetLoader", "vanilla"},
                                                           {"targetLoaderVersion", nullptr}});
  // The call blocks until the jar is delivered, so it needs a thread of its own while the test
  // goes on using the same host. launch::async rules out deferred execution, which would not start
  // before get().
  auto run = std::async(std::launch::async, [&] {
    return host.invoke("execute_instance_migration", {{"instanceId", id}, {"plan", plan}});
  });
  {
    std::unique_lock lock(mutex);
    // Editing earlier could come before the migration had begun, and the test would then prove
    // nothing. If this assertion returns early, the future's destructor still waits for the call
    // to finish.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached; }))
        << "the migration never asked for the client";
  }
  // A whole record is read and written back while the migration is held up. The checks at the end
  // want both sides kept: the version from the migration, the name and notes from this edit.
  Json edited = host.value("get_instance", {{"id", id}});
  edited["name"] = "Renamed";
  edited["notes"] = "mid-move";
  host.value("update_instance", {{"instance", edited}});
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  const Json answer = run.get();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json after = host.value("get_instance", {{"id", id}});
  EXPECT_EQ(after["minecraft_version"], "1.21");
  EXPECT_EQ(after["name"], "Renamed");
  EXPECT_EQ(after["notes"], "mid-move");
}

}  // namespace
}  // namespace tolvar
