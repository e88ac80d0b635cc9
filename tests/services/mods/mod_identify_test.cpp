// The untracked-content scan and identifying one file, against a loopback Modrinth that knows files by SHA-1.
#include "services/mods/mod_identify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "base/http_profiles.hpp"
#include "support/command_errors.hpp"
#include "support/fake_modrinth_files.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar::mods {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;
using test::command_error_of;

// Gives each test its own loopback server, cache and game directory. Members are constructed in
// the order they are declared, so server, cache and online have to stay above provider, whose
// construction uses the first two and whose callback reads the third.
struct Identify : ::testing::Test {
  // The callback reads online each time it is called, so a test can go offline halfway through
  // without building a new provider.
  Identify()
      : provider(cache.path(), providers::ModrinthClient(HttpClient(modrinth_http_profile()), server.base()),
                 [this] { return online.load(); }) {
    inst.id = "inst";
    inst.loader = instance::LoaderKind::fabric;
    inst.minecraft_version = "1.20.1";
    inst.game_dir = game.path().string();
  }
  test::FakeHttpServer server;
  test::FakeModrinthFiles modrinth{server};
  test::TempDir cache;
  test::TempDir game;
  std::atomic<bool> online{true};
  providers::ModrinthProvider provider;
  instance::MinecraftInstance inst;

  void put(const std::string& rel, const std::string& bytes) { test::write_text(game / rel, bytes); }
  // Returns a pointer into the caller's vector, or nullptr when no record has that file name. The
  // vector must stay alive as long as the pointer is followed; comparing the result for a
  // temporary list with nullptr is fine.
  const InstalledMod* recorded(const std::vector<InstalledMod>& mods, const std::string& file_name) {
    for (const auto& m : mods) {
      if (m.file_name == file_name) return &m;
    }
    return nullptr;
  }
  // Builds a record only; neither the file nor the saved list is touched. The project id is made
  // from file name and type, so that these records do not share a project, because a later record
  // of the same project replaces the earlier one.
  static InstalledMod tracked(std::string file_name, ProjectType type, bool enabled) {
    InstalledMod m;
    m.id = new_record_id();
    // Has to come before the move below, which leaves file_name without its text.
    m.project_id = "tracked-" + file_name + std::string(content::to_word(type));
    m.file_name = std::move(file_name);
    m.project_type = type;
    m.enabled = enabled;
    return m;
  }
};

TEST_F(Identify, ScanRecordsKnownFilesByFolderAndListsTheRest) {
  modrinth.add_project("PA", "Alpha", "mod");
  modrinth.add_project("PR", "Rays", "shader");  // the folder's type wins over the project's
  modrinth.add_file({"alpha bytes", "VA", "PA", "alpha-1.0.jar"});
  modrinth.add_file({"dup bytes", "VD", "PD", "dup.jar"});  // project PD unknown: built without it
  modrinth.add_file({"rays bytes", "VR", "PR", "rays.zip"});
  modrinth.add_project("PM", "Some Pack", "modpack");
  modrinth.add_file({"pack index bytes", "VM", "PM", "Some Pack 1.0.mrpack"});
  // Three records exist before the scan. Each is matched to the disk by name and content type, not
  // by name alone, as the shader pack called pack.zip shows further down.
  save_installed_mods(
      inst, {tracked("on.jar", ProjectType::mod, true), tracked("moved.jar", ProjectType::mod, true),
             tracked("pack.zip", ProjectType::resourcepack, true)});
  put("mods/on.jar", "x");
  put("mods/.disabled/moved.jar", "moved by hand");  // still tracked
  // Differs from the tracked on.jar only in case, so the test needs a file system that tells the
  // two names apart.
  put("mods/ON.jar", "case differs");                // untracked
  put("mods/renamed-alpha.jar", "alpha bytes");
  put("mods/dup-a.jar", "dup bytes");
  put("mods/.disabled/dup-b.jar", "dup bytes");  // same bytes, met later: the one reported
  // The tracked pack.zip is a resource pack; a file of that name among the shader packs is a
  // different item and counts as untracked.
  put("shaderpacks/pack.zip", "not the resource pack");
  put("shaderpacks/.disabled/r.zip", "rays bytes");
  put("mods/notes.txt", "hello");
  put("mods/pack.mrpack", "pack index bytes");  // a modpack is never recorded as content
  // Neither the directory nor the link below may turn up in the identified or the unidentified
  // list.
  stdfs::create_directories(game / "mods/sub.jar");
  stdfs::create_symlink(game / "mods/on.jar", game / "mods/link.jar");
  put("mods/bad\xff.jar", "alpha bytes");  // a name that is not UTF-8 is listed, never hashed or recorded

  const UntrackedScanResult result = scan_untracked_content(inst, provider);

  // Pairs are gathered into a set because the test does not fix the order in which files are
  // reported.
  const std::set<std::pair<std::string, std::string>> identified = [&] {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& f : result.identified) out.insert({f.file_name, f.name});
    return out;
  }();
  // dup-b.jar carries the version's name, since its project PD is unknown to the server, while the
  // other two carry the names of their projects.
  EXPECT_EQ(identified, (std::set<std::pair<std::string, std::string>>{
                            {"renamed-alpha.jar", "Alpha"}, {"dup-b.jar", "VD name"}, {"r.zip", "Rays"}}));
  // The byte that is not UTF-8 is shown as U+FFFD, the three bytes EF BF BD, so the reported name
  // can be written as JSON.
  EXPECT_EQ(std::set<std::string>(result.unidentified.begin(), result.unidentified.end()),
            (std::set<std::string>{"ON.jar", "notes.txt", "pack.zip", "pack.mrpack", "bad\xEF\xBF\xBD.jar"}));

  // One lookup with every digest read, repeats included.
  ASSERT_EQ(modrinth.lookups().size(), 1u);
  // The eight digests belong to ON.jar, renamed-alpha.jar, dup-a.jar, dup-b.jar, notes.txt,
  // pack.mrpack, the shader pack.zip and r.zip. Equal bytes are sent twice, and the badly named
  // file is not among them.
  EXPECT_EQ(modrinth.lookups()[0].size(), 8u);
  // The projects of all matched versions are asked for in a single request.
  EXPECT_EQ(server.count("/v2/projects"), 1u);

  const auto mods = load_installed_mods(inst);
  // The three records saved at the start plus the three files identified now.
  ASSERT_EQ(mods.size(), 6u);
  const InstalledMod* alpha = recorded(mods, "renamed-alpha.jar");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->project_id, "PA");
  EXPECT_EQ(alpha->version_id, "VA");
  EXPECT_EQ(alpha->author, "");
  EXPECT_EQ(alpha->description, "Alpha summary");
  EXPECT_EQ(alpha->sha1, sha1_hex("alpha bytes"));
  EXPECT_EQ(alpha->loader, "fabric");
  // Whether a new record is enabled follows from where the file lies: directly in its content
  // folder means enabled, under .disabled means disabled, as for r.zip and dup-b.jar below.
  EXPECT_TRUE(alpha->enabled);
  EXPECT_EQ(alpha->dependencies.size(), 1u);
  const InstalledMod* rays = recorded(mods, "r.zip");
  ASSERT_NE(rays, nullptr);
  EXPECT_EQ(rays->project_type, ProjectType::shader);
  EXPECT_FALSE(rays->enabled);
  const InstalledMod* dup = recorded(mods, "dup-b.jar");
  ASSERT_NE(dup, nullptr);
  // The icon comes from the project, so a record built from the version alone has none.
  EXPECT_EQ(dup->icon_url, std::nullopt);
  EXPECT_FALSE(dup->enabled);

  // dup-a.jar was in neither list: the next scan identifies it, and its record replaces dup-b's (same
  // project).
  const auto again = scan_untracked_content(inst, provider);
  EXPECT_EQ(again.identified, (std::vector<IdentifiedFile>{{"dup-a.jar", "VD name"}}));
  EXPECT_EQ(recorded(load_installed_mods(inst), "dup-b.jar"), nullptr);
  // Files without a match are not recorded, so the same five are listed again by every scan that
  // finds them.
  EXPECT_EQ(again.unidentified.size(), 5u);
  EXPECT_EQ(modrinth.lookups().size(), 2u);
}

// The one file present is already tracked, so nothing needs to be looked up and being offline does
// not matter. Once an untracked file appears, a lookup is needed and the scan fails.
TEST_F(Identify, ScanWithoutCandidatesAsksNothingEvenOffline) {
  online = false;
  put("mods/.disabled/x.jar", "x");
  save_installed_mods(inst, {tracked("x.jar", ProjectType::mod, false)});
  const auto result = scan_untracked_content(inst, provider);
  EXPECT_TRUE(result.identified.empty());
  EXPECT_TRUE(result.unidentified.empty());
  EXPECT_EQ(server.total_requests(), 0u);

  put("mods/new.jar", "new");
  const CommandError e = command_error_of([&] { scan_untracked_content(inst, provider); });
  EXPECT_EQ(e.kind, ErrorKind::offline);
  // The failed scan leaves the saved list as it was, with the one record from before.
  EXPECT_EQ(load_installed_mods(inst).size(), 1u);
}

// Project details are an extra: when that request fails the scan still succeeds and falls back to
// the version's own name.
TEST_F(Identify, ScanWithFailingProjectsRecordsTheVersionName) {
  modrinth.add_project("PA", "Alpha", "mod");
  modrinth.add_file({"alpha bytes", "VA", "PA", "alpha.jar"});
  modrinth.fail_projects(true);
  put("mods/a.jar", "alpha bytes");
  const auto result = scan_untracked_content(inst, provider);
  ASSERT_EQ(result.identified.size(), 1u);
  EXPECT_EQ(result.identified[0].name, "VA name");
  // Fixes the serialized form, including the order of the keys and the empty list being written
  // out rather than dropped.
  EXPECT_EQ(json::dump_compact(serialize_untracked_scan_result(result)),
            R"({"identified":[{"file_name":"a.jar","name":"VA name"}],"unidentified":[]})");
}

TEST_F(Identify, BytesAreStoredUnderModrinthsNameInTheProjectsFolder) {
  modrinth.add_project("PA", "Alpha", "mod");
  modrinth.add_project("PR", "Pack", "resourcepack");
  modrinth.add_file({"alpha bytes", "VA", "PA", "alpha-1.0.jar"});
  modrinth.add_file({"alpha 2 bytes", "VA2", "PA", "alpha-2.0.jar"});
  modrinth.add_file({"pack bytes", "VR", "PR", "pack.zip"});
  // With the last argument false, the file is stored under its SHA-1 plus .jar instead of u.jar,
  // as the second case below expects.
  modrinth.add_file({"unlisted bytes", "VU", "PA", "u.jar", false});

  const InstalledMod alpha = identify_and_track_bytes(inst, provider, "alpha bytes");
  EXPECT_EQ(alpha.file_name, "alpha-1.0.jar");
  EXPECT_EQ(test::read_text(game / "mods/alpha-1.0.jar"), "alpha bytes");
  EXPECT_EQ(alpha.name, "Alpha");
  // The record handed back is equal to the one saved, its generated id included.
  EXPECT_EQ(load_installed_mods(inst), std::vector<InstalledMod>{alpha});

  // Each case gives the bytes, the path expected below the game directory and the content type.
  // The project's type picks the folder, since plain bytes come with no folder to go by.
  const std::vector<std::tuple<std::string, stdfs::path, ProjectType>> cases{
      {"pack bytes", "resourcepacks/pack.zip", ProjectType::resourcepack},
      {"unlisted bytes", "mods/" + sha1_hex("unlisted bytes") + ".jar", ProjectType::mod},
  };
  for (const auto& [bytes, path, type] : cases) {
    const InstalledMod m = identify_and_track_bytes(inst, provider, bytes);
    EXPECT_EQ(test::read_text(game / path), bytes) << path;
    EXPECT_EQ(m.project_type, type) << path;
  }
  // The resource pack is not put into the order.
  EXPECT_FALSE(stdfs::exists(game / "options.txt"));

  // A newer file of the same project replaces the record; the old file stays.
  const InstalledMod alpha2 = identify_and_track_bytes(inst, provider, "alpha 2 bytes");
  const auto mods = load_installed_mods(inst);
  // The replacing record goes to the end of the list instead of taking the old one's place.
  EXPECT_EQ(mods.back(), alpha2);
  // The unlisted file belongs to PA as well, so by now that project's record has been replaced
  // twice and still only one is left.
  EXPECT_EQ(
      std::count_if(mods.begin(), mods.end(), [](const InstalledMod& m) { return m.project_id == "PA"; }), 1);
  EXPECT_TRUE(stdfs::exists(game / "mods/alpha-1.0.jar"));

  // Without its project, a resource pack counts as a mod.
  modrinth.add_project("PR2", "Pack 2", "resourcepack");
  modrinth.add_file({"pack 2 bytes", "VR2", "PR2", "pack2.zip"});
  modrinth.fail_projects(true);
  const InstalledMod as_mod = identify_and_track_bytes(inst, provider, "pack 2 bytes");
  EXPECT_EQ(as_mod.project_type, ProjectType::mod);
  EXPECT_EQ(as_mod.name, "VR2 name");
  EXPECT_TRUE(stdfs::exists(game / "mods/pack2.zip"));
}

// Runs every refusal against an empty game directory and checks at the end that it is still empty,
// so each refusal must come before any folder, file or record is written.
TEST_F(Identify, RefusalsWriteNothing) {
  modrinth.add_project("PD", "Data", "datapack");
  modrinth.add_file({"data bytes", "VD", "PD", "data.zip"});
  modrinth.add_project("PX", "Evil", "mod");
  // The hosted file name is used to build the target path, so a name such as ".." has to be turned
  // down; joined to the content folder it would point to the folder above.
  modrinth.add_file({"evil bytes", "VX", "PX", ".."});
  modrinth.add_project("PM", "Some Pack", "modpack");
  modrinth.add_file({"pack index bytes", "VM", "PM", "Some Pack 1.0.mrpack"});
  // Its project cannot be read, so only the extension marks it as a modpack, and that is compared
  // without regard to case.
  modrinth.add_file({"pack without project", "VN", "missing-project", "Other.MRPACK"});

  CommandError e = command_error_of([&] { identify_and_track_bytes(inst, provider, "data bytes"); });
  EXPECT_EQ(e.message,
            "Datapacks install into a specific world \xE2\x80\x94 add this one from the Worlds tab instead.");
  e = command_error_of([&] { identify_and_track_bytes(inst, provider, "unknown bytes"); });
  EXPECT_EQ(e.message,
            "Couldn't identify this file \xE2\x80\x94 it may not be hosted on Modrinth (e.g. a "
            "CurseForge-only mod).");
  // The technical text carries the digest that was looked up, which lets a log entry be matched to
  // a file.
  EXPECT_EQ(e.technical, "no version_files match for sha1 " + sha1_hex("unknown bytes"));
  e = command_error_of([&] { identify_and_track_bytes(inst, provider, "evil bytes"); });
  EXPECT_EQ(e.message, "Invalid file name.");
  // A modpack makes an instance of its own: by its project's kind, or by its file name when the project
  // does not read.
  for (const char* pack : {"pack index bytes", "pack without project"}) {
    e = command_error_of([&] { identify_and_track_bytes(inst, provider, pack); });
    EXPECT_EQ(e.message,
              "Modpacks create their own instance \xE2\x80\x94 install them from the Modpacks tab.");
    EXPECT_EQ(e.kind, ErrorKind::unsupported);
  }
  e = command_error_of([&] { identify_and_track_file(inst, provider, game / "missing.jar"); });
  EXPECT_EQ(e.message, "Couldn't read that file.");
  EXPECT_NE(e.technical.find("(" + (game / "missing.jar").string() + ")"), std::string::npos) << e.technical;

  // Anything found here is reported by its path, so a failure names what was left behind.
  for (const auto& entry : stdfs::directory_iterator(game.path())) ADD_FAILURE() << entry.path();

  // The same bytes that were refused as a datapack now give the offline error, because the kind of
  // a file is known only after the lookup.
  online = false;
  EXPECT_EQ(command_error_of([&] { identify_and_track_bytes(inst, provider, "data bytes"); }).kind,
            ErrorKind::offline);
}

TEST_F(Identify, ChosenFileStaysAndACopyGetsModrinthsName) {
  modrinth.add_project("PA", "Alpha", "mod");
  modrinth.add_file({"alpha bytes", "VA", "PA", "alpha-1.0.jar"});
  put("mods/my-copy.jar", "alpha bytes");
  // The chosen file already lies in the mods folder, yet it is neither renamed nor removed. The
  // record points to the new copy, so two files with the same bytes remain.
  const InstalledMod m = identify_and_track_file(inst, provider, game / "mods/my-copy.jar");
  EXPECT_EQ(m.file_name, "alpha-1.0.jar");
  EXPECT_TRUE(stdfs::exists(game / "mods/my-copy.jar"));
  EXPECT_EQ(test::read_text(game / "mods/alpha-1.0.jar"), "alpha bytes");
}

}  // namespace
}  // namespace tolvar::mods
