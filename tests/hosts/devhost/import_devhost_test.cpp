// Import from other launchers end to end: the real tolvar-devhost with a temporary HOME holding the folders
// of four launcher families (app.db made by SQLite itself), scanned and imported over the loopback bridge,
// with servers.dat read back by the Java runtime's own reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>

#include "support/devhost_process.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  *status = ::pclose(p);
  return out;
}

Json record(const char* source, const std::string& name, const char* mc, const char* loader,
            Json loader_version, const std::string& game_dir, const std::string& root_path) {
  Json out = Json::object();
  out["source"] = source;
  out["name"] = name;
  out["minecraft_version"] = mc;
  out["loader"] = loader;
  out["loader_version"] = std::move(loader_version);
  out["game_dir"] = game_dir;
  out["root_path"] = root_path;
  return out;
}

std::set<std::string> top_level(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// ~/.minecraft of the vanilla launcher: profiles, a Fabric version on its parent's jar, launcher files, mods.
void make_vanilla_folder(const stdfs::path& mc, const stdfs::path& outside) {
  test::write_text(mc / "launcher_profiles.json",
                   "\xEF\xBB\xBF"
                   R"({"profiles":{
    "zz-fabric": {"name": "Fabric 1.20.1", "lastVersionId": "fabric-loader-0.15.11-1.20.1", "type": "custom"},
    "aa-release": {"name": "", "lastVersionId": "1.20.1", "type": "latest-release"}
  }, "version": 3})");
  test::make_version(mc, "1.20.1", test::plain_version_json("1.20.1"));
  test::make_version(mc, "fabric-loader-0.15.11-1.20.1",
                     test::fabric_version_json("fabric-loader-0.15.11-1.20.1", "1.20.1", "0.15.11"), false);
  test::write_text(mc / "launcher_accounts.json", "{}");
  test::write_text(mc / "launcher_log.txt", "log");
  test::write_text(mc / "logs" / "latest.log", "log");
  test::write_text(mc / "libraries" / "org" / "x.jar", "PK");
  test::write_text(mc / "assets" / "indexes" / "5.json", "{}");
  test::write_text(mc / "options.txt", "version:3465\n");
  test::write_text(mc / "saves" / "World" / "level.dat", "level");
  test::write_text(mc / "mods" / "sodium.jar", "PK");
  test::write_text(mc / "mods" / "Lithium.JAR", "PK");
  test::make_dir(mc / "mods" / "exploded.jar" / "META-INF");
  test::write_text(mc / "mods" / ".jar", "PK");
  test::write_text(mc / "mods" / "readme.txt", "x");
  test::write_text(mc / "mods" / ".disabled" / "off.jar", "PK");
  stdfs::create_symlink(outside / "id_rsa", mc / "mods" / "key.jar");
  stdfs::create_directory_symlink(outside, mc / "shaderpacks");
  stdfs::create_directory_symlink("..", mc / "saves" / "World" / "back");
}

TEST(ImportThroughDevhost, ScansFourLauncherFamiliesAndImportsEach) {
  test::TempDir home;
  test::TempDir outside;
  test::write_text(outside / "id_rsa", "secret");
  const stdfs::path mc = home / ".minecraft";
  make_vanilla_folder(mc, outside.path());

  // Prism Launcher installed as a Flatpak.
  const stdfs::path prism =
      home / ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances/Skyblock";
  test::write_text(prism / "instance.cfg", "[General]\r\nInstanceType=OneSix\r\nname=Sky Block\r\n");
  test::write_text(prism / "mmc-pack.json",
                   R"({"components":[{"uid":"net.minecraft","cachedVersion":"1.21.1"},)"
                   R"({"uid":"net.neoforged","version":"21.1.77"}],"formatVersion":1})");
  test::write_text(prism / "minecraft" / "logs" / "latest.log", "kept: not a vanilla layout");
  test::make_dir(prism / ".minecraft");

  const stdfs::path cf = home / "games" / "cf";
  test::write_text(
      cf / "Instances" / "ATM" / "minecraftinstance.json",
      R"({"name":"All the Mods 9","baseModLoader":{"name":"forge-47.3.0","minecraftVersion":"1.20.1"}})");
  test::write_text(cf / "Instances" / "ATM" / "mods" / "jei.jar", "PK");

  const stdfs::path mr = home / ".local/share/ModrinthApp";
  test::make_dir(mr / "profiles" / "Fabulously Optimized");
  test::make_dir(mr / "profiles" / "Other");
  test::make_sqlite_db(mr / "app.db", R"(
CREATE TABLE instances (id INTEGER PRIMARY KEY, name TEXT, path TEXT, icon_path TEXT, applied_content_set_id INTEGER);
CREATE TABLE instance_content_sets (id INTEGER PRIMARY KEY, instance_id INTEGER, game_version TEXT, loader TEXT,
  loader_version TEXT);
INSERT INTO instance_content_sets VALUES (1, 1, '1.21.1', 'fabric', '0.16.5'), (2, 2, '1.20.4', 'vanilla', NULL);
INSERT INTO instances VALUES
  (1, 'Fabulously Optimized', 'Fabulously Optimized', NULL, 1),
  (2, NULL, 'Other', NULL, 2),
  (3, 'Blob', CAST('Other' AS BLOB), NULL, 2),
  (4, 'Home', ')" + home.path().string() + R"(', NULL, 2),
  (5, 'Up', '../../..', NULL, 2),
  (6, 'Other', 'Other', NULL, 2);
)");

  test::DevhostProcess host(home.path(), Json{{"featured_server", "127.0.0.1:25565"}});
  ASSERT_TRUE(host.ready());

  const std::string m = mc.string();
  const Json vanilla = host.value("scan_for_instances", {{"source", "tlauncher"}});
  EXPECT_EQ(vanilla, Json::array({
                         record("tlauncher", "aa-release", "1.20.1", "vanilla", nullptr, m, m + "#1.20.1"),
                         record("tlauncher", "Fabric 1.20.1", "1.20.1", "fabric", "0.15.11", m,
                                m + "#fabric-loader-0.15.11-1.20.1"),
                     }));
  EXPECT_EQ(host.value("scan_for_instances", {{"source", "prismlauncher"}, {"rootPath", nullptr}}),
            Json::array({record("prismlauncher", "Sky Block", "1.21.1", "neoforge", "21.1.77",
                                (prism / "minecraft").string(), prism.string())}));
  EXPECT_EQ(host.value("scan_for_instances", {{"source", "curseforge"}, {"rootPath", cf.string()}}),
            Json::array({record("curseforge", "All the Mods 9", "1.20.1", "forge", "47.3.0",
                                (cf / "Instances" / "ATM").string(), (cf / "Instances" / "ATM").string())}));
  const std::string fo = (mr / "profiles" / "Fabulously Optimized").string();
  const std::string other = (mr / "profiles" / "Other").string();
  EXPECT_EQ(host.value("scan_for_instances", {{"source", "modrinthapp"}}),
            Json::array({record("modrinthapp", "Fabulously Optimized", "1.21.1", "fabric", "0.16.5", fo, fo),
                         record("modrinthapp", "Other", "1.20.4", "vanilla", nullptr, other, other)}));
  EXPECT_EQ(host.value("scan_for_instances", {{"source", "curseforge"}}), Json::array());
  EXPECT_EQ(host.invoke("scan_for_instances", {{"source", "vanilla"}})["ok"], false);

  // The vanilla folder, twice.
  const stdfs::path instances = host.data_dir() / "instances";
  const Json first = host.value("import_discovered_instance", {{"discovered", vanilla[1]}});
  const Json second = host.value("import_discovered_instance", {{"discovered", vanilla[1]}});
  EXPECT_EQ(stdfs::path(first["game_dir"].get<std::string>()), instances / "Fabric 1.20.1");
  EXPECT_EQ(stdfs::path(second["game_dir"].get<std::string>()), instances / "Fabric 1.20.1 (2)");
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["name"], "Fabric 1.20.1");
  EXPECT_EQ(first["loader"], "fabric");
  EXPECT_EQ(first["loader_version"], "0.15.11");
  EXPECT_EQ(first["imported"], false);
  EXPECT_EQ(first["total_playtime_secs"], 0);
  EXPECT_EQ(first["last_played"], nullptr);
  EXPECT_EQ(first["java_path"], nullptr);
  EXPECT_EQ(host.value("get_instance", {{"id", first["id"]}}), first);

  const stdfs::path dir = first["game_dir"].get<std::string>();
  EXPECT_EQ(top_level(dir), (std::set<std::string>{"options.txt", "saves", "mods", "config", "resourcepacks",
                                                   "shaderpacks", "servers.dat", "tolvar_mods.json"}));
  for (const char* sub : {"mods/.disabled", "resourcepacks/.disabled", "shaderpacks/.disabled"})
    EXPECT_TRUE(stdfs::is_directory(dir / sub)) << sub;
  EXPECT_EQ(test::read_text(dir / "saves" / "World" / "level.dat"), "level");
  EXPECT_FALSE(stdfs::exists(dir / "saves" / "World" / "back"));    // the cycle ended
  EXPECT_FALSE(stdfs::exists(dir / "mods" / "key.jar"));            // a link to an outside file
  EXPECT_TRUE(stdfs::is_empty(dir / "shaderpacks" / ".disabled"));  // not the outside folder
  EXPECT_FALSE(stdfs::exists(dir / "shaderpacks" / "id_rsa"));
  EXPECT_TRUE(stdfs::exists(dir / "mods" / ".disabled" / "off.jar"));

  int status = 0;
  const std::string reader = std::string(TOLVAR_FIXTURES_DIR) + "/instance/ReadServersDat.java";
  const std::string servers =
      run_capture("java '" + reader + "' '" + (dir / "servers.dat").string() + "'", &status);
  EXPECT_EQ(status, 0) << servers;
  EXPECT_EQ(servers, "Tolvar World\t127.0.0.1:25565\n");

  const Json mods = json::parse_strict(test::read_text(dir / "tolvar_mods.json"));
  std::set<std::string> files;
  for (const Json& mod : mods) {
    files.insert(mod["file_name"].get<std::string>());
    EXPECT_EQ(mod["project_id"], "local:" + mod["file_name"].get<std::string>());
    EXPECT_EQ(mod["version_number"], "unknown");
    EXPECT_EQ(mod["loader"], "fabric");
    EXPECT_EQ(mod["minecraft_version"], "1.20.1");
    EXPECT_EQ(mod["source"], "modrinth");
    EXPECT_EQ(mod["project_type"], "mod");
    EXPECT_EQ(mod["enabled"], true);
  }
  EXPECT_EQ(files, (std::set<std::string>{"sodium.jar", "Lithium.JAR", "exploded.jar"}));
  EXPECT_EQ(mods.size(), 3u);

  // A per-instance folder is copied whole; its content folders come from the copy or are made.
  const Json skyblock =
      host.value("import_discovered_instance",
                 {{"discovered", host.value("scan_for_instances", {{"source", "prismlauncher"}})[0]}});
  const stdfs::path sky = skyblock["game_dir"].get<std::string>();
  EXPECT_EQ(sky, instances / "Sky Block");
  EXPECT_EQ(test::read_text(sky / "logs" / "latest.log"), "kept: not a vanilla layout");
  EXPECT_FALSE(stdfs::exists(sky / "tolvar_mods.json"));

  const Json atm =
      host.value("import_discovered_instance",
                 {{"discovered", Json::array({"curseforge", "All the Mods 9", "1.20.1", "forge", "47.3.0",
                                              (cf / "Instances" / "ATM").string(), "ignored"})}});
  EXPECT_EQ(atm["loader"], "forge");
  EXPECT_TRUE(stdfs::exists(stdfs::path(atm["game_dir"].get<std::string>()) / "minecraftinstance.json"));

  const Json fabulous = host.value(
      "import_discovered_instance",
      {{"discovered", record("modrinthapp", "Fabulously Optimized", "1.21.1", "fabric", "0.16.5", fo, fo)}});
  EXPECT_EQ(fabulous["minecraft_version"], "1.21.1");

  // Refusals: a file as the folder, the data folder's own parent.
  const Json not_folder = host.error("import_discovered_instance",
                                     {{"discovered", record("tlauncher", "X", "1.20.1", "vanilla", nullptr,
                                                            (mc / "options.txt").string(), "")}});
  EXPECT_EQ(not_folder["message"], "That folder doesn't exist.");
  const Json own = host.error(
      "import_discovered_instance",
      {{"discovered", record("tlauncher", "Home", "1.20.1", "vanilla", nullptr, home.path().string(), "")}});
  EXPECT_EQ(own["message"], "This folder holds the launcher's own data, so it can't be imported.");
  EXPECT_FALSE(stdfs::exists(instances / "Home"));
  EXPECT_EQ(host.value("list_instances").size(), 5u);
}

}  // namespace
}  // namespace tolvar
