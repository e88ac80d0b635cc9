// Installing content into an instance against a loopback fake Modrinth serving real files: the guards, the
// version choice, the places files go, the replace rule, dependencies and concurrent installs.
#include <gtest/gtest.h>

#include <thread>

#include "services/mods/content_fixture.hpp"
#include "services/mods/content_toggle.hpp"
#include "util/hash.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;
using instance::LoaderKind;
using mods::InstalledMod;
using test::ContentInstall;
using test::modrinth_dependency;

// The expected tree is sodium, then fapi, then lib, which only fapi asks for. Results and records
// follow that order, parent first.
TEST_F(ContentInstall, NamedVersionWithItsDependenciesDepthFirst) {
  catalogue.project("sodium", "Sodium");
  // One dependency of each kind. The required one with only a file name has no project to look up,
  // so it is not installed, but it still counts among the five dependencies recorded for the mod.
  add_version("sodium", "s1", "sodium-1.jar", "2024-01-01T00:00:00Z",
              Json::array({modrinth_dependency("fapi", "required"), modrinth_dependency("iris", "optional"),
                           Json{{"file_name", "bundled.jar"}, {"dependency_type", "required"}},
                           modrinth_dependency("optifine", "incompatible"),
                           modrinth_dependency("embedded-lib", "embedded")}));
  catalogue.project("fapi", "Fabric API");
  // The newest version is added between two older ones, so taking either the first or the last of
  // the list would choose wrongly.
  add_version("fapi", "f-old", "fapi-old.jar", "2023-05-01T00:00:00Z");
  add_version("fapi", "f-new", "fapi-new.jar", "2024-02-01T00:00:00Z",
              Json::array({modrinth_dependency("lib", "required", "l1")}));
  add_version("fapi", "f-mid", "fapi-mid.jar", "2023-09-01T00:00:00Z");
  simple("lib", "l1", "lib.jar");
  simple("other", "o1", "other.jar");

  const Json answer = app->call("install_mod", {{"request", request("sodium", "s1")}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& result = answer["value"];
  EXPECT_EQ(result["installed"]["project_id"], "sodium");
  // Must hold before the two entries are read by index.
  ASSERT_EQ(result["installed_dependencies"].size(), 2u);
  EXPECT_EQ(result["installed_dependencies"][0]["version_id"], "f-new");  // newest date of an unsorted list
  EXPECT_EQ(result["installed_dependencies"][1]["version_id"], "l1");     // pinned by f-new, below it
  EXPECT_EQ(json::dump_compact(result["skipped_optional"]),
            R"([{"project_id":"iris","version_id":null,"dependency_type":"optional","project_name":null,)"
            R"("file_name":null}])");

  const auto list = records();
  // Dependencies get records of their own beside the requested mod, which is why there are three.
  ASSERT_EQ(list.size(), 3u);
  const InstalledMod& mod = list[0];
  EXPECT_EQ(mod.id.size(), 36u);
  EXPECT_EQ(mod.id, result["installed"]["id"]);
  EXPECT_EQ(mod.version_id, "s1");
  EXPECT_EQ(mod.name, "Sodium");
  EXPECT_EQ(mod.description, "Sodium summary");
  EXPECT_EQ(mod.icon_url, "https://cdn.invalid/sodium.png");
  EXPECT_EQ(mod.loader, "fabric");
  EXPECT_EQ(mod.minecraft_version, "1.20.1");
  EXPECT_EQ(mod.file_name, "sodium-1.jar");
  EXPECT_TRUE(mod.enabled);
  // Computed from the bytes the fake server sends, so it proves that the recorded hash belongs to
  // the downloaded file.
  EXPECT_EQ(mod.sha1, sha1_hex("bytes of s1"));
  // All declared dependencies are kept in the record, including those that were not installed.
  EXPECT_EQ(mod.dependencies.size(), 5u);
  EXPECT_EQ(mod.world, std::nullopt);
  EXPECT_GT(mod.installed_at, 0u);
  EXPECT_EQ(list[1].project_id, "fapi");
  EXPECT_EQ(list[2].project_id, "lib");
  for (const auto& [file, version] :
       {std::pair{"sodium-1.jar", "s1"}, {"fapi-new.jar", "f-new"}, {"lib.jar", "l1"}}) {
    EXPECT_EQ(test::read_text(game() / "mods" / file), std::string("bytes of ") + version);
  }

  // The version list was asked with the instance's loader and game version; the optional, incompatible and
  // embedded projects were never asked for.
  bool filtered = false;
  // The query values are percent-encoded JSON arrays: %5B%22fabric%22%5D stands for ["fabric"].
  for (const auto& r : fake.requests()) {
    if (r.path == "/v2/project/fapi/version") {
      filtered = r.target.find("loaders=%5B%22fabric%22%5D") != std::string::npos &&
                 r.target.find("game_versions=%5B%221.20.1%22%5D") != std::string::npos;
    }
  }
  EXPECT_TRUE(filtered);
  // The counts are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(count("/v2/project/iris") + count("/v2/project/optifine") + count("/v2/project/embedded-lib"),
            0u);
  // The download list shows the display name.
  bool labelled = false;
  // Any one matching event is enough, because the dependencies' downloads send events under this
  // name as well.
  for (const auto& e : app->events->named("download://progress")) labelled |= e.payload["name"] == "Sodium";
  EXPECT_TRUE(labelled);

  // Asking for the same version again is refused, unlike asking for another version of the
  // project, which replaces the record.
  const Json again = install_error(request("sodium", "s1"));
  EXPECT_EQ(again["message"], "Already installed.");
  EXPECT_EQ(again["technical"], "sodium version s1 is already installed");
  EXPECT_EQ(records().size(), 3u);

  // Without the flag nothing below is installed, while the optional ones are still reported.
  catalogue.project("solo", "Solo");
  // "absent" was never added to the catalogue, so following it would leave a request behind that
  // the count below would show.
  add_version("solo", "x1", "solo.jar", "2024-01-01T00:00:00Z",
              Json::array({modrinth_dependency("absent", "required"), modrinth_dependency("iris", "optional"),
                           modrinth_dependency("other", "optional")}));
  const auto solo = install("solo", "x1", false);
  // The flag stops only the installing; skipped_optional is filled from the version's own
  // dependency list.
  EXPECT_TRUE(solo.installed_dependencies.empty());
  ASSERT_EQ(solo.skipped_optional.size(), 2u);
  EXPECT_EQ(count("/v2/project/absent/version"), 0u);
}

// These requests can be judged from their own fields, so the refusal must come without any network
// traffic. A world made only of whitespace, Unicode spaces included, counts as no world.
TEST_F(ContentInstall, GuardsRefuseBeforeAnyRequest) {
  const std::string datapack = "Pick a world to install this datapack into.";
  const std::vector<std::pair<Json, std::string>> cases{
      {request("p", nullptr, "datapack"), datapack},
      {request("p", "v", "datapack", " \t\xE2\x80\x83 "), datapack},  // spaces, a tab and an em space
      {request("p", nullptr, "modpack"),
       "Modpacks create their own instance \xE2\x80\x94 install them from the Modpacks tab."},
  };
  // SetUp may already have caused requests, so the test compares with a starting count and not
  // with zero.
  const std::size_t before = fake.total_requests();
  for (const auto& [req, message] : cases) {
    SCOPED_TRACE(req.dump());
    EXPECT_EQ(install_error(req)["message"], message);
  }
  Json no_source = request("p");
  no_source.erase("source");
  // A malformed request fails while its arguments are read. The error is then a plain string
  // without message and technical fields, which is why install_error's result is not used in the
  // same way here.
  EXPECT_EQ(app->call("install_mod", {{"request", no_source}})["error"],
            "invalid args `request` for command `install_mod`: missing field `source`");
  EXPECT_EQ(fake.total_requests(), before);
}

// The type that counts is the provider's when it is known, except for a data pack request, which
// keeps its own. It decides the target folder, the loader asked for and whether dependencies are
// followed.
TEST_F(ContentInstall, EffectiveTypeDecidesFolderRecordAndAfterSteps) {
  // The provider says resource pack: resourcepacks/, the options.txt order, no dependency pass.
  catalogue.project("pack", "Pack", "resourcepack");
  catalogue.version({"pk1",
                     "pack",
                     "2024-01-01T00:00:00Z",
                     {"minecraft"},
                     {"1.20.1"},
                     Json::array({modrinth_dependency("needed", "required")}),
                     {{"p.zip", "zip"}}});
  // The request does not name a type, yet the pack lands in resourcepacks/ because the project
  // entry says so.
  const auto pack = install("pack");
  EXPECT_EQ(pack.installed.project_type, ProjectType::resourcepack);
  EXPECT_TRUE(pack.installed_dependencies.empty());
  EXPECT_EQ(test::read_text(game() / "resourcepacks" / "p.zip"), "zip");
  // A new pack goes after "vanilla" and carries the "file/" prefix that Minecraft uses for packs
  // from the folder.
  EXPECT_EQ(mods::read_resourcepack_order(inst), (std::vector<std::string>{"vanilla", "file/p.zip"}));
  EXPECT_EQ(count("/v2/project/needed"), 0u);

  // A data pack request stays a data pack, whatever the project says; its world is kept as given.
  stdfs::create_directories(game() / "saves" / "My World");
  stdfs::create_directories(game() / "saves" / "Other");
  catalogue.project("dp", "Datapack");
  catalogue.version(
      {"d1", "dp", "2024-01-01T00:00:00Z", {"datapack"}, {"1.20.1"}, Json::array(), {{"d.zip", "dp bytes"}}});
  // The same version installs twice because the worlds differ, so the world is part of what counts
  // as already installed. " My World " finds the folder without the outer spaces, while the record
  // keeps them.
  for (const std::string world : {" My World ", "Other"}) {
    const Json answer = app->call("install_mod", {{"request", request("dp", nullptr, "datapack", world)}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["installed"]["project_type"], "datapack");
    EXPECT_EQ(answer["value"]["installed"]["world"], world);
  }
  EXPECT_EQ(test::read_text(game() / "saves" / "My World" / "datapacks" / "d.zip"), "dp bytes");
  EXPECT_TRUE(stdfs::exists(game() / "saves" / "Other" / "datapacks" / "d.zip"));
  // For data packs the version list is asked for with the loader "datapack", not with the
  // instance's fabric.
  for (const auto& r : fake.requests()) {
    if (r.path == "/v2/project/dp/version") {
      EXPECT_NE(r.target.find("loaders=%5B%22datapack%22%5D"), std::string::npos);
    }
  }

  // Without the project: the version's name, no author or icon, the request's type; the first file when none
  // is primary; the file stored under its safe name and recorded under the provider's.
  catalogue.version({"np1",
                     "noproject",
                     "2024-01-01T00:00:00Z",
                     {"fabric"},
                     {"1.20.1"},
                     Json::array(),
                     {{"np:1.jar", "first", false}, {"np-2.jar", "second", false}}});
  // The version is named, so the missing project entry does not stop the install; it only leaves
  // the descriptive fields empty.
  const auto bare = install("noproject", "np1");
  EXPECT_EQ(bare.installed.name, "noproject np1");
  EXPECT_EQ(bare.installed.author, "");
  EXPECT_EQ(bare.installed.description, "");
  EXPECT_EQ(bare.installed.icon_url, std::nullopt);
  EXPECT_EQ(bare.installed.project_type, ProjectType::mod);
  // The colon is not kept in the file name: "np:1.jar" is written and recorded as "np_1.jar".
  EXPECT_EQ(bare.installed.file_name, "np_1.jar");  // the name written
  EXPECT_EQ(test::read_text(game() / "mods" / "np_1.jar"), "first");

  // A vanilla instance asks for mods with the loader "vanilla".
  inst = make_instance(instance::LoaderKind::vanilla, "1.20.1");
  catalogue.project("plain", "Plain");
  // The version lists no loaders, which is what makes a mod fit a vanilla instance.
  catalogue.version(
      {"pl1", "plain", "2024-01-01T00:00:00Z", {}, {"1.20.1"}, Json::array(), {{"pl.jar", "pl"}}});
  EXPECT_EQ(install("plain").installed.loader, "vanilla");
  std::string plain_target;
  for (const auto& r : fake.requests()) {
    if (r.path == "/v2/project/plain/version") plain_target = r.target;
  }
  EXPECT_NE(plain_target.find("loaders=%5B%22vanilla%22%5D"), std::string::npos);
}

// Each case fails at a different stage, from finding the instance to checking the downloaded
// bytes, and all of them run against one game folder. Anything left over by any of them would show
// in the checks at the end.
TEST_F(ContentInstall, RefusalsLeaveNothingBehind) {
  catalogue.project("forgeonly", "Forge Only");
  catalogue.version({"fo1", "forgeonly", "2024", {"forge"}, {"1.20.1"}, Json::array(), {{"fo.jar", "x"}}});
  catalogue.project("nofiles", "No Files");
  catalogue.version({"nf1", "nofiles", "2024", {"fabric"}, {"1.20.1"}, Json::array(), {}});
  catalogue.project("nourl", "No Url");
  test::CatalogueFile no_url{"nu.jar", "x"};
  // The version does list a file here, but without an address, so it needs a different technical
  // text from the version with no files at all.
  no_url.url = "";
  catalogue.version({"nu1", "nourl", "2024", {"fabric"}, {"1.20.1"}, Json::array(), {no_url}});
  catalogue.project("badsum", "Bad Sum");
  test::CatalogueFile bad{"bad.jar", "x"};
  // The download itself succeeds and only the comparison with the announced hash fails, so this is
  // the case that could leave a file behind.
  bad.wrong_sha1 = true;
  catalogue.version({"b1", "badsum", "2024", {"fabric"}, {"1.20.1"}, Json::array(), {bad}});
  catalogue.project("empty", "Empty");
  catalogue.project("apack", "A Pack", "modpack");
  catalogue.version(
      {"ap1", "apack", "2024", {"fabric"}, {"1.20.1"}, Json::array(), {{"A Pack.mrpack", "x"}}});

  // The fields are the request, the message and the technical text; an empty technical text is not
  // compared.
  const std::vector<std::tuple<Json, std::string, std::string>> cases{
      {request("forgeonly", "fo1"), "This version doesn't support 1.20.1 on fabric.",
       "compatibility check failed"},
      {request("nofiles", "nf1"), "No downloadable file was found.", "no files on version"},
      {request("nourl", "nu1"), "No downloadable file was found.", "file nu.jar has no download address"},
      {request("badsum", "b1"), "Download verification failed.", ""},
      {request("empty"), "No compatible version found.", "no version of empty matches 1.20.1 on fabric"},
      // Asked for as a mod, known to the provider as a modpack: never content of an instance.
      {request("apack", "ap1"),
       "Modpacks create their own instance \xE2\x80\x94 install them from the Modpacks tab.",
       "project apack is a modpack"},
      {[&] {
         // Starts from a valid request and changes only the instance id, so the unknown instance
         // is the sole cause.
         Json r = request("empty");
         r["instance_id"] = "nope";
         return r;
       }(),
       "This instance could not be found.", "404: This instance"},
  };
  for (const auto& [req, message, technical] : cases) {
    SCOPED_TRACE(req.dump());
    const Json error = install_error(req);
    EXPECT_EQ(error["message"], message);
    if (!technical.empty()) {
      EXPECT_EQ(error["technical"], technical);
    }
  }
  EXPECT_TRUE(records().empty());
  // The record file must not be created even as an empty list.
  EXPECT_FALSE(stdfs::exists(game() / "tolvar_mods.json"));
  std::error_code ec;
  // If the folder was never created, is_empty returns false and sets ec, which passes too. The
  // left side of || is evaluated first, so ec is already set when it is read.
  EXPECT_TRUE(stdfs::is_empty(game() / "mods", ec) || ec);  // no file, no leftover part file
}

// Replacing an entry: it keeps its id, moves to the end and is on; the old file goes unless the new one was
// written in its place, so a turned-off item updated to the same name keeps one file.
TEST_F(ContentInstall, ReplaceRuleForFilesOnAndOff) {
  // present and absent are paths below the game folder; new_file is the name on disk, which the
  // last check reads.
  struct Case {
    bool old_enabled;
    std::string old_file, new_file;
    std::vector<std::string> present, absent;
  };
  // Turned-off items live in mods/.disabled/, so the old file has to be removed from there when
  // the update lands in mods/. In the last case "a:1.jar" is stored as "a_1.jar", the very name of
  // the new file. Comparing the provider's names would see two files and delete the one just
  // written.
  const std::vector<Case> cases{
      {true, "a-1.jar", "a-2.jar", {"mods/a-2.jar"}, {"mods/a-1.jar"}},
      {true, "a.jar", "a.jar", {"mods/a.jar"}, {"mods/.disabled/a.jar"}},
      {false, "a-1.jar", "a-2.jar", {"mods/a-2.jar"}, {"mods/.disabled/a-1.jar", "mods/a-1.jar"}},
      {false, "a.jar", "a.jar", {"mods/a.jar"}, {"mods/.disabled/a.jar"}},
      {true, "a:1.jar", "a_1.jar", {"mods/a_1.jar"}, {}},  // two names, one file on disk: it stays
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(round);
    // A new instance for each round starts with no records and an empty folder, so files of an
    // earlier case cannot satisfy or spoil a check.
    inst = make_instance(instance::LoaderKind::fabric, "1.20.1");
    const std::string project = "proj" + std::to_string(round++);
    simple(project, project + "-v1", c.old_file, "2024-01-01T00:00:00Z");
    add_version(project, project + "-v2", c.new_file, "2024-02-01T00:00:00Z");
    // A second project is needed to see the move: the list goes from [v1, other] to [other, v2].
    // With a single record, the first and last places would be the same.
    simple(project + "-other", project + "-o1", "other.jar");
    const auto first = install(project, project + "-v1");
    install(project + "-other");
    // Turned off only after both installs, so the update meets a file that has already moved to
    // mods/.disabled/.
    if (!c.old_enabled) mods::set_content_enabled(inst, first.installed.id, false);

    const auto second = install(project, project + "-v2");
    // The id outlives the update, so anything that refers to the item by id still finds it.
    EXPECT_EQ(second.installed.id, first.installed.id);
    EXPECT_TRUE(second.installed.enabled);
    const auto list = records();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back().version_id, project + "-v2");
    EXPECT_TRUE(list.back().enabled);
    for (const auto& p : c.present) EXPECT_TRUE(stdfs::exists(game() / p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(stdfs::exists(game() / p)) << p;
    // Existence alone proves nothing when the old and new names are equal; the content shows that
    // the second version was written.
    EXPECT_EQ(test::read_text(game() / "mods" / c.new_file), "bytes of " + project + "-v2");
  }
}

// B and C both need X, which has no version: X is asked for once (the second attempt is the loop guard's),
// and a dependency whose download fails is dropped; the item itself installs.
TEST_F(ContentInstall, FailedDependenciesAreDroppedAndNeverRetriedInOneTree) {
  // The walk goes a, b, x, c, d. x fails below b, is skipped below c without another request, and
  // d fails only after its download.
  simple("a", "a1", "a.jar", "2024-01-01T00:00:00Z",
         Json::array({modrinth_dependency("b", "required"), modrinth_dependency("c", "required"),
                      modrinth_dependency("d", "required")}));
  simple("b", "b1", "b.jar", "2024-01-01T00:00:00Z", Json::array({modrinth_dependency("x", "required")}));
  simple("c", "c1", "c.jar", "2024-01-01T00:00:00Z", Json::array({modrinth_dependency("x", "required")}));
  // A project without versions: the lookup reaches the server and gets an empty list, so the
  // attempt can be counted.
  catalogue.project("x", "X");
  catalogue.project("d", "D");
  test::CatalogueFile bad{"d.jar", "d"};
  bad.wrong_sha1 = true;
  catalogue.version({"d1", "d", "2024", {"fabric"}, {"1.20.1"}, Json::array(), {bad}});

  const auto result = install("a", "a1");
  // Only b and c are reported. Their own failed dependency x does not undo them, just as d does
  // not undo a.
  ASSERT_EQ(result.installed_dependencies.size(), 2u);
  EXPECT_EQ(result.installed_dependencies[0].project_id, "b");
  EXPECT_EQ(result.installed_dependencies[1].project_id, "c");
  EXPECT_EQ(count("/v2/project/x/version"), 1u);
  // The three records are a, b and c; neither x nor d leaves one.
  EXPECT_EQ(records().size(), 3u);
  EXPECT_FALSE(stdfs::exists(game() / "mods" / "d.jar"));
}

// Adding a record means reading the list, extending it and writing it back. If two installs did
// that at once, one would overwrite the other's entry and fewer than eight would remain.
TEST_F(ContentInstall, ConcurrentInstallsIntoOneInstanceAllEndInTheRecord) {
  constexpr int kProjects = 8;
  for (int i = 0; i < kProjects; ++i) {
    simple("c" + std::to_string(i), "v" + std::to_string(i), "c" + std::to_string(i) + ".jar");
  }
  std::vector<std::thread> threads;
  // Atomic because all the threads may increment it. They only count, and the assertions run on
  // the main thread after the joins.
  std::atomic<int> failures{0};
  for (int i = 0; i < kProjects; ++i) {
    // i is captured by value since the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      const Json answer = app->call("install_mod", {{"request", request("c" + std::to_string(i))}});
      if (answer["ok"] != true) ++failures;
    });
  }
  // All installs must have ended before the counter and the records are read; a std::thread
  // destroyed while still joinable would also end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(records().size(), static_cast<std::size_t>(kProjects));
}

}  // namespace
}  // namespace tolvar
