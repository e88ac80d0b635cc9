/*
 * Exercises the resource pack order kept in options.txt, and the toggling and uninstalling of
 * recorded content, against real files in a temporary game folder. Tests set up options.txt,
 * records and content files, call one operation, then compare what is on disk: where each file
 * lies, what tolvar_mods.json holds and what the order says. These three must agree after a
 * success and stay or return to their former state after a failed toggle. Failed saves are forced
 * with a process-wide file size limit, which has to be lifted again before the results are
 * checked.
 */
#include "services/mods/content_toggle.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "services/mods/content_intent.hpp"
#include "services/mods/installed_content.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar::mods {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;
using Names = std::vector<std::string>;

// The game member must stay declared before inst, whose initialiser reads its path.
struct GameFolder : ::testing::Test {
  test::TempDir game;
  instance::MinecraftInstance inst = [this] {
    instance::MinecraftInstance i;
    i.id = "inst";
    i.game_dir = game.path().string();
    return i;
  }();
  stdfs::path options() const { return game / "options.txt"; }
  std::string options_text() const { return test::read_text(options()); }
};

using ResourcePackOrder = GameFolder;

TEST_F(ResourcePackOrder, ReadingLines) {
  // A missing line and an empty one differ: without a line the order is the default, vanilla,
  // while an empty list is taken as written. Commas inside quotes do not split an entry. In the
  // last entry of the escapes case the two backslashes stand for one, so the quote after them
  // closes the string. One byte that is not UTF-8 makes the whole file count as unreadable, which
  // gives the default again.
  const std::vector<std::tuple<std::string, std::string, Names>> cases{
      {"no line", "lang:en_us\n", {"vanilla"}},
      {"empty list", "resourcePacks:[]\n", {}},
      {"key alone", "resourcePacks:\n", {}},
      {"indented key is an ordinary line", " resourcePacks:[\"file/x\"]\n", {"vanilla"}},
      {"first of two lines", "resourcePacks:[\"a\"]\nresourcePacks:[\"b\"]\n", {"a"}},
      {"CRLF and blanks",
       "x:1\r\nresourcePacks: [ \"vanilla\" , \"file/A.zip\" ]\r\n",
       {"vanilla", "file/A.zip"}},
      {"unquoted entries", "resourcePacks:[vanilla, fabric]", {"vanilla", "fabric"}},
      {"escapes",
       R"(resourcePacks:["file/a,b","file/q\"x","file/back\\slash","file/end\\"])",
       {"file/a,b", "file/q\"x", "file/back\\slash", "file/end\\"}},
      {"not UTF-8", "resourcePacks:[\"file/\xff\"]\n", {"vanilla"}},
  };
  EXPECT_EQ(read_resourcepack_order(inst), Names{"vanilla"});  // no file
  for (const auto& [what, text, expected] : cases) {
    test::write_text(options(), text);
    EXPECT_EQ(read_resourcepack_order(inst), expected) << what;
  }
}

TEST_F(ResourcePackOrder, WriteKeepsOtherLinesAndRoundTripsOddNames) {
  // Mixed input on purpose: CRLF line ends, two lines with the same key and no line end after the
  // last.
  test::write_text(options(),
                   "version:3465\r\nresourcePacks:[\"vanilla\"]\r\nlang:en_us\r\nresourcePacks:[\"old\"]");
  const Names entries{"vanilla",      "fabric",           "file/a,b.zip",
                      "file/q\"uote", "file/back\\slash", "file/trail\\"};
  write_resourcepack_order(inst, entries);
  const std::string line =
      R"(resourcePacks:["vanilla","fabric","file/a,b.zip","file/q\"uote","file/back\\slash","file/trail\\"])";
  // Both lines with the key get the new list, so no stale one is left behind. Other lines keep
  // their place, and all line ends become LF.
  EXPECT_EQ(options_text(), "version:3465\n" + line + "\nlang:en_us\n" + line + "\n");
  EXPECT_EQ(read_resourcepack_order(inst), entries);

  // The order is a single line of the file, so a line break in a name would end it early and turn
  // the rest, such as b:1, into an option of its own.
  for (const char* bad : {"file/a\nb:1", "file/a\rb"}) {
    const CommandError e = test::command_error_of([&] { write_resourcepack_order(inst, {"vanilla", bad}); });
    EXPECT_EQ(e.kind, ErrorKind::invalid_input);
    EXPECT_EQ(e.message, "Invalid file name.");
    EXPECT_EQ(e.technical, "line break in a pack name");
  }
  EXPECT_EQ(options_text(), "version:3465\n" + line + "\nlang:en_us\n" + line + "\n");
}

TEST_F(ResourcePackOrder, AddAndRemove) {
  // There is no options file yet, so the new line starts from the default order and vanilla comes
  // first.
  add_resourcepack_to_order(inst, "A.zip");
  EXPECT_EQ(options_text(), "resourcePacks:[\"vanilla\",\"file/A.zip\"]\n");
  // A pack added later goes ahead of the packs already listed but stays behind vanilla.
  add_resourcepack_to_order(inst, "B.zip");
  EXPECT_EQ(read_resourcepack_order(inst), (Names{"vanilla", "file/B.zip", "file/A.zip"}));

  // Already present: the file is not touched, byte for byte.
  test::write_text(options(), "a:1\r\nresourcePacks:[\"file/A.zip\"]");
  add_resourcepack_to_order(inst, "A.zip");
  EXPECT_EQ(options_text(), "a:1\r\nresourcePacks:[\"file/A.zip\"]");

  test::write_text(options(), "resourcePacks:[]\n");
  // An empty list is a real order, not a missing one, so vanilla is not put back.
  add_resourcepack_to_order(inst, "A.zip");
  EXPECT_EQ(read_resourcepack_order(inst), Names{"file/A.zip"});

  // Removing a pack that is not there still rewrites the file.
  test::write_text(options(), "a:1\r\nb:2");
  remove_resourcepack_from_order(inst, "X.zip");
  // The missing key line is added with the default order, and the CRLF becomes LF.
  EXPECT_EQ(options_text(), "a:1\nb:2\nresourcePacks:[\"vanilla\"]\n");
}

TEST_F(ResourcePackOrder, UnreadableOptionsFileIsNeverRewritten) {
  // The byte e9 followed by a line feed is not valid UTF-8. Reading such a file falls back to the
  // default order, but a change written from that fallback would lose the other lines, so each of
  // the three changing calls must fail instead.
  const std::string latin1 = "lang:fr_fr\nlastServer:caf\xe9\nresourcePacks:[\"vanilla\"]\n";
  test::write_text(options(), latin1);
  EXPECT_EQ(test::command_error_of([&] { add_resourcepack_to_order(inst, "A.zip"); }).kind, ErrorKind::file);
  EXPECT_EQ(test::command_error_of([&] { set_resourcepack_file_order(inst, {"A.zip"}); }).kind,
            ErrorKind::file);
  EXPECT_EQ(test::command_error_of([&] { remove_resourcepack_from_order(inst, "A.zip"); }).kind,
            ErrorKind::file);
  EXPECT_EQ(options_text(), latin1);

  stdfs::remove(options());
  // A directory in place of the file gives the same split: reading returns the default, changing
  // fails.
  stdfs::create_directory(options());
  EXPECT_EQ(read_resourcepack_order(inst), Names{"vanilla"});
  EXPECT_EQ(test::command_error_of([&] { add_resourcepack_to_order(inst, "A.zip"); }).kind, ErrorKind::file);
  EXPECT_TRUE(stdfs::is_directory(options()));
}

InstalledMod toggle_record(std::string file_name, ProjectType type, bool enabled,
                           std::optional<std::string> world = {}) {
  InstalledMod m;
  m.id = new_record_id();
  m.project_id = "p-" + file_name;
  m.file_name = std::move(file_name);
  m.project_type = type;
  m.enabled = enabled;
  m.world = std::move(world);
  return m;
}

TEST_F(ResourcePackOrder, PageOrderPutsUnlistedTrackedPacksFirstAndSetKeepsOtherEntries) {
  EXPECT_EQ(resourcepack_order_for_page(inst), Names{});
  // Only enabled resource packs with a record belong on the page: off is disabled, M is a mod and
  // X has no record. P and R are enabled but not listed, so they come before Q, the later record
  // first, just as adding them one by one would place them.
  save_installed_mods(
      inst, {toggle_record("P", ProjectType::resourcepack, true),
             toggle_record("off", ProjectType::resourcepack, false),
             toggle_record("Q", ProjectType::resourcepack, true), toggle_record("M", ProjectType::mod, true),
             toggle_record("R", ProjectType::resourcepack, true)});
  test::write_text(options(), R"(resourcePacks:["vanilla","file/Q","file/X","file/off","file/M"])");
  EXPECT_EQ(resourcepack_order_for_page(inst), (Names{"R", "P", "Q"}));

  test::write_text(options(), R"(resourcePacks:["vanilla","file/A.zip","extra","file/C.zip"])");
  // Entries without the file/ prefix keep their order and come first, then the given packs follow
  // in the given order. C.zip is not in the new list, so its entry goes; B.zip is new and is
  // added.
  set_resourcepack_file_order(inst, {"B.zip", "A.zip"});
  EXPECT_EQ(read_resourcepack_order(inst), (Names{"vanilla", "extra", "file/B.zip", "file/A.zip"}));
  set_resourcepack_file_order(inst, {});
  EXPECT_EQ(read_resourcepack_order(inst), (Names{"vanilla", "extra"}));
}

struct Toggle : GameFolder {
  InstalledMod add(InstalledMod m, bool with_file = true) {
    // Passing false leaves a record whose file is missing.
    if (with_file) {
      // The file goes where the flag says it should be. Put in the other folder alone, it would
      // make the next load change the flag to match.
      const auto folder = m.enabled ? content_folder(game.path(), m.project_type, m.world)
                                    : disabled_content_folder(game.path(), m.project_type, m.world);
      test::write_text(folder / m.file_name, "bytes of " + m.file_name);
    }
    auto list = load_installed_mods(inst);
    list.push_back(m);
    save_installed_mods(inst, list);
    return m;
  }
  bool enabled_of(const std::string& id) {
    // Goes through the normal load, so the answer is the settled flag, which follows the file when
    // it lies in just one of the two folders.
    for (const auto& m : load_installed_mods(inst)) {
      if (m.id == id) return m.enabled;
    }
    ADD_FAILURE() << "no toggle_record " << id;
    return false;
  }
};

TEST_F(Toggle, MovesFilesOfEveryKindAndOnlyPacksTouchTheOrder) {
  // Each row gives the record, its path when on and its path when off. Modpacks share mods/ with
  // mods, and a datapack lies inside the world it belongs to.
  const std::vector<std::tuple<InstalledMod, stdfs::path, stdfs::path>> cases{
      {toggle_record("m.jar", ProjectType::mod, true), "mods/m.jar", "mods/.disabled/m.jar"},
      {toggle_record("s.zip", ProjectType::shader, true), "shaderpacks/s.zip", "shaderpacks/.disabled/s.zip"},
      {toggle_record("mp.jar", ProjectType::modpack, true), "mods/mp.jar", "mods/.disabled/mp.jar"},
      {toggle_record("d.zip", ProjectType::datapack, true, "World 1"), "saves/World 1/datapacks/d.zip",
       "saves/World 1/datapacks/.disabled/d.zip"},
      {toggle_record("r.zip", ProjectType::resourcepack, true), "resourcepacks/r.zip",
       "resourcepacks/.disabled/r.zip"},
  };
  for (const auto& [m, on, off] : cases) {
    add(m);
    set_content_enabled(inst, m.id, false);
    EXPECT_FALSE(stdfs::exists(game / on)) << m.file_name;
    EXPECT_EQ(test::read_text(game / off), "bytes of " + m.file_name);
    EXPECT_FALSE(enabled_of(m.id));
    // This check works because the resource pack is the last row: once it has been toggled,
    // options.txt exists.
    if (m.project_type != ProjectType::resourcepack) {
      EXPECT_FALSE(stdfs::exists(options())) << m.file_name;
    }
    set_content_enabled(inst, m.id, true);
    EXPECT_TRUE(stdfs::exists(game / on)) << m.file_name;
    EXPECT_TRUE(enabled_of(m.id));
  }
  EXPECT_EQ(read_resourcepack_order(inst), (Names{"vanilla", "file/r.zip"}));
  set_content_enabled(inst, std::get<0>(cases.back()).id, false);
  EXPECT_EQ(read_resourcepack_order(inst), Names{"vanilla"});
  // Everything was saved with its original fields.
  EXPECT_EQ(load_installed_mods(inst).size(), cases.size());
}

TEST_F(Toggle, SameStateWritesNothingAndCreatesNoFolder) {
  const auto m = add(toggle_record("m.jar", ProjectType::mod, true));
  const auto before = stdfs::last_write_time(game / "tolvar_mods.json");
  set_content_enabled(inst, m.id, true);
  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled"));
  EXPECT_EQ(stdfs::last_write_time(game / "tolvar_mods.json"), before);
}

TEST_F(Toggle, Refusals) {
  const auto gone = add(toggle_record("gone.jar", ProjectType::mod, true), false);
  const auto escape = add(toggle_record("../../escape.jar", ProjectType::mod, true));
  // An empty name joined to the folder gives the folder itself, so without a refusal the toggle
  // would move all of mods/.
  const auto empty = add(toggle_record("", ProjectType::mod, true), false);
  test::write_text(game / "escape.jar", "outside");

  CommandError e = test::command_error_of([&] { set_content_enabled(inst, "no-such-id", false); });
  EXPECT_EQ(e.message, "This mod could not be found.");
  EXPECT_EQ(e.technical, "404: This mod");
  // An id must match in full; one cut short finds nothing.
  EXPECT_EQ(test::command_error_of([&] { set_content_enabled(inst, gone.id.substr(0, 35), false); }).kind,
            ErrorKind::not_found);

  for (const auto& m : {escape, empty}) {
    e = test::command_error_of([&] { set_content_enabled(inst, m.id, false); });
    EXPECT_EQ(e.message, "Invalid file name.");
    EXPECT_EQ(e.technical, "path traversal blocked");
  }
  EXPECT_TRUE(stdfs::exists(game / "escape.jar"));
  EXPECT_TRUE(stdfs::is_directory(game / "mods"));

  e = test::command_error_of([&] { set_content_enabled(inst, gone.id, false); });
  EXPECT_EQ(e.message, "A file operation failed.");
  // The .disabled folder is made before the move is tried, so it remains even though the missing
  // file makes the move fail.
  EXPECT_TRUE(stdfs::is_directory(game / "mods/.disabled"));
  EXPECT_TRUE(enabled_of(gone.id));
}

TEST_F(Toggle, FileAtTheTargetIsNotReplaced) {
  const auto m = add(toggle_record("m.jar", ProjectType::mod, true));
  // With a copy in both folders the stored flag stands, so the item still counts as on. A plain
  // rename would silently replace the older copy, so the toggle has to fail first.
  test::write_text(game / "mods/.disabled/m.jar", "older copy");
  EXPECT_EQ(test::command_error_of([&] { set_content_enabled(inst, m.id, false); }).kind, ErrorKind::file);
  EXPECT_EQ(test::read_text(game / "mods/m.jar"), "bytes of m.jar");
  EXPECT_EQ(test::read_text(game / "mods/.disabled/m.jar"), "older copy");
  EXPECT_TRUE(enabled_of(m.id));
}

TEST_F(Toggle, FailedSaveMovesTheFileBack) {
  const auto m = add(toggle_record("m.jar", ProjectType::mod, true));
  // A file-size limit below the records file makes its write fail (also for root); the move is a rename.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Ignored so that the oversized write returns an error instead of ending the process.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The error is caught here, so the limit and the handler are restored before the checks below
  // load the records.
  const CommandError e = test::command_error_of([&] { set_content_enabled(inst, m.id, false); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(e.kind, ErrorKind::file);
  EXPECT_TRUE(stdfs::exists(game / "mods/m.jar"));
  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/m.jar"));
  EXPECT_TRUE(enabled_of(m.id));
}

// What each outcome says: "" for success, else the error's message.
std::vector<std::string> messages(const std::vector<ToggleOutcome>& outcomes) {
  // One entry for each outcome, in the same order, so a failure can be matched to its change by
  // position.
  std::vector<std::string> out;
  for (const auto& o : outcomes) out.push_back(o.error ? o.error->message : "");
  return out;
}

TEST_F(Toggle, ManyAtOnceActInOrderAndPacksJoinTheOrderAsOneByOne) {
  const auto a = add(toggle_record("A.zip", ProjectType::resourcepack, false));
  const auto b = add(toggle_record("B.zip", ProjectType::resourcepack, false));
  const auto m = add(toggle_record("m.jar", ProjectType::mod, true));
  const auto d = add(toggle_record("d.zip", ProjectType::datapack, true, "W"));
  // The same item twice ends in its last state; the second change sees the first one's move.
  const std::vector<ContentToggle> changes{{a.id, true}, {b.id, true},  {m.id, false},
                                           {m.id, true}, {d.id, false}, {"nobody", true}};
  // The unknown id fails by itself and does not hold back the five changes before it. A.zip is
  // turned on first and B.zip second, so B.zip ends up ahead of it in the order.
  EXPECT_EQ(messages(set_contents_enabled(inst, changes)),
            (Names{"", "", "", "", "", "This mod could not be found."}));
  EXPECT_EQ(read_resourcepack_order(inst), (Names{"vanilla", "file/B.zip", "file/A.zip"}));
  EXPECT_TRUE(stdfs::exists(game / "resourcepacks/A.zip"));
  EXPECT_TRUE(stdfs::exists(game / "mods/m.jar"));
  EXPECT_TRUE(stdfs::exists(game / "saves/W/datapacks/.disabled/d.zip"));
  EXPECT_TRUE(enabled_of(a.id) && enabled_of(b.id) && enabled_of(m.id));
  EXPECT_FALSE(enabled_of(d.id));

  // Nothing to move: neither file is written.
  const auto records_time = stdfs::last_write_time(game / "tolvar_mods.json");
  const auto options_time = stdfs::last_write_time(options());
  EXPECT_EQ(messages(set_contents_enabled(inst, std::vector<ContentToggle>{{a.id, true}, {"x", false}})),
            (Names{"", "This mod could not be found."}));
  EXPECT_EQ(stdfs::last_write_time(game / "tolvar_mods.json"), records_time);
  EXPECT_EQ(stdfs::last_write_time(options()), options_time);
}

TEST_F(Toggle, FailedSaveOfManyMovesEveryFileBack) {
  const auto one = add(toggle_record("one.jar", ProjectType::mod, true));
  const auto two = add(toggle_record("two.jar", ProjectType::mod, false));
  const auto gone = add(toggle_record("gone.jar", ProjectType::mod, true), false);
  const auto pack = add(toggle_record("p.zip", ProjectType::resourcepack, true));
  // add() writes the record and the file but not the order, so the pack has to be listed here for
  // its removal to be seen and undone.
  write_resourcepack_order(inst, {"vanilla", "file/p.zip"});
  const auto before = test::read_text(game / "tolvar_mods.json");
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 64 bytes tells the two files apart. The order line with p.zip takes 39 bytes with its line
  // end, so options.txt can still be written, while the file with four records cannot.
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto outcomes = set_contents_enabled(
      inst, std::vector<ContentToggle>{
                {one.id, false}, {gone.id, false}, {two.id, true}, {one.id, true}, {pack.id, false}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(outcomes.size(), 5u);
  // The changes share one save, so its failure is reported for each of them, even those whose
  // files had already moved. gone.jar has no file to move and fails in any case.
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, ErrorKind::file);
    EXPECT_FALSE(outcome.changed);
  }
  // one.jar was moved away and back within the batch, and undoing both moves must leave it in
  // mods/ with its bytes intact.
  EXPECT_EQ(test::read_text(game / "mods/one.jar"), "bytes of one.jar");
  EXPECT_EQ(test::read_text(game / "mods/.disabled/two.jar"), "bytes of two.jar");
  EXPECT_FALSE(stdfs::exists(game / "mods/two.jar"));
  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/one.jar"));
  // The order was written before the failed save, and is put back with the files.
  EXPECT_TRUE(stdfs::exists(game / "resourcepacks/p.zip"));
  EXPECT_EQ(read_resourcepack_order(inst), (Names{"vanilla", "file/p.zip"}));
  EXPECT_EQ(test::read_text(game / "tolvar_mods.json"), before);
}

TEST_F(Toggle, DamagedRecordsFileAnswersNotFoundAndStays) {
  // The id asked for is in the text, but the record lacks its other fields. The file counts as
  // damaged, no record is found, and its bytes are kept rather than replaced by an empty list.
  test::write_text(game / "tolvar_mods.json", "[{\"id\":\"x\"}]");
  EXPECT_EQ(test::command_error_of([&] { set_content_enabled(inst, "x", false); }).kind,
            ErrorKind::not_found);
  EXPECT_EQ(test::read_text(game / "tolvar_mods.json"), "[{\"id\":\"x\"}]");
}

}  // namespace
}  // namespace tolvar::mods

namespace tolvar::mods {
namespace {

using Uninstall = Toggle;

TEST_F(Uninstall, DeletesTheFileWhereItsFlagPutsItAndDropsTheRecord) {
  const auto off = add(toggle_record("m.jar", ProjectType::mod, false));
  // The same name now lies in both folders. The record is off, so the copy in .disabled is the one
  // to delete and this one must stay.
  test::write_text(game / "mods/m.jar", "other copy");
  const auto pack = add(toggle_record("p.zip", ProjectType::resourcepack, false));
  // The pack is off yet still listed, so its uninstall has to clear the order entry as well.
  test::write_text(options(), "resourcePacks:[\"vanilla\",\"file/p.zip\"]\n");
  const auto data = add(toggle_record("d.zip", ProjectType::datapack, true, "W"));
  // Unlike a toggle, an uninstall succeeds when the file is already missing; the record is simply
  // dropped.
  const auto gone = add(toggle_record("gone.jar", ProjectType::mod, true), false);
  // From mods/ this name leads to escape.jar in the game folder. The record can be removed, but
  // the file it points to must not be touched.
  const auto escape = add(toggle_record("../escape.jar", ProjectType::mod, true), false);
  test::write_text(game / "escape.jar", "outside");
  const auto keep = add(toggle_record("keep.jar", ProjectType::mod, true));
  // The copy keeps the id of keep.jar and differs only in its file name, which gives two records
  // with one id.
  auto twin = keep;
  twin.file_name = "twin.jar";
  add(twin);

  EXPECT_EQ(test::command_error_of([&] { uninstall_content(inst, off.id.substr(1)); }).kind,
            ErrorKind::not_found);
  for (const auto& m : {off, pack, data, gone, escape}) uninstall_content(inst, m.id);

  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/m.jar"));
  EXPECT_EQ(test::read_text(game / "mods/m.jar"), "other copy");
  EXPECT_FALSE(stdfs::exists(game / "resourcepacks/.disabled/p.zip"));
  EXPECT_EQ(read_resourcepack_order(inst), Names{"vanilla"});
  EXPECT_FALSE(stdfs::exists(game / "saves/W/datapacks/d.zip"));
  EXPECT_EQ(test::read_text(game / "escape.jar"), "outside");

  // Two records with one id: only the first goes.
  uninstall_content(inst, keep.id);
  // The five uninstalls above and this one leave one record of seven. The twin's survival shows
  // that removal stops at the first match and does not drop every record with that id.
  const auto left = load_installed_mods(inst);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].file_name, "twin.jar");
  EXPECT_FALSE(stdfs::exists(game / "mods/keep.jar"));
}

// A missing records file acts as an empty list, and the failed lookup must not write one.
TEST_F(Uninstall, NoRecordsFileAnswersNotFoundAndCreatesNothing) {
  EXPECT_EQ(test::command_error_of([&] { uninstall_content(inst, "x"); }).message,
            "This mod could not be found.");
  EXPECT_FALSE(stdfs::exists(game / "tolvar_mods.json"));
}

}  // namespace
}  // namespace tolvar::mods
