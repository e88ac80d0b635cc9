/*
 * Calls the instance commands by name through app.call and checks two things: the JSON that comes
 * back, and what then lies in the data folder and the game folders. Records live in
 * instances.json, and a launcher-made game folder sits under instances/ and is named after the
 * instance. State that a page cannot set, such as play time or the imported flag, is put straight
 * into the store with update_stored_instance before the command under test runs. Steps inside a
 * test build on each other, so a folder suffix or list size depends on what was created earlier in
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "services/instance/instance_icon.hpp"
#include "services/instance/instance_service.hpp"
#include "services/servers/server_list_file.hpp"
#include "support/sandbox.hpp"
#include "util/utf8.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using test::TestApp;

// A null existing folder lets the launcher make its own folder; a path makes it use that one. The
// name is passed on untouched, so trimming and the blank check are left to the command.
Json request(std::string name, Json existing = nullptr) {
  return Json{{"request",
               {{"name", std::move(name)},
                {"minecraft_version", "1.20.1"},
                {"loader", "fabric"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", std::move(existing)}}}};
}

// The create test finds this address again in the seeded server list, so it has to be a fixed,
// known value.
Endpoints loopback_featured_server() {
  Endpoints e;
  e.featured_server = "127.0.0.1:2504";
  return e;
}

// GoogleTest builds a new fixture for each test, so the app starts again with an empty instance
// list and the counts in one test don't depend on another.
struct InstanceCommands : ::testing::Test {
  TestApp app{loopback_featured_server()};

  stdfs::path data() const { return app.state->data_dir; }

  // Uses EXPECT because the ASSERT macros work only in functions returning void. A failed call is
  // therefore recorded, with the whole answer printed, and the test goes on with whatever "value"
  // holds.
  Json ok(const std::string& name, const Json& args) {
    Json answer = app.call(name, args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    return answer["value"];
  }
  // The returned error has two shapes. A command that refuses a request gives an object with
  // message, retryable and technical; arguments that can't be decoded give a plain string. Tests
  // use is_string() to tell the second kind from the first.
  Json error(const std::string& name, const Json& args) {
    Json answer = app.call(name, args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    return answer["error"];
  }
  Json create(const std::string& name) { return ok("create_instance", request(name)); }
};

// Gives the raw status of std::system, which is 0 when the command ran and exited with 0. The
// command's output is dropped to keep it out of the test log.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// The answer, the folder on disk and the stored record are compared with each other, so a field
// that is returned but not saved would show up here.
TEST_F(InstanceCommands, CreateMakesTheFolderTreeSeedsTheServerAndStoresTheRecord) {
  Json made = create("  My Pack ");
  EXPECT_EQ(made["name"], "My Pack");
  EXPECT_EQ(made["loader"], "fabric");
  EXPECT_TRUE(made["loader_version"].is_null());
  EXPECT_EQ(made["memory_mb"], instance::default_memory_mb());
  EXPECT_TRUE(made["window_width"].is_null());
  EXPECT_TRUE(made["last_played"].is_null());
  EXPECT_EQ(made["total_playtime_secs"], 0);
  EXPECT_EQ(made["id"].get<std::string>().size(), 36u);

  stdfs::path dir = made["game_dir"].get<std::string>();
  EXPECT_EQ(dir, data() / "instances" / "My Pack");
  // Checking mods/.disabled covers mods as well, since the parent must exist. The .disabled
  // folders are where turned-off content is kept.
  for (const char* sub :
       {"mods/.disabled", "resourcepacks/.disabled", "shaderpacks/.disabled", "saves", "config"})
    EXPECT_TRUE(stdfs::is_directory(dir / sub)) << sub;
  auto servers = servers::read_server_list(dir);
  // Must stop the test on failure, because the next lines index the first entry.
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "Tolvar World");
  EXPECT_EQ(servers[0].ip, "127.0.0.1:2504");  // the featured_server endpoint

  Json stored = json::parse_strict(test::read_text(data() / "instances.json"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], made);
  // Parsing the file and dumping it again has to give the same bytes, which pins the stored layout
  // to that of dump_pretty.
  EXPECT_EQ(test::read_text(data() / "instances.json"), json::dump_pretty(stored));

  // Two instances may share a display name. The folder is what has to be unique, so the second
  // becomes "My Pack (2)" while its name stays as typed.
  Json second = create("My Pack");
  EXPECT_EQ(stdfs::path(second["game_dir"].get<std::string>()), data() / "instances" / "My Pack (2)");
  EXPECT_NE(second["id"], made["id"]);
  EXPECT_EQ(ok("list_instances", Json::object()).size(), 2u);
  EXPECT_EQ(ok("get_instance", {{"id", made["id"]}}), made);
}

// Covers refusals at both stages, decoding and the command's own checks, and then the one case
// where a folder is taken over without being filled.
TEST_F(InstanceCommands, CreateRefusesBadRequestsAndUsesAnExistingFolderAsItIs) {
  // Space and tab are trimmed away first, so this counts as an empty name.
  EXPECT_EQ(error("create_instance", request(" \t ")), (Json{{"message", "Give the instance a name."},
                                                             {"retryable", false},
                                                             {"technical", "empty instance name"}}));
  EXPECT_EQ(error("create_instance", request("x", (data() / "nowhere").string()))["message"],
            "That folder doesn't exist.");
  // The request lacks the other keys, so it already fails while being decoded and the error is a
  // plain string. The unknown loader below ends the same way.
  EXPECT_TRUE(error("create_instance", {{"request", {{"name", "x"}}}}).is_string());
  Json bad_loader = request("x");
  bad_loader["request"]["loader"] = "rift";
  EXPECT_TRUE(error("create_instance", bad_loader).is_string());

  // A folder chosen by the user must stay as it was: no mods tree and no servers.dat are added to
  // it, unlike a folder the launcher makes.
  test::TempDir user;
  test::write_text(user / "options.txt", "keep");
  Json made = ok("create_instance", request("Mine", user.path().string()));
  EXPECT_EQ(stdfs::path(made["game_dir"].get<std::string>()), user.path());
  EXPECT_FALSE(stdfs::exists(user / "mods"));
  EXPECT_FALSE(stdfs::exists(user / "servers.dat"));
  // A size of 1 also shows that none of the four refused requests above left a record behind.
  EXPECT_TRUE(ok("list_instances", Json::object()).size() == 1);
}

// A page sends back the whole record, including fields it only displays. The command must take the
// editable ones from the page and the rest from the store, or an old page would overwrite newer
// play time.
TEST_F(InstanceCommands, UpdateKeepsWhatPagesCannotEdit) {
  Json made = create("Edit me");
  auto id = made["id"].get<std::string>();
  // Changes the record behind the page's back, as a game session would. The JSON in made still
  // holds the old values.
  instance::update_stored_instance(*app.state->instance_store, id, [](instance::MinecraftInstance& i) {
    i.total_playtime_secs = 5000;
    i.last_played = 1700000000;
  });

  Json page = made;  // the page's stale copy
  page["name"] = "Edited";
  page["memory_mb"] = 3072;
  page["favorite"] = true;
  // From here on the page carries values that must be ignored. The store says 5000 seconds and the
  // page says 10, so the saved record must say 5000.
  page["total_playtime_secs"] = 10;
  page["last_played"] = nullptr;
  page["game_dir"] = "/somewhere/else";
  page["created_at"] = 1;
  page["imported"] = true;
  Json saved = ok("update_instance", {{"instance", page}});
  EXPECT_EQ(saved["name"], "Edited");
  EXPECT_EQ(saved["memory_mb"], 3072);
  EXPECT_EQ(saved["favorite"], true);
  EXPECT_EQ(saved["total_playtime_secs"], 5000);
  EXPECT_EQ(saved["last_played"], 1700000000);
  EXPECT_EQ(saved["game_dir"], made["game_dir"]);
  EXPECT_EQ(saved["created_at"], made["created_at"]);
  EXPECT_EQ(saved["imported"], false);
  // Reads the record back to show that the answer is what was stored, not just the page's input
  // echoed.
  EXPECT_EQ(ok("get_instance", {{"id", id}}), saved);

  // A negative size fails in decoding and gives a plain string. Values that decode but are out of
  // range, such as 0 or 511, get a readable message instead, as the next test checks.
  Json bad = page;
  bad["memory_mb"] = -5;
  EXPECT_TRUE(error("update_instance", {{"instance", bad}}).is_string());
  EXPECT_EQ(error("get_instance", {{"id", "missing"}})["technical"], "404: This instance");
}

// Each case changes one key in an otherwise valid record, so the message can come from that key
// alone.
TEST_F(InstanceCommands, UpdateRefusesBadValuesAndStoresNothing) {
  Json made = create("Kept");
  // Comparing the raw text afterwards catches any write, even one that changes a field no case
  // looks at.
  const std::string before = test::read_text(data() / "instances.json");
  const auto max_mb = instance::max_instance_memory_mb();
  const std::string memory_text = "Memory must be between 512 and " + std::to_string(max_mb) + " MB.";
  const std::string size_text = "The window width and height must be at least 1 pixel.";
  // The script is made executable so that it really starts. It prints nothing and exits with 3,
  // which gives a different message from a path that doesn't exist.
  test::TempDir dir;
  test::write_text(dir / "not-java", "#!/bin/sh\nexit 3\n");
  ::chmod((dir / "not-java").c_str(), 0755);
  // The limits are tested one step outside: 511 below the minimum of 512, and max_mb + 1 above the
  // maximum. That sum is done in 64 bits so that it can't wrap round in a narrower type.
  struct Case {
    const char* key;
    Json value;
    std::string message;
  } cases[] = {
      {"name", " \t ", "Give the instance a name."},
      {"name", "", "Give the instance a name."},
      {"memory_mb", 511, memory_text},
      {"memory_mb", 0, memory_text},
      {"memory_mb", std::uint64_t{max_mb} + 1, memory_text},
      {"window_width", 0, size_text},
      {"window_height", 0, size_text},
      {"java_path", (dir / "missing").string(),
       "This Java can't be run: No such file or directory: " + (dir / "missing").string() + "."},
      {"java_path", (dir / "not-java").string(),
       "This Java can't be run: it printed no version (exit code 3)."},
  };
  for (const auto& c : cases) {
    // Starts again from the valid record each time; otherwise the bad value of one case would
    // carry over into the next.
    Json page = made;
    page[c.key] = c.value;
    Json e = error("update_instance", {{"instance", page}});
    EXPECT_EQ(e["message"], c.message) << c.key << " " << c.value.dump();
    EXPECT_EQ(e["retryable"], false);
  }
  EXPECT_EQ(test::read_text(data() / "instances.json"), before);

  // The bounds themselves are accepted, and a Java path already stored is not probed again.
  Json page = made;
  page["memory_mb"] = 512;
  page["window_width"] = 1;
  page["window_height"] = 1;
  page["name"] = "  Renamed ";
  Json saved = ok("update_instance", {{"instance", page}});
  EXPECT_EQ(saved["name"], "Renamed");
  page["memory_mb"] = max_mb;
  EXPECT_EQ(ok("update_instance", {{"instance", page}})["memory_mb"], max_mb);
  // The path is put into the store directly because update_instance refuses a new path that can't
  // be run. The page then sends the same path back unchanged, and the save must go through even
  // though that Java is gone.
  instance::update_stored_instance(*app.state->instance_store, made["id"].get<std::string>(),
                                   [&](instance::MinecraftInstance& i) { i.java_path = "/gone/java"; });
  page["java_path"] = "/gone/java";
  EXPECT_EQ(ok("update_instance", {{"instance", page}})["java_path"], "/gone/java");
}

// File systems commonly limit a name to 255 bytes, so the folder name is shortened while the
// record keeps the full display name.
TEST_F(InstanceCommands, ANameTooLongForAFolderKeepsItsDisplayName) {
  std::string name = "ab";
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // 402 bytes; a cut at 255 would split a character
  Json first = create(name);
  Json second = create(name);
  EXPECT_EQ(first["name"], name);
  EXPECT_EQ(second["name"], name);
  for (const Json& made : {first, second}) {
    stdfs::path dir = made["game_dir"].get<std::string>();
    EXPECT_TRUE(stdfs::is_directory(dir / "mods"));
    EXPECT_EQ(dir.parent_path(), data() / "instances");
    const std::string folder = dir.filename().string();
    // The upper bound is the file name limit. The lower one shows that the name is cut close to it
    // and not far shorter: the longest cut between characters is 2 + 126 * 2 = 254 bytes.
    EXPECT_LE(folder.size(), 255u);
    EXPECT_GE(folder.size(), 250u);
    // Text that is valid UTF-8 comes back unchanged, so equality means no character was cut in
    // half.
    EXPECT_EQ(utf8::lossy(folder), folder);
  }
  // The suffix has to survive the shortening. If it were added first and then cut off, both
  // instances would end up with the same folder.
  EXPECT_TRUE(stdfs::path(second["game_dir"].get<std::string>()).filename().string().ends_with(" (2)"));
  EXPECT_NE(first["game_dir"], second["game_dir"]);
  // Duplicating follows the same naming rule: the plain name and "(2)" are taken, so the copy gets
  // "(3)".
  Json copy = ok("duplicate_instance", {{"id", first["id"]}, {"newName", name}});
  EXPECT_TRUE(stdfs::path(copy["game_dir"].get<std::string>()).filename().string().ends_with(" (3)"));
}

// The copy gets its own id, folder and trimmed name, while the game version and the folder's
// content come from the original.
TEST_F(InstanceCommands, DuplicateCopiesTheFolderUnderANewIdAndName) {
  Json made = create("Original");
  stdfs::path dir = made["game_dir"].get<std::string>();
  test::write_text(dir / "saves" / "World" / "level.dat", "level");
  test::write_text(dir / "mods" / "a.jar", "jar");
  // Points outside the game folder on purpose. The copy must hold a link again, not the content of
  // the file it points to.
  stdfs::create_symlink("/etc/hostname", dir / "outside-link");

  Json copy = ok("duplicate_instance", {{"id", made["id"]}, {"newName", " Original (copy) "}});
  EXPECT_EQ(copy["name"], "Original (copy)");
  EXPECT_NE(copy["id"], made["id"]);
  stdfs::path copy_dir = copy["game_dir"].get<std::string>();
  EXPECT_EQ(copy_dir, data() / "instances" / "Original (copy)");
  EXPECT_EQ(test::read_text(copy_dir / "saves" / "World" / "level.dat"), "level");
  EXPECT_EQ(test::read_text(copy_dir / "mods" / "a.jar"), "jar");
  EXPECT_TRUE(stdfs::is_symlink(copy_dir / "outside-link"));
  // Exactly one entry: the server list came over with the folder, and no second entry was seeded
  // on top.
  EXPECT_EQ(servers::read_server_list(copy_dir).size(), 1u);
  EXPECT_EQ(copy["minecraft_version"], made["minecraft_version"]);
  EXPECT_EQ(ok("list_instances", Json::object()).size(), 2u);

  EXPECT_EQ(error("duplicate_instance", {{"id", made["id"]}, {"newName", "  "}}),
            (Json{{"message", "Give the copy a name."},
                  {"retryable", false},
                  {"technical", "empty duplicate name"}}));
  EXPECT_EQ(error("duplicate_instance", {{"id", "nope"}, {"newName", "x"}})["message"],
            "This instance could not be found.");
  // The record is still there but its folder is gone, so the copy fails after the instance has
  // been found. The failure must not leave a new "Again" folder behind.
  stdfs::remove_all(dir);
  EXPECT_EQ(error("duplicate_instance", {{"id", made["id"]}, {"newName", "Again"}})["message"],
            "Couldn't duplicate this instance.");
  EXPECT_FALSE(stdfs::exists(data() / "instances" / "Again"));
}

// The archive must hold what is really in the game folder and nothing reached through a link, or
// an export could carry private files from elsewhere on the disk.
TEST_F(InstanceCommands, ExportWritesAZipOfTheFolderOnly) {
  Json made = create("Export me");
  stdfs::path dir = made["game_dir"].get<std::string>();
  test::write_text(dir / "saves" / "World" / "level.dat", "level");
  test::TempDir outside;
  test::write_text(outside / "secret.txt", "secret");
  // One link to a file and one to a folder, both leading out. Their names contain "leak" and the
  // target contains "secret", so a plain text search of the listing finds either one.
  stdfs::create_symlink(outside / "secret.txt", dir / "leak.txt");
  stdfs::create_directory_symlink(outside.path(), dir / "leak-dir");
  stdfs::create_symlink(dir / "saves" / "World" / "level.dat", dir / "inside-link.dat");  // links: never

  stdfs::path zip = outside / "out.zip";
  EXPECT_TRUE(ok("export_instance", {{"id", made["id"]}, {"destPath", zip.string()}}).is_null());
  // unzip -t reads each entry back and checks its checksum, so an outside tool confirms the
  // archive and not the launcher's own code.
  EXPECT_EQ(run("unzip -t '" + zip.string() + "'"), 0);
  std::string listing_file = (outside / "listing.txt").string();
  // -Z1 prints one entry name per line. That is why the names searched for end in a newline:
  // "mods/" must be an entry of its own and can't be matched by the start of a longer path.
  ASSERT_EQ(std::system(("unzip -Z1 '" + zip.string() + "' > '" + listing_file + "'").c_str()), 0);
  std::string listing = test::read_text(listing_file);
  for (const char* name : {"mods/\n", "mods/.disabled/\n", "servers.dat\n", "saves/World/level.dat\n"})
    EXPECT_NE(listing.find(name), std::string::npos) << name;
  EXPECT_EQ(listing.find("leak"), std::string::npos);
  EXPECT_EQ(listing.find("inside-link"), std::string::npos);
  EXPECT_EQ(listing.find("secret"), std::string::npos);

  // Written into the game folder itself, the archive leaves itself out; no temporary file remains.
  EXPECT_TRUE(
      ok("export_instance", {{"id", made["id"]}, {"destPath", (dir / "self.zip").string()}}).is_null());
  ASSERT_EQ(std::system(("unzip -Z1 '" + (dir / "self.zip").string() + "' > '" + listing_file + "'").c_str()),
            0);
  EXPECT_EQ(test::read_text(listing_file).find("self.zip"), std::string::npos);
  // A leftover with this extension would stay in the user's game folder and end up in the next
  // export.
  for (const auto& e : stdfs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // The target's parent folder "no" doesn't exist, so the archive can't be created there.
  EXPECT_EQ(error("export_instance",
                  {{"id", made["id"]}, {"destPath", (outside / "no" / "x.zip").string()}})["message"],
            "Couldn't export this instance.");
  EXPECT_EQ(error("export_instance", {{"id", "nope"}, {"destPath", zip.string()}})["message"],
            "This instance could not be found.");
}

TEST_F(InstanceCommands, ExportOfAnEmptyFolderIsAValidZip) {
  test::TempDir user;
  // An existing folder is used as it is, so no subfolders or servers.dat are added and there is
  // nothing at all to archive.
  Json made = ok("create_instance", request("Empty", user.path().string()));
  test::TempDir out;
  // The expected archive is 22 bytes long: the 4-byte signature and 18 zero bytes, with no entry
  // before them.
  ok("export_instance", {{"id", made["id"]}, {"destPath", (out / "e.zip").string()}});
  // Just the end-of-central-directory record with zero entries.
  EXPECT_EQ(test::read_text(out / "e.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// Four instances show when files go: asked for and launcher-made (deleted), not asked for (kept),
// a folder the user picked (kept) and an imported instance (kept). The record is removed in all
// four cases.
TEST_F(InstanceCommands, DeleteRemovesOnlyLauncherMadeFolders) {
  Json managed = create("Managed");
  Json kept = create("Kept");
  test::TempDir user;
  test::write_text(user / "options.txt", "mine");
  Json external = ok("create_instance", request("External", user.path().string()));
  Json imported = create("Imported");
  // This folder was made by the launcher and lies under instances/, so the imported flag is the
  // one thing that can keep it from being deleted.
  instance::update_stored_instance(*app.state->instance_store, imported["id"].get<std::string>(),
                                   [](instance::MinecraftInstance& i) { i.imported = true; });

  EXPECT_TRUE(ok("delete_instance", {{"id", managed["id"]}, {"deleteFiles", true}}).is_null());
  EXPECT_FALSE(stdfs::exists(managed["game_dir"].get<std::string>()));
  ok("delete_instance", {{"id", kept["id"]}, {"deleteFiles", false}});
  EXPECT_TRUE(stdfs::exists(kept["game_dir"].get<std::string>()));
  ok("delete_instance", {{"id", external["id"]}, {"deleteFiles", true}});
  EXPECT_EQ(test::read_text(user / "options.txt"), "mine");
  ok("delete_instance", {{"id", imported["id"]}, {"deleteFiles", true}});
  EXPECT_TRUE(stdfs::exists(imported["game_dir"].get<std::string>()));

  EXPECT_TRUE(ok("list_instances", Json::object()).empty());
  // After the last delete the file still exists and holds an empty array.
  EXPECT_EQ(json::parse_strict(test::read_text(data() / "instances.json")), Json::array());
  // Deleting the same id a second time is an error, not a silent success.
  EXPECT_EQ(error("delete_instance", {{"id", managed["id"]}, {"deleteFiles", true}})["technical"],
            "404: This instance");
}

// Three instances with one snapshot each: one deleted with its files, one deleted without them,
// and one left in place that the cleanup must not touch.
TEST_F(InstanceCommands, DeleteWithFilesTakesTheSnapshotsAlongAndTheCleanupOffersThoseLeftBehind) {
  Json removed = create("Removed");
  Json kept = create("Kept");
  Json stays = create("Stays");
  test::write_text(stdfs::path(removed["game_dir"].get<std::string>()) / "options.txt", "a");
  for (const Json* made : {&removed, &kept, &stays})
    ok("create_instance_snapshot", {{"instanceId", (*made)["id"]}});
  // Snapshots are stored by instance id under the data folder, outside the game folder, so
  // removing the game folder alone would leave them behind.
  const auto evolution = [&](const Json& made) {
    return data() / "evolution" / made["id"].get<std::string>();
  };
  // Makes sure the snapshot was really written; without this the check that it is gone could pass
  // for nothing.
  ASSERT_TRUE(stdfs::exists(evolution(removed) / "snapshots.json"));

  ok("delete_instance", {{"id", removed["id"]}, {"deleteFiles", true}});
  EXPECT_FALSE(stdfs::exists(evolution(removed)));
  ok("delete_instance", {{"id", kept["id"]}, {"deleteFiles", false}});
  ASSERT_TRUE(stdfs::exists(evolution(kept)));  // the user kept the files

  // The kept snapshots belong to no instance now: offered as a backup, not ticked in advance.
  Json items = ok("preview_storage_cleanup", Json::object());
  // The item id is built from the id of the deleted instance, since no record is left that could
  // supply a name.
  const std::string item_id = "snapshots:" + kept["id"].get<std::string>();
  Json offered;
  for (const auto& item : items) {
    // Snapshots of an instance that still exists must not appear among the items at all.
    EXPECT_NE(item["path"], evolution(stays).string());
    if (item["id"] == item_id) offered = item;
  }
  ASSERT_TRUE(offered.is_object()) << items.dump();
  EXPECT_EQ(offered["category"], "backups");
  EXPECT_EQ(offered["label"], "Deleted instance \u2014 1 snapshot");
  EXPECT_EQ(offered["is_dir"], true);
  EXPECT_EQ(offered["default_selected"], false);
  EXPECT_GT(offered["size_bytes"].get<std::uint64_t>(), 0u);
  Json report = ok("get_storage_report", Json::object());
  // The category is read by its position in the report. Its count and size must agree with the
  // single item offered above.
  EXPECT_EQ(report["categories"][6]["item_count"], 1);
  EXPECT_EQ(report["categories"][6]["cleanable_bytes"], offered["size_bytes"]);

  // The answer is the number of bytes, equal to the size offered in the preview. Only the item
  // named here goes; the snapshots of the remaining instance stay.
  EXPECT_EQ(ok("clean_storage_items", {{"itemIds", {item_id}}}), offered["size_bytes"]);
  EXPECT_FALSE(stdfs::exists(evolution(kept)));
  EXPECT_TRUE(stdfs::exists(evolution(stays) / "snapshots.json"));
}

// Both records point to one folder, because the second was created on the first one's game folder.
// Deleting the first with its files must not take the folder away from the second.
TEST_F(InstanceCommands, DeleteLeavesAFolderAnotherInstanceStillUses) {
  Json first = create("Shared");
  Json second = ok("create_instance", request("Second", first["game_dir"]));
  ok("delete_instance", {{"id", first["id"]}, {"deleteFiles", true}});
  EXPECT_TRUE(stdfs::exists(second["game_dir"].get<std::string>()));
}

// Icons come in by file path or as raw bytes. Both ways end in a data address stored in the
// record, and the type is told from the first bytes, not from the file name.
TEST_F(InstanceCommands, IconsAreCheckedByTypeAndSize) {
  Json made = create("Icon");
  // The signature is followed by plain text, so this passes on its first 8 bytes without being a
  // complete picture.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  test::write_text(data() / "icon.png", png);
  Json with_icon =
      ok("set_instance_icon", {{"id", made["id"]}, {"filePath", (data() / "icon.png").string()}});
  EXPECT_EQ(with_icon["icon"], instance::icon_data_address("image/png", png));
  EXPECT_EQ(with_icon["icon"].get<std::string>().substr(0, 22), "data:image/png;base64,");
  EXPECT_EQ(ok("get_instance", {{"id", made["id"]}})["icon"], with_icon["icon"]);

  // Has a valid PNG start and is 12 bytes over the limit (8 of signature and 4 of text), so size
  // is the one reason to refuse it.
  test::write_text(data() / "big.png", png + std::string(instance::kMaxIconBytes, 'x'));
  test::write_text(data() / "text.txt", "hello world, not an image");
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"big.png", "That image is too large. Pick one under 2 MB."},
      {"text.txt", "Choose a PNG, JPEG, GIF, or WebP image."},
      {"missing.png", "Couldn't read that image file."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        error("set_instance_icon", {{"id", made["id"]}, {"filePath", (data() / c.file).string()}})["message"],
        c.message);
  // A device or a pipe is refused at once, never read.
  ASSERT_EQ(::mkfifo((data() / "pipe.png").c_str(), 0600), 0);
  // Reading /dev/zero would never end, and opening a pipe that has no writer would block. The time
  // limit catches a slow refusal, and the technical text shows that the kind of file was the
  // reason.
  const auto started = std::chrono::steady_clock::now();
  for (const auto& path : {std::string("/dev/zero"), (data() / "pipe.png").string()}) {
    Json refused = error("set_instance_icon", {{"id", made["id"]}, {"filePath", path}});
    EXPECT_EQ(refused["message"], "Couldn't read that image file.") << path;
    EXPECT_EQ(refused["technical"], "not a regular file") << path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

  // Raw bytes travel as a JSON array of numbers from 0 to 255.
  Json gif = Json::array();
  for (unsigned char b : std::string("GIF89a\x01\x00")) gif.push_back(b);
  EXPECT_EQ(
      ok("set_instance_icon_bytes", {{"id", made["id"]}, {"bytes", gif}})["icon"].get<std::string>().substr(
          0, 21),
      "data:image/gif;base64");
  Json webp = Json::array();
  // The length 16 is given because the text contains zero bytes and would otherwise end after the
  // fifth. WEBP stands at offset 8, behind RIFF and a 4-byte size, so the check has to look past
  // the first bytes.
  for (unsigned char b : std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)) webp.push_back(b);
  EXPECT_EQ(
      ok("set_instance_icon_bytes", {{"id", made["id"]}, {"bytes", webp}})["icon"].get<std::string>().substr(
          0, 22),
      "data:image/webp;base64");

  EXPECT_EQ(error("set_instance_icon_bytes", {{"id", made["id"]}, {"bytes", {1, 2, 3}}}),
            (Json{{"message", "That doesn't look like a PNG, JPEG, GIF, or WebP image."},
                  {"retryable", false},
                  {"technical", "unrecognized icon signature"}}));
  Json huge = Json::array();
  // Runs up to and including kMaxIconBytes, which makes the array exactly one byte too long.
  for (std::size_t i = 0; i <= instance::kMaxIconBytes; ++i) huge.push_back(i < 3 ? 0xFF : 0);
  EXPECT_EQ(error("set_instance_icon_bytes", {{"id", made["id"]}, {"bytes", huge}})["message"],
            "That image is too large. Pick one under 2 MB.");
  // 256 doesn't fit in a byte, so decoding fails and the error is a plain string, unlike the
  // refusals above.
  EXPECT_TRUE(error("set_instance_icon_bytes", {{"id", made["id"]}, {"bytes", {256}}}).is_string());
  EXPECT_EQ(error("set_instance_icon_bytes", {{"id", "nope"}, {"bytes", gif}})["technical"],
            "404: This instance");
}

}  // namespace
}  // namespace tolvar
