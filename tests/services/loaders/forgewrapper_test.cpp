// The ForgeWrapper installation against installer archives built here: kept installer, profile libraries,
// the written version file (golden), every failure row, and a launch through a compiled ForgeWrapper
// stand-in.
#include "base/endpoints.hpp"
#include "loaders_fixture.hpp"
#include "services/launch/launch_game.hpp"
#include "services/loaders/installer_archive.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/version_store.hpp"
#include "support/archive_builder.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"

namespace tolvar::loaders {
namespace {

namespace stdfs = std::filesystem;

// Request path on the local server. The Maven group turns into folders, and Forge's version part
// joins game and build, so "1.20.1-47.2.0" appears both as a folder and inside the file name.
// NeoForge uses the build alone, as the next constant shows.
const std::string kForgeInstaller =
    "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
const std::string kNeoForgeInstaller =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
// The installed id reads loader, build, game, while the Maven version above puts the game first.
// The same text names the folder under meta/versions, which the failure tests check to be absent.
const std::string kForgeId = "forge-loader-47.2.0-1.20.1";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, because
// an empty string matches at each position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Adds the installer archives and the library responses to the shared fixture. GoogleTest builds a
// new object for each TEST_F, so the counter and whatever a test serves start afresh, while two
// installs inside one test work on the same data folder.
struct ForgeWrapperInstall : LoadersFixture {
  // Builds the archive on disk and reads it back, since the server is given a response body rather
  // than a path. The counter yields jar-0.zip, jar-1.zip and so on, so several archives within one
  // test do not write over each other.
  std::string zip_bytes(const std::vector<test::ZipEntry>& entries) {
    const auto path = home.path() / ("jar-" + std::to_string(counter++) + ".zip");
    test::write_zip(path, entries);
    return fs::read_file(path);
  }
  int counter = 0;

  // The Forge installer every test starts from; `base` replaces ${BASE}.
  std::string profile_text() const {
    // Each library is a case of its own: log4j, which must not be requested, a digest that does
    // not match the body, an answer of 404, a bare repository address whose file path has to be
    // derived from the coordinate, a file already on disk, a rule for one system, and a path that
    // climbs out of the libraries folder. The golden test checks them one after another.
    return replace_all(
        R"({"spec":1,"profile":"forge","json":"/version.json","data":{"MAPPINGS":{"client":"x"}},
 "libraries":[
  {"name":"org.apache.logging.log4j:log4j-core:2.19.0","downloads":{"artifact":{"path":"org/apache/logging/log4j/log4j-core/2.19.0/log4j-core-2.19.0.jar","url":"${BASE}/libs/log4j.jar"}}},
  {"name":"de.oceanlabs.mcp:mcp_config:1.20.1@zip","downloads":{"artifact":{"path":"de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip","url":"${BASE}/libs/mcp.zip","sha1":"3ed9e2d2fc0b5f5b0b0b6e0d0e1b4a0e5b6c7d8e","size":3}}},
  {"name":"net.example:broken:1.0","downloads":{"artifact":{"path":"net/example/broken/1.0/broken-1.0.jar","url":"${BASE}/libs/broken.jar"}}},
  {"name":"net.example:repo:2.0","url":"${BASE}/repo/"},
  {"name":"net.example:present:1.0","downloads":{"artifact":{"path":"net/example/present/1.0/present-1.0.jar","url":"${BASE}/libs/present.jar","sha1":"0000000000000000000000000000000000000000"}}},
  {"name":"net.example:windowsonly:1.0","rules":[{"action":"allow","os":{"name":"windows"}}],"downloads":{"artifact":{"path":"net/example/windowsonly/1.0/windowsonly-1.0.jar","url":"${BASE}/libs/win.jar"}}},
  {"name":"net.example:evil:1.0","downloads":{"artifact":{"path":"../../evil.jar","url":"${BASE}/libs/evil.jar"}}}
 ]})",
        "${BASE}", loaders.base());
  }

  // Mixes plain arguments with rule objects for a feature, Linux and macOS, and lists the forge
  // library twice, once without a classifier and once as universal. What becomes of each is fixed
  // by the golden file, so a change here needs a matching change there. It is static because,
  // unlike the profile, it holds no server address.
  static std::string version_text() {
    return R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","type":"release","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",
 "arguments":{"game":["--launchTarget","forgeclient",
   {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"},
   {"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["--os","linux"]},
   {"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"--mac"}],
  "jvm":["-DignoreList=x"]},
 "libraries":[
  {"name":"net.minecraftforge:forge:1.20.1-47.2.0","downloads":{"artifact":{"path":"net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar","url":"","sha1":"aa","size":5}}},
  {"name":"net.minecraftforge:forge:1.20.1-47.2.0:universal","downloads":{"artifact":{"path":"net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar","url":"https://maven.minecraftforge.net/u.jar","sha1":"aa","size":5}}},
  {"name":"org.apache.logging.log4j:log4j-api:2.19.0","downloads":{"artifact":{"path":"org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar","url":"https://x/l.jar"}}},
  {"name":"net.minecraftforge:fmlloader:1.20.1-47.2.0","downloads":{"artifact":{"path":"net/minecraftforge/fmlloader/1.20.1-47.2.0/fmlloader-1.20.1-47.2.0.jar","url":"https://maven.minecraftforge.net/f.jar","sha1":"bb","size":7}}},
  {"name":"net.example:natives:1.0","natives":{"windows":"natives-windows"},"downloads":{"classifiers":{"natives-windows":{"url":"https://x/n.jar"}}}}
 ]})";
  }

  // Builds a new archive on each call. A test that compares bytes or publishes a digest therefore
  // keeps the result in a variable and serves that same value.
  std::string forge_installer() {
    return zip_bytes({{"install_profile.json", profile_text()},
                      {"version.json", version_text()},
                      {"data/client.lzma", "xx"}});
  }

  // The addresses of log4j, present and evil are left out on purpose: the golden test expects no
  // request for them at all.
  void serve_libraries() {
    serve("/libs/mcp.zip", "abc");  // wrong digest: refused, stays missing
    serve_status("/libs/broken.jar", 404);
    serve("/repo/net/example/repo/2.0/repo-2.0.jar", "repo jar");
    // The checksum file has the digest, two spaces and the file name, as sha1sum prints it. The
    // library must still install, so the trailing name may not count as part of the digest.
    serve("/repo/net/example/repo/2.0/repo-2.0.jar.sha1", test::sha1_of("repo jar") + "  repo-2.0.jar\n");
    serve("/libs/win.jar", "win jar");
  }

  // Runs against the fixture's own service, so what one call leaves on disk is seen by the next.
  // The test for a present version depends on that.
  std::string install_forge() {
    return forge().install(instance(instance::LoaderKind::forge, "1.20.1", "47.2.0"), service);
  }

  // One folder holds the profile's libraries, the kept installer and the ForgeWrapper jar, each
  // under its Maven path.
  stdfs::path libraries() const { return data() / "meta/libraries"; }
};

TEST_F(ForgeWrapperInstall, InstallsKeepsTheInstallerAndWritesTheGoldenVersionFile) {
  const std::string jar = forge_installer();
  serve(kForgeInstaller, jar);
  serve_libraries();
  // Planted before the install to show that a file already at a library's path is left alone. Its
  // text differs from anything served, so a download over it would show up below.
  test::write_text(libraries() / "net/example/present/1.0/present-1.0.jar", "older content");

  EXPECT_EQ(install_forge(), kForgeId);

  // Compared byte for byte: the kept installer has to be the downloaded archive itself, not a
  // repacked one.
  EXPECT_EQ(
      fs::read_file(libraries() / "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar"),
      jar);
  // The temp folder must exist and be empty here, as is_empty throws for a missing path. A
  // finished install leaves no partial download behind.
  EXPECT_TRUE(stdfs::is_empty(data() / "downloads/temp"));
  EXPECT_EQ(test::read_text(libraries() / "net/example/repo/2.0/repo-2.0.jar"), "repo jar");
  // The rule allows this library on Windows only, yet the file is expected whatever system runs
  // the test: rules do not filter the libraries of an installer's profile.
  EXPECT_EQ(test::read_text(libraries() / "net/example/windowsonly/1.0/windowsonly-1.0.jar"), "win jar");
  EXPECT_EQ(test::read_text(libraries() / "net/example/present/1.0/present-1.0.jar"), "older content");
  // The body "abc" has the declared size of 3, so it is the digest that gives it away. Neither
  // this refusal nor the 404 for broken.jar stops the install, which has already returned its id
  // above.
  EXPECT_FALSE(stdfs::exists(libraries() / "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip"));
  EXPECT_EQ(loaders.count("/libs/log4j.jar"), 0u);
  EXPECT_EQ(loaders.count("/libs/present.jar"), 0u);
  EXPECT_EQ(loaders.count("/libs/evil.jar"), 0u);
  // Where "../../evil.jar" would land: the libraries folder is meta/libraries below the data
  // folder, and two steps up from there is the data folder itself.
  EXPECT_FALSE(stdfs::exists(data() / "evil.jar"));

  // The data folder and the server address change from run to run, so both are turned back into
  // placeholders before the comparison.
  std::string written = test::read_text(data() / "meta/versions" / kForgeId / "version.json");
  written = replace_all(written, data().string(), "${DATA}");
  written = replace_all(written, loaders.base(), "${BASE}");
  // The written file ends without a line break and the fixture ends with one, hence the added
  // "\n".
  EXPECT_EQ(written + "\n",
            test::read_text(stdfs::path(TOLVAR_FIXTURES_DIR) / "loaders/forgewrapper_version.json"));
  // The written file reads back as a version file.
  EXPECT_NO_THROW(minecraft::deserialize_version_detail(written));
}

TEST_F(ForgeWrapperInstall, PresentVersionMakesNoRequestAndKeptInstallerIsNotRewritten) {
  mojang.add_fixture_version("1.20.1");
  mojang.publish_manifest();
  minecraft::ensure_version_json(service.meta, "1.20.1");
  serve(kForgeInstaller, forge_installer());
  serve_libraries();
  const auto kept = libraries() / "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
  // This text is no archive, so the first install can only succeed by reading the served
  // installer. It must then leave the kept file as it found it.
  test::write_text(kept, "kept before");
  EXPECT_EQ(install_forge(), kForgeId);
  EXPECT_EQ(test::read_text(kept), "kept before");

  // Clears the requests of the first install, so the zero below speaks for the second one alone. A
  // stored version is enough to return the id without going to the network.
  loaders.clear_log();
  EXPECT_EQ(install_forge(), kForgeId);
  EXPECT_EQ(loaders.total_requests(), 0u);
}

TEST_F(ForgeWrapperInstall, FailureRows) {
  // A row with an empty body makes the server answer 404, so an empty download cannot be written
  // as a row. `what` only labels a failed check.
  struct Case {
    std::string what;
    std::string body;  // empty: 404
    std::string message;
    std::string technical;  // empty: not compared
  };
  // Many JSON readers accept a repeated key and keep the last value. This one must refuse it, and
  // the wording is checked after the loop because the table leaves the technical text of this row
  // open.
  const std::string bad_profile = R"({"json":"/version.json","json":"x"})";
  // The rows follow an install from the download through opening the archive and finding the
  // profile to the version entry it names. A profile of "{}" falls back to version.json, and
  // "//data/v.json" loses both leading slashes before the lookup. The byte 0xff cannot occur in
  // UTF-8, and such a profile is reported as a file error, not as a manifest that could not be
  // read.
  const Case cases[] = {
      {"missing installer", "", "forge 47.2.0 isn't available for Minecraft 1.20.1.",
       "installer download failed: " + loaders.url(kForgeInstaller)},
      {"not a zip", "plain text, not an archive", "This installer file is corrupted.", ""},
      {"no profile", zip_bytes({{"version.json", version_text()}}),
       "This doesn't look like a valid forge installer.", "install_profile.json missing from installer jar"},
      {"no version entry", zip_bytes({{"install_profile.json", "{}"}}),
       "This forge installer is missing its version metadata.", "version.json missing from installer jar"},
      {"named entry missing", zip_bytes({{"install_profile.json", R"({"json":"//data/v.json"})"}}),
       "This forge installer is missing its version metadata.", "data/v.json missing from installer jar"},
      {"bad profile", zip_bytes({{"install_profile.json", bad_profile}}),
       "This installer's manifest could not be read.", ""},
      {"bad version",
       zip_bytes({{"install_profile.json", "{}"}, {"version.json", R"({"id":"x","mainClass":"y"})"}}),
       "This installer's version metadata could not be read.", ""},
      {"not utf-8", zip_bytes({{"install_profile.json", "{\"json\":\"\xff\"}"}}), "A file operation failed.",
       ""},
  };
  // The rows share one data folder. A version file left by one row would let the next install
  // return early without touching its bad installer, so its absence is checked every time.
  for (const Case& c : cases) {
    if (c.body.empty())
      serve_status(kForgeInstaller, 404);
    else
      serve(kForgeInstaller, c.body);
    auto e = command_error_of([&] { install_forge(); });
    EXPECT_EQ(e.message, c.message) << c.what;
    if (!c.technical.empty()) EXPECT_EQ(e.technical, c.technical) << c.what;
    EXPECT_FALSE(e.retryable) << c.what;
    EXPECT_FALSE(stdfs::exists(data() / "meta/versions" / kForgeId)) << c.what;
    // A row may fail before the temp folder is created, and is_empty throws for a missing path, so
    // existence is tested first.
    if (stdfs::exists(data() / "downloads/temp"))
      EXPECT_TRUE(stdfs::is_empty(data() / "downloads/temp")) << c.what;
  }
  // The loop ended with the body of its last row at this address, so the repeated-key profile has
  // to be served again.
  serve(kForgeInstaller, zip_bytes({{"install_profile.json", bad_profile}}));
  auto e = command_error_of([&] { install_forge(); });
  EXPECT_NE(e.technical.find("duplicate field `json`"), std::string::npos) << e.technical;

  // NeoForge words the same failures with its own name.
  serve(kNeoForgeInstaller, zip_bytes({{"version.json", "{}"}}));
  e = command_error_of(
      [&] { neoforge().install(instance(instance::LoaderKind::neoforge, "1.21.1", "21.1.77"), service); });
  EXPECT_EQ(e.message, "This doesn't look like a valid neoforge installer.");
}

TEST_F(ForgeWrapperInstall, KeptInstallerThatCannotBeWrittenIsAFileError) {
  serve(kForgeInstaller, forge_installer());
  // A plain file takes the place of the version folder, so the folder for the kept installer
  // cannot be created. The download itself succeeds, which leaves the copy as the step that fails.
  test::write_text(libraries() / "net/minecraftforge/forge/1.20.1-47.2.0", "a file where the folder goes");
  auto e = command_error_of([&] { install_forge(); });
  EXPECT_EQ(e.message, "A file operation failed.");
  // Without this a later install would find the version and return early, although no installer
  // was kept for its launch.
  EXPECT_FALSE(stdfs::exists(data() / "meta/versions" / kForgeId));
  EXPECT_TRUE(stdfs::is_empty(data() / "downloads/temp"));
}

TEST_F(ForgeWrapperInstall, PublishedDigestOfTheInstallerIsChecked) {
  serve(kForgeInstaller, forge_installer());
  // Forty characters give the right length for a SHA-1, so the text passes as a digest and fails
  // by not matching the jar.
  serve(kForgeInstaller + ".sha1", std::string(40, 'a'));
  auto e = command_error_of([&] { install_forge(); });
  // A mismatch gets the same message as a missing installer, and not even the folder for the kept
  // copy may appear.
  EXPECT_EQ(e.message, "forge 47.2.0 isn't available for Minecraft 1.20.1.");
  EXPECT_FALSE(stdfs::exists(libraries() / "net/minecraftforge/forge/1.20.1-47.2.0"));

  // The digest has to come from the very bytes that are served, so both use this one variable. The
  // install then succeeds in the same data folder, which shows that the refused attempt left
  // nothing in its way.
  const std::string jar = forge_installer();
  serve(kForgeInstaller, jar);
  serve(kForgeInstaller + ".sha1", test::sha1_of(jar));
  EXPECT_EQ(install_forge(), kForgeId);
}

TEST_F(ForgeWrapperInstall, BadCoordinatesAreRefusedBeforeAnyRequest) {
  // A climbing path, a slash and a space. The build becomes part of the address and of the path on
  // disk, so it is checked before either is used: "../../47" is reported as
  // net.minecraftforge:forge:1.20.1-../../47:installer and the server sees no request.
  for (const char* build : {"../../47", "47.2.0/x", "47 2"}) {
    auto e = command_error_of(
        [&] { forge().install(instance(instance::LoaderKind::forge, "1.20.1", build), service); });
    EXPECT_EQ(e.message, "Couldn't prepare forge.") << build;
    EXPECT_EQ(e.technical, "bad installer coordinate net.minecraftforge:forge:1.20.1-" + std::string(build) +
                               ":installer");
  }
  EXPECT_EQ(loaders.total_requests(), 0u);
}

TEST(ForgeWrapperDefaults, TheDefaultBuildIsThePublishedUpstreamOne) {
  EXPECT_EQ(Endpoints{}.forgewrapper, "https://github.com");
  // The default address has no slash at its end, and the function expects one, so the test adds
  // it. The result joins address and release path with a single slash.
  const ForgeWrapperBuild build = compiled_forgewrapper_build(Endpoints{}.forgewrapper + "/");
  EXPECT_EQ(build.name, "io.github.zekerzhayard:ForgeWrapper:1.6.0");
  EXPECT_EQ(build.url,
            "https://github.com/ZekerZhayard/ForgeWrapper/releases/download/1.6.0/ForgeWrapper-1.6.0.jar");
  // Digest and size belong to the one jar named by the address above. Moving to another
  // ForgeWrapper release means changing the name, address, digest and size together.
  EXPECT_EQ(build.sha1, "035a51fe6439792a61507630d89382f621da0f1f");
  EXPECT_EQ(build.size, 28679u);
  // The constant is a C string, so EXPECT_STREQ compares the characters where EXPECT_EQ would
  // compare pointers.
  EXPECT_STREQ(kForgeWrapperMainClass, "io.github.zekerzhayard.forgewrapper.installer.Main");
}

// Installers shaped like the published ones (processors, data, mirrors, libraries with digests), then the
// libraries of the merged version, ForgeWrapper among them, checked against the build's digest.
TEST_F(ForgeWrapperInstall, ForgeAndNeoForgeInstallersOfTheRealShapeInstallAndFetchForgeWrapper) {
  // ForgeWrapper need not be a real jar here, since nothing is started. Its digest and size are
  // set before the installs, because they are what the later download is checked against.
  const std::string standin = "stand-in ForgeWrapper jar";
  forgewrapper.sha1 = test::sha1_of(standin);
  forgewrapper.size = standin.size();
  serve("/fw/ForgeWrapper-1.6.0.jar", standin);
  for (const char* game : {"1.20.1", "1.21.1"}) mojang.add_fixture_version(game);
  mojang.publish_manifest();

  // One library of the installer's profile and one of its version file, each served with its digest.
  auto library = [&](const std::string& name, const std::string& path) {
    // Serving the body and describing it happen in one call, so digest and size always fit:
    // "a:b:1" gets the body "jar a:b:1" with a size of 9. The calls inside the string expressions
    // below therefore also register files on the server.
    const std::string body = "jar " + name;
    serve("/maven/" + path, body);
    return R"({"name":")" + name + R"(","downloads":{"artifact":{"sha1":")" + test::sha1_of(body) +
           R"(","size":)" + std::to_string(body.size()) + R"(,"url":")" + loaders.base() + "/maven/" + path +
           R"(","path":")" + path + R"("}}})";
  };
  // Carries keys the version needs nothing from, such as the processors, a null path and text with
  // {LIBRARY_DIR} in braces. Reading must pass over them and still find the libraries and the
  // version entry.
  const std::string forge_profile =
      R"({"_comment":["Please do not automate the download and installation of Forge."],"spec":1,"profile":"forge",
  "version":"1.20.1-forge-47.2.0","path":null,"minecraft":"1.20.1","serverJarPath":"{LIBRARY_DIR}/net/minecraft/server/{MINECRAFT_VERSION}/server-{MINECRAFT_VERSION}.jar",
  "data":{"MAPPINGS":{"client":"[de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412:mappings@txt]","server":"[x]"},
          "BINPATCH":{"client":"/data/client.lzma","server":"/data/server.lzma"}},
  "processors":[{"sides":["server"],"jar":"net.minecraftforge:installertools:1.3.0","classpath":["net.md-5:SpecialSource:1.11.0"],
                 "args":["--task","EXTRACT_FILES","--archive","{INSTALLER}"]}],
  "libraries":[)" +
      library("net.minecraftforge:installertools:1.3.0",
              "net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar") +
      R"(],"icon":"data:image/png;base64,iVBORw0KGgo=","json":"/version.json","logo":"/big_logo.png",
  "mirrorList":"https://files.minecraftforge.net/mirrors-2.0.json","welcome":"Welcome to the simple Forge installer."})";
  // Lists the forge library as universal and again without a classifier. The second has no usable
  // digest, and the test passes only if the installation does not try to fetch that entry as it
  // stands.
  const std::string forge_version =
      R"({"_comment":["Please do not automate the download and installation of Forge."],"id":"1.20.1-forge-47.2.0",
  "time":"2023-09-23T23:32:44+00:00","releaseTime":"2023-09-23T23:32:44+00:00","inheritsFrom":"1.20.1","type":"release",
  "logging":{},"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",
  "libraries":[)" +
      library("cpw.mods:securejarhandler:2.1.10",
              "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar") +
      "," +
      library("net.minecraftforge:forge:1.20.1-47.2.0:universal",
              "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar") +
      R"(,{"name":"net.minecraftforge:forge:1.20.1-47.2.0","downloads":{"artifact":{"sha1":"x","size":1,"url":"","path":"net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0.jar"}}}],
  "arguments":{"game":["--launchTarget","forgeclient","--fml.forgeVersion","47.2.0","--fml.mcVersion","1.20.1",
                       "--fml.forgeGroup","net.minecraftforge","--fml.mcpVersion","20230612.114412"],
               "jvm":["-Djava.net.preferIPv6Addresses=system","-DignoreList=bootstraplauncher,securejarhandler,${version_name}.jar",
                      "-DlibraryDirectory=${library_directory}","-p","${library_directory}/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
                      "--add-modules","ALL-MODULE-PATH"]}})";
  const std::string neo_profile =
      R"({"spec":1,"profile":"NeoForge","version":"neoforge-21.1.77","icon":"data:image/png;base64,iVBORw0KGgo=",
  "minecraft":"1.21.1","json":"/version.json","logo":"/big_logo.png","welcome":"Welcome to the simple NeoForge installer",
  "mirrorList":"https://mirrors.neoforged.net","hideExtract":true,
  "data":{"MOJMAPS":{"client":"[net.minecraft:client:1.21.1-20240808.144430:mappings@txt]","server":"[x]"}},
  "processors":[{"sides":["client"],"jar":"net.neoforged.installertools:installertools:2.1.2","classpath":[],"args":["--task","DOWNLOAD_MOJMAPS"]}],
  "libraries":[)" +
      library("net.neoforged.installertools:installertools:2.1.2",
              "net/neoforged/installertools/installertools/2.1.2/installertools-2.1.2.jar") +
      R"(],"serverJarPath":"{LIBRARY_DIR}/net/minecraft/server/{MINECRAFT_VERSION}/server-{MINECRAFT_VERSION}.jar"})";
  // The times have nine digits of fraction and no zone, unlike the Forge file with its "+00:00".
  // Both forms must be accepted. This file names only the universal jar and has no entry without a
  // classifier.
  const std::string neo_version =
      R"({"id":"neoforge-21.1.77","time":"2024-11-26T17:42:18.587930744","releaseTime":"2024-11-26T17:42:18.587930744",
  "inheritsFrom":"1.21.1","type":"release","logging":{},"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",
  "arguments":{"game":["--fml.neoForgeVersion","21.1.77","--fml.fmlVersion","4.0.34","--fml.mcVersion","1.21.1",
                       "--fml.neoFormVersion","20240808.144430","--launchTarget","forgeclient"],
               "jvm":["-Djava.net.preferIPv6Addresses=system","-DlibraryDirectory=${library_directory}"]},
  "libraries":[)" +
      library("net.neoforged.fancymodloader:earlydisplay:4.0.34",
              "net/neoforged/fancymodloader/earlydisplay/4.0.34/earlydisplay-4.0.34.jar") +
      "," +
      library("net.neoforged:neoforge:21.1.77:universal",
              "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar") +
      "]}";
  serve(kForgeInstaller, zip_bytes({{"install_profile.json", forge_profile},
                                    {"version.json", forge_version},
                                    {"data/client.lzma", "x"}}));
  serve(kNeoForgeInstaller, zip_bytes({{"install_profile.json", neo_profile},
                                       {"version.json", neo_version},
                                       {"data/client.lzma", "x"}}));
  // Neither version.json names a launcher jar. The installation can write such an entry itself,
  // with an address below the loader's Maven root and no digest, so both are served here.
  serve("/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-launcher.jar", "forge launcher");
  serve("/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-launcher.jar", "neoforge launcher");

  const std::string neo_id =
      neoforge().install(instance(instance::LoaderKind::neoforge, "1.21.1", "21.1.77"), service);
  EXPECT_EQ(neo_id, "neoforge-loader-21.1.77-1.21.1");
  // NeoForge was installed before the loop and Forge is installed inside it, so the two versions
  // stand side by side in one store and must not disturb each other.
  for (const auto& [id, game] : {std::pair{kForgeId, "1.20.1"}, std::pair{neo_id, "1.21.1"}}) {
    SCOPED_TRACE(id);
    if (id == kForgeId) EXPECT_EQ(install_forge(), kForgeId);
    // The loader's version inherits from the game's, so the game's file has to be stored before
    // the two can be merged.
    minecraft::ensure_version_json(service.meta, game);
    const auto merged = minecraft::load_local_version(service.meta, id);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->main_class, "io.github.zekerzhayard.forgewrapper.installer.Main");
    EXPECT_EQ(merged->libraries.front().name, "io.github.zekerzhayard:ForgeWrapper:1.6.0");
    // Both installer files have an empty "logging" object, so the value can only come from the
    // game's version.
    ASSERT_TRUE(merged->logging_client);  // the game's log configuration carries over
    minecraft::install_libraries(service, *merged, std::nullopt);
    EXPECT_EQ(fs::read_file(libraries() / "io/github/zekerzhayard/ForgeWrapper/1.6.0/ForgeWrapper-1.6.0.jar"),
              standin);
  }
  // The two files come by different ways: installertools stands in the profile and is fetched by
  // the install, while earlydisplay stands in the version file and is fetched by
  // install_libraries.
  EXPECT_TRUE(stdfs::is_regular_file(libraries() /
                                     "net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar"));
  EXPECT_TRUE(stdfs::is_regular_file(
      libraries() / "net/neoforged/fancymodloader/earlydisplay/4.0.34/earlydisplay-4.0.34.jar"));
  // Both versions name the same ForgeWrapper path, so the second one uses the file that is already
  // there.
  EXPECT_EQ(loaders.count("/fw/ForgeWrapper-1.6.0.jar"), 1u);

  // A ForgeWrapper jar that does not match the build's digest is refused.
  stdfs::remove(libraries() / "io/github/zekerzhayard/ForgeWrapper/1.6.0/ForgeWrapper-1.6.0.jar");
  serve("/fw/ForgeWrapper-1.6.0.jar", "some other jar");
  const auto merged = minecraft::load_local_version(service.meta, kForgeId);
  const CommandError e =
      command_error_of([&] { minecraft::install_libraries(service, *merged, std::nullopt); });
  EXPECT_EQ(e.message, "Download verification failed.");
  // The refused bytes must not stay at the final path, where the next run would take them for an
  // installed library.
  EXPECT_FALSE(
      stdfs::exists(libraries() / "io/github/zekerzhayard/ForgeWrapper/1.6.0/ForgeWrapper-1.6.0.jar"));
}

TEST(InstallerRecords, ProfileReadingAndEntryNames) {
  // A missing or null "json" means version.json, and leading slashes are dropped however many
  // there are, because entries in an archive are named without one. The last row shows that
  // unknown nested keys and trailing white space are accepted.
  const std::pair<std::string, std::string> names[] = {
      {"{}", "version.json"},
      {R"({"json":null})", "version.json"},
      {R"({"json":"/version.json"})", "version.json"},
      {R"({"json":"//a/b.json"})", "a/b.json"},
      {R"({"json":"custom.json"})", "custom.json"},
      {R"({"json":""})", ""},
      {" {\"other\":[1,{\"x\":null}]}\r\n\t", "version.json"},
  };
  for (const auto& [text, entry] : names)
    EXPECT_EQ(installer_version_entry_name(parse_install_profile(text)), entry) << text;
  // A missing list counts as empty, but an explicit null is refused below, unlike the null "json"
  // above.
  EXPECT_TRUE(parse_install_profile("{}").libraries.empty());

  // White space may follow the document, other text may not. The remaining rows cover a wrong
  // type, a repeated key, an empty document, a list at the top level and a library without a name.
  for (const char* bad : {R"({"json":5})", R"({"libraries":null})", R"({"json":"a","json":"b"})", "{} x", "",
                          "[]x", R"({"libraries":[{"url":"x"}]})"}) {
    auto e = command_error_of([&] { parse_install_profile(bad); });
    EXPECT_EQ(e.message, "This installer's manifest could not be read.") << bad;
    EXPECT_FALSE(e.retryable);
  }
  EXPECT_NE(
      command_error_of([&] { parse_install_profile(R"({"json":"a","json":"b"})"); }).technical.find("json"),
      std::string::npos);
  auto missing = installer_entry_missing_error("neoforge", "a/v.json");
  EXPECT_EQ(missing.message, "This neoforge installer is missing its version metadata.");
  EXPECT_EQ(missing.technical, "a/v.json missing from installer jar");
  // `libraries` is present and `mainClass` is not, so the message has to name the field that is
  // really missing.
  EXPECT_EQ(command_error_of([&] { parse_installer_version(R"({"id":"x","libraries":[]})"); }).technical,
            "missing field `mainClass`");
}

TEST(InstallerRecords, WriterKeepsKeyOrderNullsAndRoundTrips) {
  // The keys stand in a different order from the writer's, and many optional ones are absent, so
  // the expected text shows what the writer decides by itself.
  const std::string text =
      R"({"id":"x","mainClass":"M","inheritsFrom":null,"arguments":{"jvm":[]},"libraries":[
    {"name":"a:b:1","rules":[{"action":"allow","os":{"name":"linux"},"features":{"f":true}}],"natives":{"linux":"n"},
     "downloads":{"classifiers":{"n":{"url":"u","size":2}}}}],"javaVersion":{"majorVersion":17},"type":"release",
    "assetIndex":{"id":"5","sha1":"s","size":1,"url":"u"}})";
  const auto version = parse_installer_version(text);
  const std::string written = serialize_version_detail(version);
  // Keys come out in a fixed order, so "inheritsFrom" moves from third place to near the end.
  // Absent values are written as null, while "arguments" without a game list gets an empty one.
  // The golden file depends on this exact form.
  EXPECT_EQ(
      written,
      R"({"id":"x","mainClass":"M","arguments":{"game":[],"jvm":[]},"minecraftArguments":null,"libraries":[{"name":"a:b:1","downloads":{"artifact":null,"classifiers":{"n":{"path":null,"url":"u","sha1":null,"size":2}}},"rules":[{"action":"allow","os":{"name":"linux","arch":null,"version":null},"features":{"f":true}}],"natives":{"linux":"n"},"url":null}],"downloads":null,"assetIndex":{"id":"5","sha1":"s","size":1,"totalSize":null,"url":"u"},"assets":null,"javaVersion":{"majorVersion":17},"inheritsFrom":null,"type":"release"})");
  // Reading the output and writing it again must give the same bytes, so a stored version does not
  // change by being loaded and saved.
  EXPECT_EQ(serialize_version_detail(minecraft::deserialize_version_detail(written)), written);
  // Works on a copy. Arguments that are absent become null, not an object with two empty lists,
  // and the id shows that quotes and backslashes are escaped while other letters stay as UTF-8.
  auto plain = version;
  plain.arguments.reset();
  plain.id = "ünïcode \"q\" \\";
  EXPECT_NE(
      serialize_version_detail(plain).find(R"("id":"ünïcode \"q\" \\","mainClass":"M","arguments":null)"),
      std::string::npos);
}

TEST(ForgeWrapperVersionFile, FmlArgumentsAndNeoForge) {
  const ForgeWrapperBuild fw{"io.github.zekerzhayard:ForgeWrapper:1.6.0", "https://fw/ForgeWrapper-1.6.0.jar",
                             std::string(40, 'a'), 28679};
  // The third field is the Maven root and ends in a slash, so a path can be appended directly. The
  // NeoForge launcher address checked further down starts with this root.
  const ForgeInstallerSpec forge{"forge", "net.minecraftforge", "https://forge/", "forge", true};
  const ForgeInstallerSpec neo{"neoforge", "net.neoforged", "https://neo/releases/", "neoforge", false};
  const std::string legacy =
      "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
      "${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken "
      "${auth_access_token} "
      "--userType ${user_type} --versionType ${version_type}";
  // The template is pieced together from several literals, where a lost or doubled space is easy
  // to miss. The length catches that before the text is used in the three comparisons.
  ASSERT_EQ(legacy.size(), 254u);
  // Game version and paths are fixed, so the cases differ only in loader, installer file and
  // build. The paths under /d need not exist, as they are only written into arguments.
  auto build = [&](const ForgeInstallerSpec& loader, const std::string& installer, const std::string& lv) {
    const auto v = minecraft::deserialize_version_detail(installer);
    return forgewrapper_version(ForgeWrapperVersionInputs{loader, fw, lv, "1.20.1",
                                                          loader.loader_name + "-loader-" + lv + "-1.20.1", v,
                                                          "/d/meta/libraries", "/d/i.jar", "/d/c.jar"});
  };
  // The installer names no --fml arguments, so Forge's three are made from the group, the build
  // and the game version and put behind the usual game arguments.
  auto v = build(forge, R"({"id":"x","mainClass":"y","libraries":[]})", "47.2.0");
  EXPECT_EQ(*v.minecraft_arguments,
            legacy + " --fml.forgeGroup net.minecraftforge --fml.forgeVersion 47.2.0 --fml.mcVersion 1.20.1");
  // When the installer brings its own --fml arguments they are taken over in their order and with
  // their values, here "g" as the group, and none are added.
  v = build(
      forge,
      R"({"id":"x","mainClass":"y","libraries":[],"arguments":{"game":["--fml.mcVersion","1.20.1","--fml.forgeVersion","47.2.0","--fml.forgeGroup","g"]}})",
      "47.2.0");
  EXPECT_EQ(*v.minecraft_arguments,
            legacy + " --fml.mcVersion 1.20.1 --fml.forgeVersion 47.2.0 --fml.forgeGroup g");
  // NeoForge keeps its single argument. Of the three libraries the neoforge entry without a
  // classifier gives way to the launcher jar, and ForgeWrapper is put in front, which makes four.
  // neoform has the same group and version but must stay, so the match has to include the artifact
  // name.
  v = build(
      neo,
      R"({"id":"x","mainClass":"y","arguments":{"game":["--fml.neoForgeVersion","21.1.77"]},"libraries":[
               {"name":"net.neoforged:neoforge:21.1.77"},{"name":"net.neoforged:neoforge:21.1.77:universal"},
               {"name":"net.neoforged:neoform:21.1.77"}]})",
      "21.1.77");
  EXPECT_EQ(*v.minecraft_arguments, legacy + " --fml.neoForgeVersion 21.1.77");
  ASSERT_EQ(v.libraries.size(), 4u);
  EXPECT_EQ(v.libraries[0].name, "io.github.zekerzhayard:ForgeWrapper:1.6.0");
  EXPECT_EQ(v.libraries[0].downloads->artifact->url, "https://fw/ForgeWrapper-1.6.0.jar");
  EXPECT_EQ(v.libraries[0].downloads->artifact->path,
            "io/github/zekerzhayard/ForgeWrapper/1.6.0/ForgeWrapper-1.6.0.jar");
  EXPECT_EQ(v.libraries[1].name, "net.neoforged:neoforge:21.1.77:launcher");
  EXPECT_EQ(v.libraries[1].downloads->artifact->url,
            "https://neo/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-launcher.jar");
  // The installer publishes no digest for the launcher jar, so the entry goes without one.
  EXPECT_FALSE(v.libraries[1].downloads->artifact->sha1);
  EXPECT_EQ(v.libraries[2].name, "net.neoforged:neoforge:21.1.77:universal");
  EXPECT_EQ(v.libraries[3].name, "net.neoforged:neoform:21.1.77");
  EXPECT_EQ(v.main_class, "io.github.zekerzhayard.forgewrapper.installer.Main");
  // The game arguments now live in the single string checked above, so the structured list is
  // empty and no flag is held twice.
  EXPECT_TRUE(v.arguments->game.empty());
  // Both calls throw on a surprise: at() when the list is too short, std::get when the entry is a
  // rule object instead of plain text. The path is the installer path handed in by `build`.
  EXPECT_EQ(std::get<std::string>(v.arguments->jvm.at(1)), "-Dforgewrapper.installer=/d/i.jar");
}

TEST_F(ForgeWrapperInstall, LaunchStartsForgeWrapperWithTheKeptInstaller) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the ForgeWrapper stand-in";
  const std::string standin = fs::read_file(game->forgewrapper_jar);

  // The app brings its own service and data folder. From here on everything is stored through that
  // service, not the fixture's, because the launch reads from there.
  test::TestApp app(mojang.endpoints());
  forgewrapper.sha1 = test::sha1_of(standin);
  forgewrapper.size = standin.size();
  serve("/fw/ForgeWrapper-1.6.0.jar", standin);
  // The smallest installer that works: "{}" leads to version.json, and without arguments of its
  // own the three --fml ones are generated, which the last check looks for.
  serve(
      kForgeInstaller,
      zip_bytes(
          {{"install_profile.json", "{}"},
           {"version.json",
            R"({"id":"f","mainClass":"m","libraries":[{"name":"net.minecraftforge:forge:1.20.1-47.2.0"}]})"}}));
  serve("/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-launcher.jar", "launcher");
  const auto& services = app.state->minecraft_service;
  // The game version and a client jar are written straight to the store, so the launch needs
  // neither the manifest nor a real game download.
  minecraft::save_version_json(
      services.meta, "1.20.1",
      R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main","libraries":[]})");
  test::write_text(minecraft::client_jar_path(services.data_dir, "1.20.1"), "client");

  const auto id = forge().install(instance(instance::LoaderKind::forge, "1.20.1", "47.2.0"), services);
  const auto merged = minecraft::load_local_version(services.meta, id);
  ASSERT_TRUE(merged);
  // The main class lives in the ForgeWrapper jar, so the libraries have to be on disk before the
  // process starts.
  minecraft::install_libraries(services, *merged, std::nullopt);

  // Filled in by hand in place of the usual preparation, with a fixed profile whose name must
  // reappear in the output. "java" without a folder is left to the system's search path.
  launch::PreparedLaunch launch;
  launch.instance = instance(instance::LoaderKind::forge, "1.20.1", "47.2.0");
  launch.instance.game_dir = (services.data_dir / "instances/forge").string();
  launch.version = *merged;
  launch.session.profile = {"uuid-1", "Alex"};
  launch.java_path = "java";
  launch::start_prepared_launch(app.state->launch, launch);
  // The game runs as a process of its own and reports through events, so its exit is awaited
  // before the log is read. ASSERT also guards the at(0) that follows.
  ASSERT_TRUE(app.events->wait_for("launch://exit", 1, std::chrono::seconds(30)));
  EXPECT_EQ(app.events->named("launch://exit").at(0).payload["code"], 0);
  std::string out;
  for (const auto& e : app.events->named("launch://log")) out += e.payload["line"].get<std::string>() + "\n";
  EXPECT_NE(out.find("forgewrapper ok --username Alex --version " + id), std::string::npos) << out;
  EXPECT_NE(out.find("--fml.forgeGroup net.minecraftforge --fml.forgeVersion 47.2.0 --fml.mcVersion 1.20.1"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tolvar::loaders
