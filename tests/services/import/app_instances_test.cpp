// CurseForge app instance folders and the Modrinth App's app.db (built with SQLite itself).
#include <gtest/gtest.h>

#include "services/import/app_instances.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;
using instance::LoaderKind;
using test::write_text;

// The tables of the app's schema that the scan reads, with columns it does not read.
const std::string kModrinthSchema = R"(
CREATE TABLE instances (id INTEGER PRIMARY KEY, name TEXT, path TEXT NOT NULL DEFAULT '', icon_path TEXT,
  created INTEGER NOT NULL DEFAULT 0, applied_content_set_id INTEGER);
CREATE TABLE instance_content_sets (id INTEGER PRIMARY KEY, instance_id INTEGER, game_version TEXT, loader TEXT,
  loader_version TEXT);
)";

// Each case writes one JSON file into a folder named X and scans its parent. An expected value of
// nullopt means that the folder is skipped without an error.
TEST(CurseForgeInstances, MinecraftInstanceJsonRules) {
  struct Case {
    std::string json;
    std::optional<DiscoveredInstance>
        expected;  // the folder is named "X"; game_dir and root_path are filled in
  };
  // Fills in the source and leaves both paths empty, as they depend on the temporary folder made
  // for each case.
  auto d = [](std::string name, std::string mc, LoaderKind loader, std::optional<std::string> v) {
    return std::optional<DiscoveredInstance>(DiscoveredInstance{
        DiscoveredInstanceSource::curseforge, std::move(name), std::move(mc), loader, std::move(v), "", ""});
  };
  // A name that is missing, blank or not a string gives way to the folder's name, but a usable one
  // keeps its spaces. The loader is the text before the first dash, in any case, and the rest is
  // its version: fabric-0.15.11-1.21 gives 0.15.11-1.21. A filled forgeVersion wins over that, so
  // 14.23.5 replaces 14.23. Without a loader name the instance is vanilla. Of two equal keys the
  // last counts. A missing or non-string minecraftVersion, or a byte order mark, drops the folder.
  const Case cases[] = {
      {R"({"name":"All the Mods","baseModLoader":{"minecraftVersion":"1.20.1","name":"forge-47.2.0"}})",
       d("All the Mods", "1.20.1", LoaderKind::forge, "47.2.0")},
      {R"({"name":"  Spaced ","baseModLoader":{"minecraftVersion":"1.20.1","name":"forge-"}})",
       d("  Spaced ", "1.20.1", LoaderKind::forge, "")},
      {R"({"name":"Fab","baseModLoader":{"minecraftVersion":"1.21","name":"fabric-0.15.11-1.21"}})",
       d("Fab", "1.21", LoaderKind::fabric, "0.15.11-1.21")},
      {R"({"baseModLoader":{"minecraftVersion":"1.21","name":"neoforge-21.0.1"}})",
       d("X", "1.21", LoaderKind::neoforge, "21.0.1")},
      {R"({"name":" ","baseModLoader":{"minecraftVersion":"1.20","name":"quilt-0.26"}})",
       d("X", "1.20", LoaderKind::quilt, "0.26")},
      {R"({"name":5,"baseModLoader":{"minecraftVersion":"1.12.2","name":"Forge-14.23","forgeVersion":"14.23.5"}})",
       d("X", "1.12.2", LoaderKind::forge, "14.23.5")},
      {R"({"baseModLoader":{"minecraftVersion":"1.12.2","name":null,"forgeVersion":""}})",
       d("X", "1.12.2", LoaderKind::vanilla, std::nullopt)},
      {R"({"baseModLoader":{"minecraftVersion":"1.7.10"},"name":"a","name":"b"})",
       d("b", "1.7.10", LoaderKind::vanilla, std::nullopt)},
      {R"({"name":"n","baseModLoader":null})", std::nullopt},
      {R"({"name":"n"})", std::nullopt},
      {R"({"baseModLoader":{"name":"forge-1"}})", std::nullopt},
      {R"({"baseModLoader":{"minecraftVersion":1.2}})", std::nullopt},
      {"\xEF\xBB\xBF{\"baseModLoader\":{\"minecraftVersion\":\"1.2\"}}", std::nullopt},
      {R"([1, 2])", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new root for each case, so no folder of an earlier one can be found again.
    test::TempDir root;
    const stdfs::path x = root / "X";
    write_text(x / "minecraftinstance.json", c.json);
    auto found = discover_curseforge_instances(root.path());
    if (!c.expected) {
      EXPECT_TRUE(found.empty()) << c.json;
      continue;
    }
    DiscoveredInstance expected = *c.expected;
    expected.game_dir = expected.root_path = x.string();
    // Stops here when nothing was found, since the next line reads the first element.
    ASSERT_EQ(found.size(), 1u) << c.json;
    EXPECT_EQ(found[0], expected) << c.json;
  }
}

TEST(CurseForgeInstances, InstancesFolderOrTheRootItself) {
  test::TempDir root;
  const std::string json = R"({"baseModLoader":{"minecraftVersion":"1.20.1"}})";
  write_text(root / "Loose" / "minecraftinstance.json", json);
  write_text(root / "notes.txt", "x");
  // There is no Instances folder yet, so the root's own subfolders are scanned. The plain file
  // beside them is ignored.
  EXPECT_EQ(discover_curseforge_instances(root.path()).size(), 1u);
  // Once Instances exists it alone is scanned. The count stays 1, but it is now Inside that is
  // found and no longer Loose; Empty has no JSON file and is skipped.
  write_text(root / "Instances" / "Inside" / "minecraftinstance.json", json);
  test::make_dir(root / "Instances" / "Empty");
  auto found = discover_curseforge_instances(root.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Inside");
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(discover_curseforge_instances(root / "missing").empty());
}

TEST(ModrinthAppInstances, RowsOfTheDatabase) {
  test::TempDir root;
  // A real folder beyond the profiles folder. The rows that reach it by absolute path or through
  // the link are refused for where they lead, not because the folder is missing.
  test::TempDir outside;
  const stdfs::path profiles = root / "profiles";
  for (const char* dir : {"fabric-pack", "plain", "neo", "int-version", "nested/deep"})
    test::make_dir(profiles / dir);
  stdfs::create_directory_symlink(outside.path(), profiles / "link-out");
  // Four of the fourteen rows survive: 1, 2, 8 and 13. The others fail on a null name, a path or
  // game version stored as a blob, no content set or one that does not exist, a missing folder, or
  // a path that is not below profiles. The path '.' is refused as well, since it is the profiles
  // folder itself, while nested/deep shows that any depth below it will do.
  test::make_sqlite_db(root / "app.db", kModrinthSchema + R"(
INSERT INTO instance_content_sets VALUES (1, 1, '1.20.1', 'fabric', '0.15.11');
INSERT INTO instance_content_sets VALUES (2, 2, '1.21', 'vanilla', 'kept');
INSERT INTO instance_content_sets VALUES (3, 3, '1.21.1', 'NeoForge', NULL);
INSERT INTO instance_content_sets VALUES (4, 4, X'312E3231', 'fabric', NULL);
INSERT INTO instance_content_sets VALUES (5, 5, '1.19.2', '', NULL);
INSERT INTO instances (id, name, path, applied_content_set_id) VALUES
  (1, 'Fabric Pack', 'fabric-pack', 1),
  (2, 'Plain', 'plain', 2),
  (3, NULL, 'plain', 2),
  (4, 'Blob path', CAST('plain' AS BLOB), 2),
  (5, 'Absolute', ')" + outside.path().string() +
                                            R"(', 2),
  (6, 'Dotted', '../' || ')" + outside.path().filename().string() +
                                            R"(', 2),
  (7, 'Missing', 'missing', 2),
  (8, 'Neo', 'neo', 3),
  (9, 'No set', 'plain', NULL),
  (10, 'Blob version', 'int-version', 4),
  (11, 'Link out', 'link-out', 2),
  (12, 'Profiles itself', '.', 2),
  (13, 'Deep', 'nested/deep', 5),
  (14, 'Dangling set', 'plain', 99);
)");

  auto dir = [&](const char* rel) { return (profiles / rel).string(); };
  using Source = DiscoveredInstanceSource;
  // Compares the whole list, order included. The loader text NeoForge is read as vanilla here, and
  // so is an empty one, while a loader version is passed on as stored, even for vanilla: row 2
  // keeps its text.
  EXPECT_EQ(
      discover_modrinth_app_instances(root.path()),
      (std::vector<DiscoveredInstance>{
          {Source::modrinthapp, "Fabric Pack", "1.20.1", LoaderKind::fabric, "0.15.11", dir("fabric-pack"),
           dir("fabric-pack")},
          {Source::modrinthapp, "Plain", "1.21", LoaderKind::vanilla, "kept", dir("plain"), dir("plain")},
          {Source::modrinthapp, "Neo", "1.21.1", LoaderKind::vanilla, std::nullopt, dir("neo"), dir("neo")},
          {Source::modrinthapp, "Deep", "1.19.2", LoaderKind::vanilla, std::nullopt, dir("nested/deep"),
           dir("nested/deep")},
      }));
  // No row above uses these two loaders, so the mapping is asked directly.
  EXPECT_EQ(modrinth_app_loader("quilt"), LoaderKind::quilt);
  EXPECT_EQ(modrinth_app_loader("forge"), LoaderKind::forge);
}

TEST(ModrinthAppInstances, NoDatabaseNoRows) {
  test::TempDir root;
  // A profile folder alone is not enough: instances come from the database rows, not from listing
  // folders.
  test::make_dir(root / "profiles" / "a");
  EXPECT_TRUE(discover_modrinth_app_instances(root.path()).empty());
  // SQLite's default way of opening creates a missing file, so a scan that used it would leave an
  // empty app.db in another program's folder.
  EXPECT_FALSE(stdfs::exists(root / "app.db"));  // never created

  // A directory in the database's place must give no rows. It is empty, so the plain remove below
  // can delete it and free the name for the next case.
  test::make_dir(root / "app.db");
  EXPECT_TRUE(discover_modrinth_app_instances(root.path()).empty());
  stdfs::remove(root / "app.db");

  // SQLite may open such a file without complaint and report that it is no database only when it
  // is first read, so an error at that later point must also end in an empty list.
  write_text(root / "app.db", "not a database at all, just text");
  EXPECT_TRUE(discover_modrinth_app_instances(root.path()).empty());
  stdfs::remove(root / "app.db");

  // An older app kept its instances in a `profiles` table only.
  test::make_sqlite_db(
      root / "app.db",
      "CREATE TABLE profiles (path TEXT PRIMARY KEY, name TEXT, game_version TEXT, mod_loader TEXT);"
      "INSERT INTO profiles VALUES ('a', 'A', '1.20.1', 'fabric');");
  // This database is valid, but the tables the query reads are absent. The result is again an
  // empty list, and the old rows are not converted.
  EXPECT_TRUE(discover_modrinth_app_instances(root.path()).empty());
  // Pins the length of the query, so an edit that changes it has to be matched here.
  EXPECT_EQ(kModrinthAppQuery.size(), 181u);
}

}  // namespace
}  // namespace tolvar::import
