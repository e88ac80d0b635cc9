/*
 * Exercises mod profiles, named lists of record ids kept in one JSON file in the game directory.
 * The fixture puts content files on disk together with matching records; the tests then create,
 * change, delete and apply profiles through the instance and read the results back from disk.
 * Applying a profile goes through the installed records and, for resource packs, also changes the
 * pack order. Errors are checked along with the state they leave behind.
 */
#include "services/mods/mod_profiles.hpp"

#include <gtest/gtest.h>

#include "services/mods/content_toggle.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar::mods {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;

struct Profiles : ::testing::Test {
  test::TempDir game;
  // Built from game.path(), so game must stay declared above it.
  instance::MinecraftInstance inst = [this] {
    instance::MinecraftInstance i;
    i.game_dir = game.path().string();
    return i;
  }();
  stdfs::path file() const { return game / "tolvar_mod_profiles.json"; }

  // Places a file in the enabled or disabled folder and appends a matching record, so disk and
  // list agree as the toggle code needs. Profiles refer to the id of the returned record, not to
  // the file name.
  InstalledMod add(const std::string& file_name, ProjectType type, bool enabled) {
    InstalledMod m;
    m.id = new_record_id();
    m.project_id = "p-" + file_name;
    m.file_name = file_name;
    m.project_type = type;
    m.enabled = enabled;
    test::write_text((enabled ? content_folder(game.path(), type, std::nullopt)
                              : disabled_content_folder(game.path(), type, std::nullopt)) /
                         file_name,
                     file_name);
    auto list = load_installed_mods(inst);
    list.push_back(m);
    save_installed_mods(inst, list);
    return m;
  }
  // Reads the states from the saved list on each call, so it shows what was stored and not what an
  // earlier call returned.
  std::map<std::string, bool> states() {
    std::map<std::string, bool> out;
    for (const auto& m : load_installed_mods(inst)) out[m.file_name] = m.enabled;
    return out;
  }
};

TEST_F(Profiles, CreateUpdateDeleteKeepOrderAndLayout) {
  EXPECT_TRUE(load_mod_profiles(inst).empty());
  // Loading must not create the file; only a change does.
  EXPECT_FALSE(stdfs::exists(file()));
  // Repeated ids and ids of nothing installed are accepted without an error.
  const ModProfile a = create_mod_profile(inst, "", {"x", "x", "not-installed"});
  const ModProfile b = create_mod_profile(inst, "", {});
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(load_mod_profiles(inst), (std::vector<ModProfile>{a, b}));

  ModProfile renamed = a;
  renamed.name = "Renamed";
  renamed.mod_ids = {"y"};
  EXPECT_EQ(update_mod_profile(inst, renamed), renamed);
  EXPECT_EQ(load_mod_profiles(inst), (std::vector<ModProfile>{renamed, b}));
  // Fixes the layout on disk: two-space indentation, with id written before name.
  EXPECT_TRUE(
      test::read_text(file()).starts_with("[\n  {\n    \"id\": \"" + a.id + "\",\n    \"name\": \"Re"));

  delete_mod_profile(inst, a.id);
  const std::string after_delete = test::read_text(file());
  const CommandError e = test::command_error_of([&] { update_mod_profile(inst, renamed); });
  EXPECT_EQ(e.message, "This mod profile could not be found.");
  EXPECT_EQ(e.technical, "404: This mod profile");
  // The failed update leaves the file as it was, byte for byte; the next line shows that deleting
  // an unknown id is not even an error.
  EXPECT_EQ(test::read_text(file()), after_delete);
  delete_mod_profile(inst, "nobody");
  EXPECT_EQ(load_mod_profiles(inst), std::vector<ModProfile>{b});

  // Reading a sent profile: all three keys required, unknown ones skipped.
  EXPECT_EQ(mod_profile_from_json(Json{{"id", "i"}, {"name", "n"}, {"mod_ids", {"m"}}, {"extra", 1}}),
            (ModProfile{"i", "n", {"m"}}));
  EXPECT_THROW(mod_profile_from_json(Json{{"id", "i"}, {"name", "n"}}), JsonError);
}

TEST_F(Profiles, DamagedFileReadsEmptyAndIsKeptByTheFirstChange) {
  // Valid JSON, but the entry lacks mod_ids, and that alone makes the whole file count as damaged.
  test::write_text(file(), R"([{"id":"a","name":"n"}])");
  EXPECT_TRUE(load_mod_profiles(inst).empty());
  // Applying only reads the profiles, so the damaged file stays in place untouched until something
  // has to be written.
  EXPECT_EQ(test::command_error_of([&] { apply_mod_profile(inst, "a", true); }).kind, ErrorKind::not_found);
  EXPECT_EQ(test::read_text(file()), R"([{"id":"a","name":"n"}])");
  create_mod_profile(inst, "new", {});
  bool kept = false;
  // The end of the kept file's name is not fixed, so the directory is searched by prefix.
  for (const auto& entry : stdfs::directory_iterator(game.path())) {
    if (entry.path().filename().string().starts_with("tolvar_mod_profiles.json.invalid-")) {
      kept = test::read_text(entry.path()) == R"([{"id":"a","name":"n"}])";
    }
  }
  EXPECT_TRUE(kept);
  // Only the new profile is there; nothing is carried over from the damaged file.
  EXPECT_EQ(load_mod_profiles(inst).size(), 1u);
}

TEST_F(Profiles, ApplySwitchesOnlyListedItemsAndSkipsFailures) {
  const auto on_mod = add("on.jar", ProjectType::mod, true);
  const auto off_mod = add("off.jar", ProjectType::mod, false);
  const auto pack = add("p.zip", ProjectType::resourcepack, false);
  const auto other = add("other.jar", ProjectType::mod, false);
  const auto gone = add("gone.jar", ProjectType::mod, false);
  // The record stays while its file is gone, so switching this item on fails.
  stdfs::remove(game / "mods/.disabled/gone.jar");
  // The failing item stands before off_mod and pack. An apply that gave up at the first failure
  // would leave those two disabled, and the check on states would catch it.
  const ModProfile profile =
      create_mod_profile(inst, "p", {"uninstalled", on_mod.id, gone.id, off_mod.id, pack.id});

  const auto answered = apply_mod_profile(inst, profile.id, true);
  EXPECT_EQ(answered, load_installed_mods(inst));
  EXPECT_EQ(
      states(),
      (std::map<std::string, bool>{
          {"on.jar", true}, {"off.jar", true}, {"p.zip", true}, {"other.jar", false}, {"gone.jar", false}}));
  // Switching on a resource pack also enters it in the pack order as "file/" plus its name;
  // switching it off below takes it out again.
  EXPECT_EQ(read_resourcepack_order(inst), (std::vector<std::string>{"vanilla", "file/p.zip"}));

  // Applying with false disables every listed item and does not bring back earlier states: on.jar
  // was enabled before the profile was first applied and ends up disabled.
  apply_mod_profile(inst, profile.id, false);
  EXPECT_EQ(states(), (std::map<std::string, bool>{{"on.jar", false},
                                                   {"off.jar", false},
                                                   {"p.zip", false},
                                                   {"other.jar", false},
                                                   {"gone.jar", false}}));
  EXPECT_EQ(read_resourcepack_order(inst), std::vector<std::string>{"vanilla"});
  (void)other;
}

}  // namespace
}  // namespace tolvar::mods
