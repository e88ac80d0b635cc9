// Import from other launchers end to end: the real tolvar-devhost with a temporary HOME holding the folders
// of four launcher families (app.db made by SQLite itself), scanned and imported over the loopback bridge,
// with servers.dat read back by the Java runtime's own reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <thread>

#include "support/archive_builder.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_mojang.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using test::run_capture;

// Builds one expected scan result, also used below as import input. The checks compare whole JSON
// objects, so an extra, missing or differently typed key in the bridge's answer fails them.
// loader_version is Json rather than a string because vanilla instances carry null there.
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

// Names of the direct entries of dir, dot names included. A set makes the check independent of
// directory order. A missing dir throws and so fails the test. The insert relies on path
// converting to std::string, which holds on POSIX systems.
std::set<std::string> top_level(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// ~/.minecraft of the vanilla launcher: profiles, a Fabric version on its parent's jar, launcher files, mods.
void make_vanilla_folder(const stdfs::path& mc, const stdfs::path& outside) {
  // The file starts with a UTF-8 byte order mark, which the scan has to get past before parsing.
  // The profiles stand in the reverse of the expected order, and the empty name of "aa-release"
  // must fall back to its key.
  test::write_text(mc / "launcher_profiles.json",
                   "\xEF\xBB\xBF"
                   R"({"profiles":{
    "zz-fabric": {"name": "Fabric 1.20.1", "lastVersionId": "fabric-loader-0.15.11-1.20.1", "type": "custom"},
    "aa-release": {"name": "", "lastVersionId": "1.20.1", "type": "latest-release"}
  }, "version": 3})");
  test::make_version(mc, "1.20.1", test::plain_version_json("1.20.1"));
  // This id holds both the loader build and the game version. The scan has to report them apart,
  // as 0.15.11 and 1.20.1.
  test::make_version(mc, "fabric-loader-0.15.11-1.20.1",
                     test::fabric_version_json("fabric-loader-0.15.11-1.20.1", "1.20.1", "0.15.11"), false);
  // From here to assets come the launcher's own files. The exact top-level set checked after the
  // import fails if one of them is copied.
  test::write_text(mc / "launcher_accounts.json", "{}");
  test::write_text(mc / "launcher_log.txt", "log");
  test::write_text(mc / "logs" / "latest.log", "log");
  test::write_text(mc / "libraries" / "org" / "x.jar", "PK");
  test::write_text(mc / "assets" / "indexes" / "5.json", "{}");
  test::write_text(mc / "options.txt", "version:3465\n");
  test::write_text(mc / "saves" / "World" / "level.dat", "level");
  // The mods folder mixes what counts as a mod with what doesn't. sodium.jar, Lithium.JAR (the
  // extension's case doesn't matter) and the folder exploded.jar end up in tolvar_mods.json; the
  // other entries must not.
  test::write_text(mc / "mods" / "sodium.jar", "PK");
  test::write_text(mc / "mods" / "Lithium.JAR", "PK");
  test::make_dir(mc / "mods" / "exploded.jar" / "META-INF");
  // A name that is nothing but ".jar" has no extension by std::filesystem's rules, and it must not
  // be recorded as a mod.
  test::write_text(mc / "mods" / ".jar", "PK");
  test::write_text(mc / "mods" / "readme.txt", "x");
  // An already disabled jar is copied to the same place but stays out of the mod record.
  test::write_text(mc / "mods" / ".disabled" / "off.jar", "PK");
  // create_symlink makes no parent folders, so the links have to come after the files that create
  // mods and saves/World.
  stdfs::create_symlink(outside / "id_rsa", mc / "mods" / "key.jar");
  // Here the content folder itself is the link. The import must end up with a real shaderpacks
  // folder of its own instead of one that leads to outside.
  stdfs::create_directory_symlink(outside, mc / "shaderpacks");
  // A relative target is resolved from the folder holding the link, so saves/World/back leads to
  // saves, which holds World again. A copy that followed it would go round: World/back/World/back
  // and so on.
  stdfs::create_directory_symlink("..", mc / "saves" / "World" / "back");
}

TEST(ImportThroughDevhost, ScansFourLauncherFamiliesAndImportsEach) {
  test::TempDir home;
  // A separate temporary folder, not one below home, so that links into it really leave the folder
  // being imported.
  test::TempDir outside;
  test::write_text(outside / "id_rsa", "secret");
  const stdfs::path mc = home / ".minecraft";
  make_vanilla_folder(mc, outside.path());

  // Prism Launcher installed as a Flatpak.
  const stdfs::path prism =
      home / ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances/Skyblock";
  // The folder is Skyblock but the name is "Sky Block", so the expected name can come only from
  // this file. The CRLF line ends must not leave a carriage return on it.
  test::write_text(prism / "instance.cfg", "[General]\r\nInstanceType=OneSix\r\nname=Sky Block\r\n");
  // One component gives its version as cachedVersion, the other as version. The expected record
  // needs both: 1.21.1 for the game and 21.1.77 for NeoForge.
  test::write_text(prism / "mmc-pack.json",
                   R"({"components":[{"uid":"net.minecraft","cachedVersion":"1.21.1"},)"
                   R"({"uid":"net.neoforged","version":"21.1.77"}],"formatVersion":1})");
  test::write_text(prism / "minecraft" / "logs" / "latest.log", "kept: not a vanilla layout");
  // An empty .minecraft beside minecraft: the scan is expected to give minecraft as the game
  // folder.
  test::make_dir(prism / ".minecraft");

  const stdfs::path cf = home / "games" / "cf";
  // The loader comes as one word, "forge-47.3.0", and has to be split into forge and 47.3.0.
  test::write_text(
      cf / "Instances" / "ATM" / "minecraftinstance.json",
      R"({"name":"All the Mods 9","baseModLoader":{"name":"forge-47.3.0","minecraftVersion":"1.20.1"}})");
  test::write_text(cf / "Instances" / "ATM" / "mods" / "jei.jar", "PK");

  const stdfs::path mr = home / ".local/share/ModrinthApp";
  test::make_dir(mr / "profiles" / "Fabulously Optimized");
  test::make_dir(mr / "profiles" / "Other");
  // Six rows, two expected results. Row 2 has no name, row 3 stores its path as a blob, row 4 has
  // an absolute path to home, and row 5 climbs from profiles up to .local. Rows 2 and 6 share one
  // folder, which must be listed once.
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

  // The featured server given here is what the imported instance's servers.dat must hold further
  // down.
  test::DevhostProcess host(home.path(), Json{{"featured_server", "127.0.0.1:25565"}});
  ASSERT_TRUE(host.ready());

  const std::string m = mc.string();
  const Json vanilla = host.value("scan_for_instances", {{"source", "tlauncher"}});
  // Both profiles share one game folder, so root_path adds "#" and the version id to tell them
  // apart.
  EXPECT_EQ(vanilla, Json::array({
                         record("tlauncher", "aa-release", "1.20.1", "vanilla", nullptr, m, m + "#1.20.1"),
                         record("tlauncher", "Fabric 1.20.1", "1.20.1", "fabric", "0.15.11", m,
                                m + "#fabric-loader-0.15.11-1.20.1"),
                     }));
  // A null rootPath counts as none given: the scan still finds the Flatpak folder by itself.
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
  // The CurseForge folder lies in a place of the user's choice, so without rootPath nothing is
  // found. That is an empty list, not an error, while an unknown source name is refused.
  EXPECT_EQ(host.value("scan_for_instances", {{"source", "curseforge"}}), Json::array());
  EXPECT_EQ(host.invoke("scan_for_instances", {{"source", "vanilla"}})["ok"], false);

  // The vanilla folder, twice.
  const stdfs::path instances = host.data_dir() / "instances";
  // Importing the same record twice must give two separate instances: the second folder gets "
  // (2)" and the ids differ.
  const Json first = host.value("import_discovered_instance", {{"discovered", vanilla[1]}});
  const Json second = host.value("import_discovered_instance", {{"discovered", vanilla[1]}});
  EXPECT_EQ(stdfs::path(first["game_dir"].get<std::string>()), instances / "Fabric 1.20.1");
  EXPECT_EQ(stdfs::path(second["game_dir"].get<std::string>()), instances / "Fabric 1.20.1 (2)");
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["name"], "Fabric 1.20.1");
  EXPECT_EQ(first["loader"], "fabric");
  EXPECT_EQ(first["loader_version"], "0.15.11");
  // The flag is false even for an instance made by an import. Playtime, last start and Java path
  // begin as for a new one.
  EXPECT_EQ(first["imported"], false);
  EXPECT_EQ(first["total_playtime_secs"], 0);
  EXPECT_EQ(first["last_played"], nullptr);
  EXPECT_EQ(first["java_path"], nullptr);
  // Reading the instance back must give the same object, so the import's answer agrees with what
  // the launcher holds.
  EXPECT_EQ(host.value("get_instance", {{"id", first["id"]}}), first);

  const stdfs::path dir = first["game_dir"].get<std::string>();
  // An exact set, so leftovers fail as well as gaps. config and resourcepacks weren't in the
  // source folder; the import makes them, along with servers.dat and tolvar_mods.json.
  EXPECT_EQ(top_level(dir), (std::set<std::string>{"options.txt", "saves", "mods", "config", "resourcepacks",
                                                   "shaderpacks", "servers.dat", "tolvar_mods.json"}));
  for (const char* sub : {"mods/.disabled", "resourcepacks/.disabled", "shaderpacks/.disabled"})
    EXPECT_TRUE(stdfs::is_directory(dir / sub)) << sub;
  EXPECT_EQ(test::read_text(dir / "saves" / "World" / "level.dat"), "level");
  EXPECT_FALSE(stdfs::exists(dir / "saves" / "World" / "back"));    // the cycle ended
  EXPECT_FALSE(stdfs::exists(dir / "mods" / "key.jar"));            // a link to an outside file
  EXPECT_TRUE(stdfs::is_empty(dir / "shaderpacks" / ".disabled"));  // not the outside folder
  // exists follows links, so a copied shaderpacks link would show id_rsa here and fail the check.
  EXPECT_FALSE(stdfs::exists(dir / "shaderpacks" / "id_rsa"));
  EXPECT_TRUE(stdfs::exists(dir / "mods" / ".disabled" / "off.jar"));

  int status = 0;
  const std::string reader = std::string(TOLVAR_FIXTURES_DIR) + "/instance/ReadServersDat.java";
  // Java runs the .java file directly from source, so no compile step is needed. The single quotes
  // keep each path one argument for the shell.
  const std::string servers =
      run_capture("java '" + reader + "' '" + (dir / "servers.dat").string() + "'", &status);
  EXPECT_EQ(status, 0) << servers;
  EXPECT_EQ(servers, "Tolvar World\t127.0.0.1:25565\n");

  const Json mods = json::parse_strict(test::read_text(dir / "tolvar_mods.json"));
  std::set<std::string> files;
  for (const Json& mod : mods) {
    files.insert(mod["file_name"].get<std::string>());
    // Local jars get an id made from the file name, for example "local:sodium.jar", and the
    // version "unknown". Loader and game version are those of the instance.
    EXPECT_EQ(mod["project_id"], "local:" + mod["file_name"].get<std::string>());
    EXPECT_EQ(mod["version_number"], "unknown");
    EXPECT_EQ(mod["loader"], "fabric");
    EXPECT_EQ(mod["minecraft_version"], "1.20.1");
    EXPECT_EQ(mod["source"], "modrinth");
    EXPECT_EQ(mod["project_type"], "mod");
    EXPECT_EQ(mod["enabled"], true);
  }
  EXPECT_EQ(files, (std::set<std::string>{"sodium.jar", "Lithium.JAR", "exploded.jar"}));
  // The set above would hide a jar recorded twice; the count catches it.
  EXPECT_EQ(mods.size(), 3u);

  // A per-instance folder is copied whole; its content folders come from the copy or are made.
  const Json skyblock =
      host.value("import_discovered_instance",
                 {{"discovered", host.value("scan_for_instances", {{"source", "prismlauncher"}})[0]}});
  const stdfs::path sky = skyblock["game_dir"].get<std::string>();
  EXPECT_EQ(sky, instances / "Sky Block");
  EXPECT_EQ(test::read_text(sky / "logs" / "latest.log"), "kept: not a vanilla layout");
  // This source folder holds no mods, and then no mod record is written at all.
  EXPECT_FALSE(stdfs::exists(sky / "tolvar_mods.json"));

  // The record may also come as an array, with its values in the field order of record(). The last
  // one, root_path, has no bearing on this import: the game folder alone is enough.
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
  // The data folder lies inside home, so copying home into instances would mean copying a folder
  // into itself.
  const Json own = host.error(
      "import_discovered_instance",
      {{"discovered", record("tlauncher", "Home", "1.20.1", "vanilla", nullptr, home.path().string(), "")}});
  EXPECT_EQ(own["message"], "This folder holds the launcher's own data, so it can't be imported.");
  EXPECT_FALSE(stdfs::exists(instances / "Home"));
  // Two from the vanilla folder, then Sky Block, All the Mods 9 and Fabulously Optimized. The two
  // refused imports must not have added an entry.
  EXPECT_EQ(host.value("list_instances").size(), 5u);
}

// TLauncher's "Forge 1.18.2": one merged version file without inheritsFrom. The scan reads the game and the
// Forge build from it, and the imported instance installs Forge 40.2.26 for 1.18.2 from a loopback Forge
// Maven and starts through ForgeWrapper (its stand-in, already in the libraries folder) into the stand-in
// game.
TEST(ImportThroughDevhost, TLauncherForgeVersionImportsInstallsAndLaunches) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang mojang;
  mojang.set_content("/client/1.18.2.jar", fs::read_file(game->client_jar));
  mojang.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  // The game argument list is empty, so the --username and --version looked for in the log at the
  // end don't come from this version file.
  mojang.add_version(Json::parse(R"({
    "id": "1.18.2", "type": "release", "mainClass": "net.minecraft.client.main.Main",
    "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
    "assetIndex": {"id": "test-index", "sha1": "", "size": 0, "url": "x"}, "assets": "test-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {"jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"], "game": []},
    "libraries": [
      {"name": "org.tolvar:greeting:1.0",
       "downloads": {"artifact": {"path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}
    ]
  })"));
  mojang.publish_manifest();
  // Forge's installer for 1.18.2-40.2.26 in its published layout, abridged; Forge's Maven is the same server.
  const std::string fml = "fmlloader jar";
  // The body need not be a real jar. The installer's version.json takes its sha1 and size from
  // this same string, so they stay in step when it changes.
  mojang.serve("/forge-files/fmlloader-1.18.2-40.2.26.jar", fml);
  test::TempDir work;
  // Built at run time because the library's URL contains the fake server's address. The --fml
  // arguments in version.json are the ones the log check at the end looks for.
  test::write_zip(
      work / "installer.jar",
      {{"install_profile.json",
        R"({"spec":1,"profile":"forge","version":"1.18.2-forge-40.2.26","minecraft":"1.18.2","json":"/version.json",)"
        R"("data":{},"processors":[],"libraries":[]})"},
       {"version.json",
        R"({"id":"1.18.2-forge-40.2.26","inheritsFrom":"1.18.2","type":"release",)"
        R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher","arguments":{"game":["--launchTarget",)"
        R"("forgeclient","--fml.forgeVersion","40.2.26","--fml.mcVersion","1.18.2","--fml.forgeGroup",)"
        R"("net.minecraftforge","--fml.mcpVersion","20220404.173914"]},"libraries":[)"
        R"({"name":"net.minecraftforge:fmlloader:1.18.2-40.2.26","downloads":{"artifact":{)"
        R"("path":"net/minecraftforge/fmlloader/1.18.2-40.2.26/fmlloader-1.18.2-40.2.26.jar","url":")" +
            mojang.base() + R"(/forge-files/fmlloader-1.18.2-40.2.26.jar","sha1":")" + test::sha1_of(fml) +
            R"(","size":)" + std::to_string(fml.size()) + "}}}]}"},
       {"data/client.lzma", "x"}});
  // Maven's layout: group, artifact and version as folders, then the file. The leading /forge
  // matches the forge_maven setting passed to the host below.
  const std::string installer_path =
      "/forge/net/minecraftforge/forge/1.18.2-40.2.26/forge-1.18.2-40.2.26-installer.jar";
  mojang.serve(installer_path, fs::read_file(work / "installer.jar"));

  test::TempDir home;
  const stdfs::path mc = home / ".minecraft";
  // Works on a copy, so the run can't change the fixture folder.
  stdfs::copy(stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "tlauncher-forge", mc,
              stdfs::copy_options::recursive);
  const Endpoints e = mojang.endpoints();
  test::DevhostProcess host(home.path(), Json{{"mojang_meta", e.mojang_meta},
                                              {"mojang_resources", e.mojang_resources},
                                              {"forge_maven", mojang.base() + "/forge"}});
  ASSERT_TRUE(host.ready());
  // Needs the host's data folder, so it comes after the start, but it must be in place before the
  // launch.
  test::write_text(
      host.data_dir() / "meta/libraries/io/github/zekerzhayard/ForgeWrapper/1.6.0/ForgeWrapper-1.6.0.jar",
      fs::read_file(game->forgewrapper_jar));
  // Recording starts before the launch, so the exit event awaited below can't be missed.
  host.record_events();
  host.value("login_offline", {{"username", "Steve"}});

  const std::string m = mc.string();
  const Json found = host.value("scan_for_instances", {{"source", "tlauncher"}, {"rootPath", m}});
  // ASSERT rather than EXPECT, because found[0] is used next. The name comes out as "Minecraft
  // Forge 1.18.2", while the version id after "#" is "Forge 1.18.2".
  ASSERT_EQ(found, Json::array({record("tlauncher", "Minecraft Forge 1.18.2", "1.18.2", "forge", "40.2.26", m,
                                       m + "#Forge 1.18.2")}));
  const Json imported = host.value("import_discovered_instance", {{"discovered", found[0]}});
  EXPECT_EQ(imported["minecraft_version"], "1.18.2");
  EXPECT_EQ(imported["loader"], "forge");
  EXPECT_EQ(imported["loader_version"], "40.2.26");
  const stdfs::path dir = imported["game_dir"].get<std::string>();
  EXPECT_TRUE(stdfs::is_regular_file(dir / "mods/jei-1.18.2-9.7.2.1001.jar"));
  // The merged version file isn't carried over, so the launch can't lean on it and has to install
  // Forge itself.
  EXPECT_FALSE(stdfs::exists(dir / "versions"));

  const Json launched = host.invoke("launch_instance", {{"instanceId", imported["id"]}});
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  // The launch call answers before the game has ended, so this polls every 50 ms for the exit
  // event. The deadline is set once, and after 60 s the assertion ends the test and prints the
  // events seen so far.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       host.event_stream_text().find("event: launch://exit") == std::string::npos;
       std::this_thread::sleep_for(50ms))
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << host.event_stream_text();
  // The installer must be fetched exactly once: none would mean Forge wasn't installed from the
  // Maven, two a needless second download.
  EXPECT_EQ(mojang.server().count(installer_path), 1u);
  const std::string events = host.event_stream_text();
  EXPECT_NE(events.find(R"("code":0,"crashed":false)"), std::string::npos) << events;
  std::string out;
  // Log entries may be plain strings or objects; objects are added as their JSON text. Each entry
  // ends in a newline, so a search can't match across two of them.
  for (const Json& line : host.value("get_instance_log", {{"instanceId", imported["id"]}}))
    out += (line.is_string() ? line.get<std::string>() : line.dump()) + "\n";
  // ForgeWrapper gets Forge's arguments for this game and build, and hands over to the game.
  EXPECT_NE(out.find("forgewrapper ok --username Steve --version forge-loader-40.2.26-1.18.2"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("--fml.forgeVersion 40.2.26 --fml.mcVersion 1.18.2"), std::string::npos) << out;
  EXPECT_NE(out.find("lib hello from library"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvar
