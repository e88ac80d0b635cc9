// The update check, update-all, update_mod and check_mod_compatibility through the command table against the
// fake catalogue.
#include <gtest/gtest.h>

#include "services/mods/content_fixture.hpp"
#include "services/mods/content_toggle.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using instance::LoaderKind;
using mods::InstalledMod;
using test::ContentInstall;
using test::write_text;

// Builds a Fabric 1.20.1 record with a fresh record id; fields not set here, such as source,
// project type and the enabled flag, keep the defaults of InstalledMod. The "Name " prefix matters
// later: it tells a name still held by an old record from one taken from the catalogue, which
// reads "Title ...".
InstalledMod entry(const std::string& project, const std::string& version, const std::string& file) {
  InstalledMod m;
  m.id = mods::new_record_id();
  m.project_id = project;
  m.version_id = version;
  m.name = "Name " + project;
  m.version_number = version;
  m.loader = "fabric";
  m.minecraft_version = "1.20.1";
  m.file_name = file;
  m.installed_at = 1;
  return m;
}

using UpdateCheck = ContentInstall;

// Runs in stages that build on each other: the check reads the saved records, update-all then
// rewrites some of them, and update_mod is asked about that changed state. Moving a stage would
// change what the later ones find, for example beta is only up to date once update-all has run.
TEST_F(UpdateCheck, EntriesCoverEveryCaseAndUpdateAllInstallsOnlyNewerOnes) {
  // stale: installed 1, listed unsorted with 3 newest. fresh: installed the newest. lowered: installed a
  // version newer than every listed one, made for another game version (the instance's was lowered), so the
  // newest listed one is offered. vanished: installed version unknown to the provider.
  // broken: its newest version's file fails its digest. gone: the provider does not know the project.
  simple("stale", "st1", "stale-1.jar", "2024-01-01T00:00:00Z");
  add_version("stale", "st3", "stale-3.jar", "2024-06-01T00:00:00Z");
  add_version("stale", "st2", "stale-2.jar", "2024-03-01T00:00:00Z");
  simple("fresh", "fr1", "fresh-1.jar", "2023-01-01T00:00:00Z");
  add_version("fresh", "fr2", "fresh-2.jar", "2024-01-01T00:00:00Z");
  simple("beta", "be1", "beta-1.jar", "2024-01-01T00:00:00Z");
  // Listed for 1.21.1 only, so not in the 1.20.1 instance's list.
  catalogue.version({"be9",
                     "beta",
                     "2025-01-01T00:00:00Z",
                     {"fabric"},
                     {"1.21.1"},
                     Json::array(),
                     {{"beta-9.jar", "b9"}},
                     false});
  simple("vanished", "va2", "vanished-2.jar");
  catalogue.project("broken", "Broken");
  test::CatalogueFile bad{"broken-2.jar", "x"};
  bad.wrong_sha1 = true;
  // The wrong digest does not show in the listing, so the check still offers br2. The failure
  // appears only when update-all tries to install the file.
  catalogue.version({"br2", "broken", "2024-05-01T00:00:00Z", {"fabric"}, {"1.20.1"}, Json::array(), {bad}});

  InstalledMod stale = entry("stale", "st1", "stale-1.jar");
  // A disabled mod keeps its file in the .disabled folder, so the update has to remove the old jar
  // from there and not from mods itself.
  stale.enabled = false;
  write_text(game() / "mods" / ".disabled" / "stale-1.jar", "old");
  // Order matters: the expected answers below are matched to these records by index, and list[2]
  // and list[3] are picked out later for fresh and beta.
  const std::vector<InstalledMod> list{
      entry("local:abc", "", "hand.jar"), stale,
      entry("fresh", "fr2", "f.jar"),     entry("beta", "be9", "beta-9.jar"),
      entry("vanished", "va1", "v1.jar"), entry("broken", "br1", "broken-1.jar"),
      entry("gone", "g1", "g.jar")};
  mods::save_installed_mods(inst, list);

  const Json checked = app->call("check_mod_updates", {{"instanceId", inst.id}});
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  const Json& entries = checked["value"];
  // Stops the test on a wrong length, so the loop below cannot index past the answer.
  ASSERT_EQ(entries.size(), list.size());
  // The expected text for gone is taken from a direct version request for the same project. The
  // check must hand on that same message, whatever its wording.
  const Json gone_error =
      app->call("get_mod_versions",
                {{"source", "modrinth"}, {"projectId", "gone"}, {"projectType", "mod"}})["error"]["message"];
  struct Expected {
    Json latest;
    bool checked;
    Json error;
  };
  // A null latest has three different meanings here: a local record is not checked at all, fresh
  // was checked and has nothing newer, and gone was tried but failed. The checked flag and the
  // error tell them apart.
  const std::vector<Expected> expected{
      {nullptr, false,
       "Not linked to Modrinth/CurseForge \xE2\x80\x94 reinstall via Browse to track updates."},
      {"st3", true, nullptr},
      {nullptr, true, nullptr},
      {"be1", true, nullptr},
      {"va2", true, nullptr},
      {"br2", true, nullptr},
      {nullptr, false, gone_error},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(list[i].project_id);
    EXPECT_EQ(entries[i]["installed"], mods::serialize_installed_mod(list[i]));
    // A null latest is compared as null; otherwise only the id of the offered version is compared,
    // so "st3" stands for the whole version object.
    EXPECT_EQ(entries[i]["latest"].is_null() ? Json(nullptr) : entries[i]["latest"]["id"],
              expected[i].latest);
    EXPECT_EQ(entries[i]["checked"], expected[i].checked);
    EXPECT_EQ(entries[i]["error"], expected[i].error);
  }
  // Without this, a missing error on both sides would compare as null with null and the gone case
  // would pass for nothing.
  EXPECT_FALSE(gone_error.is_null());
  // The local id must be settled without asking the provider for its versions.
  EXPECT_EQ(count("/v2/project/local:abc/version"), 0u);

  const Json all = app->call("apply_all_mod_updates", {{"instanceId", inst.id}});
  ASSERT_EQ(all["ok"], true) << all.dump();
  // Names come from the records as they were before the update, hence "Name stale" although the
  // new record is called "Title stale". The local, fresh and gone records appear in neither list:
  // having no version to install does not count as a failure.
  EXPECT_EQ(all["value"],
            (Json{{"updated", {"Name stale", "Name beta", "Name vanished"}}, {"failed", {"Name broken"}}}));
  const auto after = records();
  const auto updated =
      std::find_if(after.begin(), after.end(), [](const auto& m) { return m.project_id == "stale"; });
  ASSERT_NE(updated, after.end());
  // The record id survives the update while version, name and file change, so an id obtained
  // earlier still finds the mod. The update also leaves stale enabled, although it was disabled
  // before.
  EXPECT_EQ(updated->id, stale.id);
  EXPECT_EQ(updated->version_id, "st3");
  EXPECT_TRUE(updated->enabled);
  EXPECT_FALSE(stdfs::exists(game() / "mods" / ".disabled" / "stale-1.jar"));
  EXPECT_TRUE(stdfs::exists(game() / "mods" / "stale-3.jar"));
  EXPECT_EQ(updated->name, "Title stale");

  // update_mod: the newest listed one is installed already (fresh, and beta after update-all); an unknown id.
  const std::string fresh_id = list[2].id;
  const std::string beta_id = list[3].id;
  // Both ids come from the list built before update-all. The beta id still resolves to a record
  // because updating keeps it, and that record now holds be1, the newest one listed.
  for (const auto& id : {fresh_id, beta_id}) {
    EXPECT_EQ(app->call("update_mod", {{"instanceId", inst.id}, {"modId", id}})["error"]["message"],
              "Already installed.");
  }
  EXPECT_EQ(app->call("update_mod", {{"instanceId", inst.id}, {"modId", "nope"}})["error"]["message"],
            "This mod could not be found.");
  // fr3 is dated after the installed fr2, so the same call that was refused above now has
  // something to install.
  add_version("fresh", "fr3", "fresh-3.jar", "2024-09-01T00:00:00Z");
  const Json update = app->call("update_mod", {{"instanceId", inst.id}, {"modId", fresh_id}});
  ASSERT_EQ(update["ok"], true) << update.dump();
  EXPECT_EQ(update["value"]["installed"]["id"], fresh_id);
  EXPECT_EQ(update["value"]["installed"]["version_id"], "fr3");
}

// Having nothing recorded is a success with empty lists, while an instance that does not exist is
// an error for both commands.
TEST_F(UpdateCheck, NoRecordAnswersEmptyListsAndUnknownInstancesFail) {
  EXPECT_EQ(app->call("check_mod_updates", {{"instanceId", inst.id}}),
            (Json{{"ok", true}, {"value", Json::array()}}));
  EXPECT_EQ(app->call("apply_all_mod_updates", {{"instanceId", inst.id}})["value"],
            (Json{{"updated", Json::array()}, {"failed", Json::array()}}));
  for (const char* command : {"check_mod_updates", "apply_all_mod_updates"}) {
    EXPECT_EQ(app->call(command, {{"instanceId", "nope"}})["error"]["message"],
              "This instance could not be found.");
  }
}

TEST_F(UpdateCheck, CompatibilityCommandTypesTheVersionByItsProject) {
  // The pack's version names only fabric and the instance is vanilla. It is compatible only
  // because the project says resourcepack; judged as a mod it would fail like orphan1 below.
  catalogue.project("pack", "Pack", "resourcepack");
  catalogue.version({"pk1", "pack", "2024", {"fabric"}, {"1.20.1"}, Json::array(), {{"p.zip", "p"}}});
  // No project called orphan is added to the catalogue, so looking up the type from the project
  // finds nothing.
  catalogue.version({"orphan1", "orphan", "2024", {"forge"}, {"1.20.1"}, Json::array(), {{"o.zip", "o"}}});
  const auto vanilla = make_instance(instance::LoaderKind::vanilla, "1.20.1");
  const auto ask = [&](const std::string& version) {
    return app->call("check_mod_compatibility",
                     {{"instanceId", vanilla.id}, {"source", "modrinth"}, {"versionId", version}});
  };
  EXPECT_EQ(ask("pk1")["value"], (Json{{"compatible", true},
                                       {"reason", nullptr},
                                       {"missing_dependencies", Json::array()},
                                       {"incompatible_with", Json::array()}}));
  // Without its project the version keeps the provider's type (mod), so the loader rule applies.
  EXPECT_EQ(ask("orphan1")["value"]["reason"], "This version doesn't support 1.20.1 on vanilla.");
  // An unknown version id fails the command itself instead of answering with compatible set to
  // false.
  EXPECT_EQ(ask("missing")["ok"], false);
}

}  // namespace
}  // namespace tolvar
