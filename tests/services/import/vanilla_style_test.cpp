// Vanilla-style game folders (.minecraft of the vanilla launcher, TLauncher and SKLauncher): profiles,
// installed versions and version files, on real folder trees in a temporary folder.
#include <gtest/gtest.h>

#include "services/import/vanilla_style.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;
using instance::LoaderKind;
using Source = DiscoveredInstanceSource;
using test::make_version;
using test::write_text;

// The UTF-8 byte order mark. The tests put it in front of both kinds of JSON file, because the two
// are treated differently: a profile file that starts with it is still read, while a version file
// that starts with it is refused.
const std::string kBom = "\xEF\xBB\xBF";

// Keeps the order of the list, so a comparison with the result checks the order of discovery as
// well as the names.
std::vector<std::string> names_of(const std::vector<DiscoveredInstance>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.name);
  return out;
}

TEST(VanillaStyle, RealProfileFileWithByteOrderMark) {
  // launcher_profiles.json of a player's vanilla launcher (tests/fixtures/launchers).
  test::TempDir tmp;
  const stdfs::path root = tmp / ".minecraft";
  write_text(root / "launcher_profiles.json", kBom + test::read_text(stdfs::path(TOLVAR_FIXTURES_DIR) /
                                                                     "launchers" / "launcher_profiles.json"));
  make_version(root, "1.18.2", test::plain_version_json("1.18.2"));
  make_version(
      root, "1.18.2-forge-40.2.14",
      R"({"id":"1.18.2-forge-40.2.14","inheritsFrom":"1.18.2","libraries":[)"
      R"({"name":"cpw.mods:modlauncher:9.1.3"},{"name":"net.minecraftforge:forge:1.18.2-40.2.14"}]})",
      false);
  // This version is older than the ones above and is expected under the name "Minecraft 1.20.1",
  // the form used for an installed version that is listed by itself and not through a profile.
  make_version(root, "1.20.1", test::plain_version_json("1.20.1"), true, std::chrono::seconds(60));

  // Each expected root_path is the game folder, "#" and the version id. The three instances share
  // one folder, so only the part after "#" tells them apart.
  const std::string dir = root.string();
  // The whole list is compared, which fixes the order too: profiles first, then the version listed
  // by itself. The Forge build comes from the library version "1.18.2-40.2.14": its front part
  // equals inheritsFrom, so "40.2.14" is left.
  EXPECT_EQ(discover_vanilla_style_instances(root, Source::tlauncher),
            (std::vector<DiscoveredInstance>{
                {Source::tlauncher, "Vanilla [1.18.2]", "1.18.2", LoaderKind::vanilla, std::nullopt, dir,
                 dir + "#1.18.2"},
                {Source::tlauncher, "Forge [Mods - 1.18.2]", "1.18.2", LoaderKind::forge, "40.2.14", dir,
                 dir + "#1.18.2-forge-40.2.14"},
                {Source::tlauncher, "Minecraft 1.20.1", "1.20.1", LoaderKind::vanilla, std::nullopt, dir,
                 dir + "#1.20.1"},
            }));
}

TEST(VanillaStyle, ProfilesInKeyOrderWithTheirNamesAndFolders) {
  test::TempDir tmp;
  const stdfs::path root = tmp / "mc";
  // Both versions are installed at the root, so a profile can fall back to the root whenever its
  // own folder is missing or holds no versions.
  make_version(root, "1.20.1", test::plain_version_json("1.20.1"));
  make_version(root, "1.19.4", test::plain_version_json("1.19.4"));
  // A relative gameDir is taken below the root; it holds its own version folder.
  make_version(root / "Create", "1.19.4", test::plain_version_json("1.19.4"));
  test::make_dir(tmp / "empty");
  // The file starts with "zeta" although the result must start with "alpha", which shows that the
  // keys are sorted. Blanks around the version and gameDir of "alpha" are trimmed, and its blank
  // name is replaced by the key. "delta" (blank version), "eps" (version not installed) and
  // "theta" (not an object) are dropped without harming their neighbours, so four of the seven
  // entries remain.
  write_text(root / "launcher_profiles.json", R"({"profiles":{
    "zeta": {"lastVersionId": "1.20.1", "name": "Zeta"},
    "alpha": {"lastVersionId": " 1.19.4 ", "name": "  ", "gameDir": " Create "},
    "beta": {"lastVersionId": "1.20.1", "name": "Gone folder", "gameDir": "/no/such/folder"},
    "gamma": {"lastVersionId": "1.20.1", "name": "Empty folder", "gameDir": ")" +
                                                  (tmp / "empty").string() + R"("},
    "delta": {"lastVersionId": "   "},
    "eps": {"lastVersionId": "1.12.2", "name": "Not installed"},
    "theta": "not an object"
  }})");
  // The same profile in the second file is listed once; another one is added after the first file's.
  write_text(root / "launcher_profiles_microsoft_store.json",
             R"({"profiles":{"z":{"lastVersionId":"1.20.1","name":"Zeta","gameDir":")" + root.string() +
                 R"(/"},"y":{"lastVersionId":"1.20.1","name":"Store"}}})");

  // "z" of the second file equals "zeta" although it writes out the root with a slash at the end
  // and "zeta" gives no folder at all, so folders are compared after defaults and spelling are
  // settled. "y" differs from it only in its name, and that is enough to keep it: 4 + 1 = 5
  // profiles.
  auto profiles = read_launcher_profiles(root);
  // An assertion that stops the test, since the lines below index up to element 4.
  ASSERT_EQ(profiles.size(), 5u);
  EXPECT_EQ(profiles[0].name, "alpha");
  EXPECT_EQ(profiles[0].game_dir, root / "Create");
  EXPECT_EQ(profiles[0].versions_root, root / "Create");
  EXPECT_EQ(profiles[0].last_version_id, "1.19.4");
  EXPECT_EQ(profiles[1].name, "Gone folder");
  // A gameDir that does not exist is replaced by the root and the profile is kept.
  EXPECT_EQ(profiles[1].game_dir, root);
  // A game folder without the version runs the root's.
  EXPECT_EQ(profiles[2].name, "Empty folder");
  // The two folders part here: the existing but empty folder stays the game folder, while the
  // version files are taken from the root.
  EXPECT_EQ(profiles[2].game_dir, tmp / "empty");
  EXPECT_EQ(profiles[2].versions_root, root);
  EXPECT_EQ(profiles[3].name, "Zeta");
  EXPECT_EQ(profiles[4].name, "Store");

  // 1.19.4 of the root is started only by a profile of another folder, so it is listed again by itself.
  auto found = discover_vanilla_style_instances(root, Source::sklauncher);
  // 1.20.1 gets no entry of its own at the end, because profiles that play in the root already
  // start it.
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"alpha", "Gone folder", "Empty folder", "Zeta",
                                                       "Store", "Minecraft 1.19.4"}));
  EXPECT_EQ(found[0].game_dir, (root / "Create").string());
  // The path is built from the profile's own game folder, so this 1.19.4 differs from the root's
  // 1.19.4, which is the last entry of the list.
  EXPECT_EQ(found[0].root_path, (root / "Create").string() + "#1.19.4");
  EXPECT_EQ(found[2].game_dir, (tmp / "empty").string());
  // The game folder of this entry is empty, so its version can only have been read from the root's
  // version file.
  EXPECT_EQ(found[2].minecraft_version, "1.20.1");

  // Unusable profile files leave the installed versions, newest first.
  write_text(root / "launcher_profiles.json", "{\"profiles\": [}");
  // The first file is not valid JSON. This one parses, but holds an array where an object is
  // needed. Neither may stop the search for installed versions.
  write_text(root / "launcher_profiles_microsoft_store.json", R"({"profiles": []})");
  // The version folders were made moments apart, too close to rely on for an order. Moving one an
  // hour ahead makes it clearly the newest.
  stdfs::last_write_time(root / "versions" / "1.19.4",
                         stdfs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(names_of(discover_vanilla_style_instances(root, Source::tlauncher)),
            (std::vector<std::string>{"Minecraft 1.19.4", "Minecraft 1.20.1"}));
}

// Two of the folders below are usable and the rest each lack one thing, so a scan that drops a
// check shows up as an extra id.
TEST(VanillaStyle, InstalledVersionsNeedAJarOfTheirOwnOrOfTheirParent) {
  test::TempDir tmp;
  const stdfs::path root = tmp.path();
  make_version(root, "1.20.1", test::plain_version_json("1.20.1"), true, std::chrono::seconds(300));
  // It has no jar itself but inherits from 1.20.1, which has one, so it counts as installed. It is
  // also 200 seconds newer than its parent and must therefore come first.
  make_version(root, "fabric-loader-0.15.11-1.20.1",
               test::fabric_version_json("fabric-loader-0.15.11-1.20.1", "1.20.1", "0.15.11"), false,
               std::chrono::seconds(100));
  // Neither this version nor its parent 1.16.5 has a jar here, as no folder for 1.16.5 is made.
  make_version(root, "orphan", test::fabric_version_json("orphan", "1.16.5", "0.14.0"), false);
  // The jar is there, but the byte order mark makes the version file unreadable, so the version is
  // left out.
  make_version(root, "bom", kBom + test::plain_version_json("bom"), true, std::chrono::seconds(200));
  // A jar without a version file is not enough, and the plain file made next must be passed over,
  // as only folders can be versions.
  test::write_text(root / "versions" / "broken" / "broken.jar", "PK");
  test::write_text(root / "versions" / "notes.txt", "a file");

  auto versions = scan_versions_folder(root);
  std::vector<std::string> ids;
  for (const auto& v : versions) ids.push_back(v.version_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fabric-loader-0.15.11-1.20.1", "1.20.1"}));

  auto found = discover_vanilla_style_instances(root, Source::tlauncher);
  ASSERT_EQ(found.size(), 2u);
  // The game version is the parent's id, not the long id of the Fabric version itself.
  EXPECT_EQ(found[0].minecraft_version, "1.20.1");
  EXPECT_EQ(found[0].loader, LoaderKind::fabric);
  EXPECT_EQ(found[0].loader_version, "0.15.11");
  EXPECT_EQ(found[1].name, "Minecraft 1.20.1");
}

// Versions of equal age must not change places, which calls for a sort that is stable or breaks
// ties by position.
TEST(VanillaStyle, EqualTimesKeepTheListingOrder) {
  test::TempDir tmp;
  const auto when = stdfs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* id : {"a", "b", "c", "d"}) {
    make_version(tmp.path(), id, test::plain_version_json(id));
    // Set after the files are written, because creating files in a folder changes the folder's own
    // modification time.
    stdfs::last_write_time(tmp / "versions" / id, when);
  }
  std::vector<std::string> listed;
  // The order of a directory iterator is unspecified, so the expected order is read from the same
  // folder and not written down as a, b, c, d.
  for (const auto& e : stdfs::directory_iterator(tmp / "versions")) listed.push_back(e.path().filename());
  std::vector<std::string> ids;
  for (const auto& v : scan_versions_folder(tmp.path())) ids.push_back(v.version_id);
  EXPECT_EQ(ids, listed);
}

TEST(VanillaStyle, VersionFileDecidesGameVersionAndLoader) {
  struct Case {
    std::string json;
    // An empty value means that the version file must be refused as a whole.
    std::optional<VersionInfo> expected;
  };
  auto info = [](std::string mc, LoaderKind loader, std::optional<std::string> v) {
    return std::optional<VersionInfo>(VersionInfo{std::move(mc), loader, std::move(v)});
  };
  // A library name is read as group, artifact and version, and the first one that names a loader
  // decides: NeoForge wins over the Fabric entry after it, and Forge with an empty version still
  // wins over Quilt. A loader name with no version part does not count, nor does one in other
  // letter case. Without inheritsFrom, the game version is taken from the loader's records, and
  // failing those it is the id: "fmlloader:40" has no game part, so that row keeps "Forge" as its
  // game version.
  const Case cases[] = {
      {R"({"id":"x","inheritsFrom":"1.20.1","libraries":[{"name":"net.fabricmc:fabric-loader:0.15.11"}]})",
       info("1.20.1", LoaderKind::fabric, "0.15.11")},
      {R"({"id":"x","inheritsFrom":null,"libraries":[{"name":"net.fabricmc:fabric-loader"}]})",
       info("x", LoaderKind::vanilla, std::nullopt)},
      {R"({"id":"x","libraries":[{"name":"net.neoforged:fancymodloader:a:b"},{"name":"net.fabricmc:fabric-loader:1"}]})",
       info("x", LoaderKind::neoforge, "a:b")},
      {R"({"id":"x","libraries":[{},{"name":"net.minecraftforge:forge:"},{"name":"org.quiltmc:quilt-loader:1"}]})",
       info("x", LoaderKind::forge, "")},
      // Forge's "<game>-<build>" gives the build; another prefix, or nothing after it, stays as written.
      {R"({"id":"x","inheritsFrom":"1.16.5","libraries":[{"name":"net.minecraftforge:forge:1.16.5-36.2.39"}]})",
       info("1.16.5", LoaderKind::forge, "36.2.39")},
      {R"({"id":"x","inheritsFrom":"1.16.5","libraries":[{"name":"net.minecraftforge:forge:1.16.4-35.1.4"}]})",
       info("1.16.5", LoaderKind::forge, "1.16.4-35.1.4")},
      {R"({"id":"x","inheritsFrom":"1.16.5","libraries":[{"name":"net.minecraftforge:forge:1.16.5-"}]})",
       info("1.16.5", LoaderKind::forge, "1.16.5-")},
      {R"({"id":"x","libraries":[{"name":"org.quiltmc:quilt-loader:0.26.0"}],"other":{"id":1}})",
       info("x", LoaderKind::quilt, "0.26.0")},
      {R"({"id":"x","libraries":[{"name":"Net.FabricMC:fabric-loader:1"}]})",
       info("x", LoaderKind::vanilla, std::nullopt)},
      // Merged files (no inheritsFrom, a name of the launcher's choosing): the loader's records name the game
      // and the build.
      {R"({"id":"Forge 1.18.2","libraries":[{"name":"net.minecraftforge:fmlloader:1.18.2-40.2.26"}],
          "arguments":{"game":["--username","${auth_player_name}",{"rules":[],"value":"--demo"},
                               "--fml.forgeVersion","40.2.26","--fml.mcVersion","1.18.2"]}})",
       info("1.18.2", LoaderKind::forge, "40.2.26")},
      {R"({"id":"ForgeOptiFine 1.18.2","libraries":[{"name":"optifine:OptiFine:1.18.2_HD_U_H7"},
          {"name":"net.minecraftforge:fmlloader:1.18.2-40.2.26"}]})",
       info("1.18.2", LoaderKind::forge, "40.2.26")},
      {R"({"id":"1.7.10-Forge10.13.4.1614-1.7.10","minecraftArguments":"--tweakClass x",
          "libraries":[{"name":"net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10"}]})",
       info("1.7.10", LoaderKind::forge, "10.13.4.1614-1.7.10")},
      {R"({"id":"NeoForge 1.21.1","libraries":[{"name":"net.neoforged:neoforge:21.1.77:universal"}],
          "arguments":{"game":["--fml.neoForgeVersion","21.1.77","--fml.fmlVersion","4.0.34","--fml.mcVersion","1.21.1"]}})",
       info("1.21.1", LoaderKind::neoforge, "21.1.77")},
      {R"({"id":"fabric-loader-0.14.0-1.18.2","libraries":[{"name":"net.fabricmc:fabric-loader:0.14.0"}]})",
       info("1.18.2", LoaderKind::fabric, "0.14.0")},
      {R"({"id":"Fabric 1.18.2","libraries":[{"name":"net.fabricmc:intermediary:1.18.2"},
          {"name":"net.fabricmc:fabric-loader:0.14.0"}]})",
       info("1.18.2", LoaderKind::fabric, "0.14.0")},
      {R"({"id":"quilt-loader-0.26.0-1.20.1","libraries":[{"name":"org.quiltmc:quilt-loader:0.26.0"}]})",
       info("1.20.1", LoaderKind::quilt, "0.26.0")},
      {R"({"id":"Quilt 1.19.2","libraries":[{"name":"org.quiltmc:hashed:1.19.2"},{"name":"org.quiltmc:quilt-loader:0.17.0"}]})",
       info("1.19.2", LoaderKind::quilt, "0.17.0")},
      // An inheritsFrom still decides; FML arguments or a game argument of another shape change nothing.
      {R"({"id":"x","inheritsFrom":"1.20.1","libraries":[{"name":"net.minecraftforge:fmlloader:1.20.1-47.2.0"}],
          "arguments":{"game":["--fml.mcVersion","1.19","--fml.forgeVersion","1"]}})",
       info("1.20.1", LoaderKind::forge, "47.2.0")},
      {R"({"id":"Forge","libraries":[{"name":"net.minecraftforge:fmlloader:1.18.2-40.2.26"}],
          "arguments":{"game":["--fml.mcVersion",{"x":1},"--fml.forgeVersion"]}})",
       info("1.18.2", LoaderKind::forge, "40.2.26")},
      {R"({"id":"Forge","libraries":[{"name":"net.minecraftforge:fmlloader:40"}],"arguments":"x"})",
       info("Forge", LoaderKind::forge, "40")},
      {R"({"id":"x","id":"y"})", std::nullopt},
      {R"({"inheritsFrom":"1.20.1"})", std::nullopt},
      {R"({"id":"x","libraries":[{"name":7}]})", std::nullopt},
      {R"({"id":"x","libraries":null})", std::nullopt},
      {R"({"id":"x"} trailing)", std::nullopt},
      {kBom + R"({"id":"x"})", std::nullopt},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    // Every round overwrites the same file, so the result must come from a fresh read. The folder
    // is named "v" while most ids differ from it, which proves that the id inside the file is the
    // one used. No jar is written, as reading a version file does not need one.
    write_text(tmp / "versions" / "v" / "v.json", c.json);
    auto got = read_version_info(tmp.path(), "v");
    // Rows that expect nothing cover a repeated key, a missing id, a library name that is a
    // number, null libraries, text after the JSON and a byte order mark. A mismatch ends the test
    // here, before either value is dereferenced, and prints the JSON to identify the row.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.json;
    // Both sides are empty at this point, so there is nothing further to compare.
    if (!got) continue;
    EXPECT_EQ(got->minecraft_version, c.expected->minecraft_version) << c.json;
    EXPECT_EQ(got->loader, c.expected->loader) << c.json;
    EXPECT_EQ(got->loader_version, c.expected->loader_version) << c.json;
  }
}

TEST(VanillaStyle, RealForgeInstallerVersionFiles) {
  // tests/fixtures/launchers/forge-versions: 1.20.1 lists only FML's loader, 1.12.2 Forge itself.
  test::TempDir tmp;
  const stdfs::path root = tmp / ".minecraft";
  const stdfs::path fixtures = stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "forge-versions";
  struct Case {
    std::string id;
    std::string minecraft;
    std::string build;
  };
  for (const Case& c : {Case{"1.20.1-forge-47.2.0", "1.20.1", "47.2.0"},
                        Case{"1.12.2-forge-14.23.5.2860", "1.12.2", "14.23.5.2860"}}) {
    // Adds the version id to any failure in this round, since both files pass through the same
    // checks.
    SCOPED_TRACE(c.id);
    // Neither a jar nor the parent version is made: game version and build must come from this one
    // file.
    make_version(root, c.id, test::read_text(fixtures / (c.id + ".json")), false);
    auto got = read_version_info(root, c.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->minecraft_version, c.minecraft);
    EXPECT_EQ(got->loader, LoaderKind::forge);
    EXPECT_EQ(got->loader_version, c.build);
  }
}

TEST(VanillaStyle, TLauncherForgeFolder) {
  // tests/fixtures/launchers/tlauncher-forge: TLauncher's merged "Forge 1.18.2" without inheritsFrom.
  test::TempDir tmp;
  const stdfs::path root = tmp / ".minecraft";
  // The target does not exist yet, so the content of the fixture folder lands directly in
  // .minecraft, without a level named tlauncher-forge between them.
  stdfs::copy(stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "tlauncher-forge", root,
              stdfs::copy_options::recursive);
  const std::string dir = root.string();
  // The id "Forge 1.18.2" is used unchanged in the name and after "#", space included, while the
  // game version is the bare "1.18.2" found in the file. One entry is expected, so the merged
  // version needs no separate 1.18.2.
  EXPECT_EQ(discover_vanilla_style_instances(root, Source::tlauncher),
            (std::vector<DiscoveredInstance>{{Source::tlauncher, "Minecraft Forge 1.18.2", "1.18.2",
                                              LoaderKind::forge, "40.2.26", dir, dir + "#Forge 1.18.2"}}));
}

TEST(VanillaStyle, SkLauncherProfileWithAGameFolderOfItsOwn) {
  // SKLauncher keeps a profile's mods, config and saves in skprofiles/<name> and its versions at the root.
  test::TempDir tmp;
  const stdfs::path root = tmp / ".minecraft";
  const stdfs::path pack = root / "skprofiles" / "sk-pack";
  make_version(root, "1.20.1", test::plain_version_json("1.20.1"));
  make_version(root, "1.20.1-forge-47.2.0",
               test::read_text(stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "forge-versions" /
                               "1.20.1-forge-47.2.0.json"),
               false);
  // The pack gets game content but no versions folder, so it can be listed only through the
  // profile that points to it.
  write_text(pack / "mods" / "jei.jar", "PK");
  write_text(pack / "config" / "jei.toml", "");
  test::make_dir(pack / "saves" / "World");
  write_text(root / "launcher_profiles.json",
             R"({"profiles":{"p":{"lastVersionId":"1.20.1-forge-47.2.0","name":"Forge Pack","gameDir":")" +
                 pack.string() + R"("}}})");

  auto found = discover_sklauncher_instances(root);
  // Guards the access to the first element. Only that element is compared, so other entries, such
  // as the root's plain 1.20.1, may follow it.
  ASSERT_FALSE(found.empty());
  // The path joins the pack's folder to a version id that is installed at the root, so it
  // identifies the instance and is not a place where the version file lies.
  EXPECT_EQ(found[0], (DiscoveredInstance{Source::sklauncher, "Forge Pack", "1.20.1", LoaderKind::forge,
                                          "47.2.0", pack.string(), pack.string() + "#1.20.1-forge-47.2.0"}));
}

TEST(VanillaStyle, SkLauncherProfileFoldersComeFirstAndHideTheirTwins) {
  test::TempDir tmp;
  const stdfs::path root = tmp / ".minecraft";
  const stdfs::path named = root / "skprofiles" / "named";
  const stdfs::path plain = root / "skprofiles" / "plain";
  const stdfs::path broken = root / "skprofiles" / "broken";
  // The folder holds two versions and this is the older one. The folder is still expected once,
  // with its plain path and no "#" part.
  make_version(named, "1.19.2", test::plain_version_json("1.19.2"), true, std::chrono::seconds(500));
  make_version(named, "fabric-1.20.1", test::fabric_version_json("fabric-1.20.1", "1.20.1", "0.15.0"));
  make_version(plain, "1.8.9", test::plain_version_json("1.8.9"));
  make_version(broken, "1.7.10", test::plain_version_json("1.7.10"), true, std::chrono::seconds(500));
  // The newest version of this folder cannot be parsed. The older 1.7.10 beside it is intact but
  // does not step in, so the folder is not listed at all.
  make_version(broken, "1.12.2", "{not json");
  make_version(root, "1.20.1", test::plain_version_json("1.20.1"));
  // A profile naming `named` gives that folder its name and its own record is hidden; the profile of `plain`
  // spells the folder differently, so it names it but its record is listed as well.
  write_text(root / "launcher_profiles.json", R"({"profiles":{
    "a":{"lastVersionId":"fabric-1.20.1","name":"My Fabric","gameDir":")" +
                                                  named.string() + R"("},
    "b":{"lastVersionId":"1.8.9","name":"Old PvP","gameDir":")" +
                                                  plain.string() + R"(//"}}})");

  auto found = discover_sklauncher_instances(root);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : found) got.emplace_back(d.name, d.root_path);
  // Only the first two entries are sorted. The order of the rest is part of what is checked.
  std::sort(got.begin(), got.begin() + 2);  // the profile folders come in listing order
  // "Old PvP" appears twice because its profile's folder keeps the "//" it was written with and so
  // does not match the folder's own path as text. "My Fabric" is spelled alike in both places and
  // appears once.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"My Fabric", named.string()},
                     {"Old PvP", plain.string()},
                     {"Old PvP", plain.string() + "//#1.8.9"},
                     {"Minecraft 1.20.1", root.string() + "#1.20.1"},
                 }));
  EXPECT_EQ(found[0].source, Source::sklauncher);
  // A folder without a matching profile could show up under its own name, so this looks for that
  // name anywhere in the list.
  for (const auto& d : found) EXPECT_NE(d.name, "broken");
}

}  // namespace
}  // namespace tolvar::import
