// Settling an instance's content when it is read: flags that follow their files, and the install or uninstall
// a failed save left in tolvar_content_intent.json, finished by the next read without touching a file that
// is not the one the change named.
#include "services/mods/content_intent.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "services/mods/content_toggle.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar::mods {
namespace {

namespace stdfs = std::filesystem;
using content::ProjectType;

// Nothing is saved here; the record exists in memory until a test stores it. The id is new on each
// call, so checks must use this very object's id.
InstalledMod record(std::string file_name, ProjectType type, bool enabled) {
  InstalledMod m;
  m.id = new_record_id();
  m.project_id = "p-" + file_name;
  // Must come after the project id is built from the name; swapped, that id would come from a
  // moved-from string.
  m.file_name = std::move(file_name);
  m.project_type = type;
  m.enabled = enabled;
  return m;
}

// Gives each test its own game folder. Keep game declared before inst: members are initialised in
// declaration order, and the initialiser of inst reads game.path().
struct Settle : ::testing::Test {
  test::TempDir game;
  instance::MinecraftInstance inst = [this] {
    instance::MinecraftInstance i;
    i.id = "inst";
    i.game_dir = game.path().string();
    return i;
  }();

  // Writes the records as they are, with a file at `places` for each (relative to the game folder).
  void store(const std::vector<std::pair<InstalledMod, std::vector<std::string>>>& items) {
    std::vector<InstalledMod> mods;
    for (const auto& [mod, places] : items) {
      for (const auto& place : places) test::write_text(game / place, "bytes of " + mod.file_name);
      mods.push_back(mod);
    }
    // Replaces the list of records but removes no file, so a second store() in one test keeps what
    // earlier steps left in the folders.
    save_installed_mods(inst, mods);
  }
  bool stored_flag(const std::string& id) {
    // Parses the file directly, because load_installed_mods would settle the flags first and hide
    // what was on disk.
    for (const Json& m : json::parse_strict(test::read_text(game / "tolvar_mods.json"))) {
      if (m["id"] == id) return m["enabled"];
    }
    ADD_FAILURE() << "no record " << id;
    return false;
  }
  // Runs `body` with writes of more than `bytes` bytes failing (also for root).
  static void with_file_size_limit(rlim_t bytes, const std::function<void()>& body) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error
    // that the code under test can report.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Callers catch the expected error inside the body, so control returns here and the limit and
    // handler are restored before the next read.
    body();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  // A record whose long description makes the records file far larger than any intent.
  static InstalledMod bulky() {
    InstalledMod m = record("bulky.jar", ProjectType::mod, true);
    // The 8000 characters alone exceed the limits of 4000 and 6000 bytes used below, so saving the
    // records fails while the shorter intent still fits.
    m.description = std::string(8000, 'x');
    return m;
  }
};

TEST_F(Settle, EachFlagFollowsWhereItsFileLies) {
  struct Case {
    std::string what;
    InstalledMod mod;
    std::vector<std::string> places;
    bool listed_on;
  };
  // A flag changes only when exactly one of the two folders holds the file. a.jar is stored off
  // but lies in mods/ alone, so it becomes on; c.jar lies in both and d.jar in neither, so their
  // stored flags stand. The name ../e.jar leads out of its folder, so the e.jar in .disabled does
  // not count for it.
  const std::vector<Case> cases{
      {"off, file in mods/", record("a.jar", ProjectType::mod, false), {"mods/a.jar"}, true},
      {"on, file in .disabled", record("b.jar", ProjectType::mod, true), {"mods/.disabled/b.jar"}, false},
      {"off, file in both places",
       record("c.jar", ProjectType::mod, false),
       {"mods/c.jar", "mods/.disabled/c.jar"},
       false},
      {"on, file nowhere", record("d.jar", ProjectType::mod, true), {}, true},
      {"refused name", record("../e.jar", ProjectType::mod, true), {"mods/.disabled/e.jar"}, true},
      {"pack off, file in resourcepacks/",
       record("p.zip", ProjectType::resourcepack, false),
       {"resourcepacks/p.zip"},
       true},
      {"pack on, file in .disabled",
       record("q.zip", ProjectType::resourcepack, true),
       {"resourcepacks/.disabled/q.zip"},
       false},
  };
  std::vector<std::pair<InstalledMod, std::vector<std::string>>> items;
  for (const auto& c : cases) items.push_back({c.mod, c.places});
  store(items);
  // q.zip is listed although its file is disabled, and p.zip is missing although its file is
  // active, so settling must remove one entry and add the other.
  test::write_text(game / "options.txt", "resourcePacks:[\"vanilla\",\"file/q.zip\"]\n");

  const auto listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(listed[i].enabled, cases[i].listed_on) << cases[i].what;
    EXPECT_EQ(stored_flag(cases[i].mod.id), cases[i].listed_on) << cases[i].what;
  }
  // The packs' order follows as a toggle's would; every file stays where it was.
  EXPECT_EQ(read_resourcepack_order(inst), (std::vector<std::string>{"vanilla", "file/p.zip"}));
  for (const auto& c : cases) {
    for (const auto& place : c.places) EXPECT_TRUE(stdfs::exists(game / place)) << place;
  }

  // Settled records are not written again.
  const auto written = stdfs::last_write_time(game / "tolvar_mods.json");
  EXPECT_EQ(load_installed_mods(inst), listed);
  EXPECT_EQ(stdfs::last_write_time(game / "tolvar_mods.json"), written);
}

TEST_F(Settle, AToggleOfAStuckItemLooksWhereTheFileIs) {
  const auto stuck = record("m.jar", ProjectType::mod, false);
  store({{stuck, {"mods/m.jar"}}});
  set_content_enabled(inst, stuck.id, true);  // already in place: only the record changes
  EXPECT_TRUE(stdfs::exists(game / "mods/m.jar"));
  EXPECT_TRUE(stored_flag(stuck.id));

  store({{stuck, {}}});  // the same stuck record again; the jar is still in mods/
  // The stored flag is already off, so comparing flags alone would find nothing to do. The jar
  // lying in mods/ makes this a real change.
  set_content_enabled(inst, stuck.id, false);
  EXPECT_FALSE(stdfs::exists(game / "mods/m.jar"));
  EXPECT_TRUE(stdfs::exists(game / "mods/.disabled/m.jar"));
  EXPECT_FALSE(stored_flag(stuck.id));
}

// Records edited by hand whose names are links: one leading out of its folder is never taken for the file,
// by the read, by one toggle or by many; one that stays inside is.
TEST_F(Settle, ALinkLeadingOutOfItsFolderIsNeverTheFile) {
  test::TempDir elsewhere;
  test::write_text(elsewhere / "a.jar", "outside");
  const auto out = record("a.jar", ProjectType::mod, false);   // mods/a.jar leads out of the game folder
  const auto up = record("b.jar", ProjectType::mod, true);     // mods/.disabled/b.jar leads up into mods/
  const auto in = record("c.jar", ProjectType::mod, false);    // mods/c.jar leads to a file beside it
  const auto plain = record("d.jar", ProjectType::mod, true);  // a plain file, turned off with the others
  store({{out, {}}, {up, {"mods/b-real.jar"}}, {in, {"mods/c-real.jar"}}, {plain, {"mods/d.jar"}}});
  stdfs::create_directories(game / "mods/.disabled");
  stdfs::create_symlink(elsewhere / "a.jar", game / "mods/a.jar");
  // A relative target is resolved from the folder holding the link: here it means mods/b-real.jar,
  // which exists but lies outside .disabled.
  stdfs::create_symlink("../b-real.jar", game / "mods/.disabled/b.jar");
  stdfs::create_symlink("c-real.jar", game / "mods/c.jar");

  const auto listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), 4U);
  EXPECT_FALSE(listed[0].enabled);
  EXPECT_TRUE(listed[1].enabled);
  EXPECT_TRUE(listed[2].enabled);  // its link lies in mods/
  EXPECT_TRUE(listed[3].enabled);

  // A single toggle throws, while the batch below reports the refusal in that item's outcome and
  // still carries out the change to d.jar.
  EXPECT_EQ(test::command_error_of([&] { set_content_enabled(inst, out.id, true); }).message,
            "Invalid file name.");
  const std::vector<ContentToggle> changes{{out.id, true}, {up.id, false}, {plain.id, false}};
  const auto outcomes = set_contents_enabled(inst, changes);
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0].error->technical, "path traversal blocked");
  EXPECT_EQ(outcomes[1].error->technical, "path traversal blocked");
  EXPECT_TRUE(outcomes[2].changed);
  EXPECT_FALSE(stored_flag(out.id));
  EXPECT_TRUE(stored_flag(up.id));
  EXPECT_FALSE(stored_flag(plain.id));
  EXPECT_TRUE(stdfs::is_symlink(game / "mods/a.jar"));
  EXPECT_TRUE(stdfs::is_symlink(game / "mods/.disabled/b.jar"));
  EXPECT_TRUE(stdfs::exists(game / "mods/.disabled/d.jar"));
  EXPECT_EQ(test::read_text(elsewhere / "a.jar"), "outside");
}

TEST_F(Settle, AnUninstallWhoseSaveFailedIsFinishedByTheNextRead) {
  const auto gone = record("gone.jar", ProjectType::mod, false);
  const auto pack = record("p.zip", ProjectType::resourcepack, true);
  store(
      {{bulky(), {"mods/bulky.jar"}}, {gone, {"mods/.disabled/gone.jar"}}, {pack, {"resourcepacks/p.zip"}}});
  test::write_text(game / "options.txt", "resourcePacks:[\"vanilla\",\"file/p.zip\"]\n");
  const auto uninstall_failing = [&](const InstalledMod& mod) {
    // 4000 bytes lets the intent through but stops the records file, so the uninstall fails at its
    // save and not before.
    with_file_size_limit(4000, [&] {
      EXPECT_EQ(test::command_error_of([&] { uninstall_content(inst, mod.id); }).kind, ErrorKind::file);
    });
  };

  uninstall_failing(gone);
  // The jar is deleted before the records are saved, so the record now names a missing file and
  // the intent is what the next read finishes from.
  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/gone.jar"));
  const std::string left = test::read_text(content_intent_path(game.path()));
  // While that intent cannot be settled, no other change replaces it.
  uninstall_failing(pack);
  // Settling the first intent needs a save of the records, which fails under the same limit. The
  // second uninstall therefore stops before it deletes p.zip.
  EXPECT_EQ(test::read_text(content_intent_path(game.path())), left);
  EXPECT_TRUE(stdfs::exists(game / "resourcepacks/p.zip"));

  auto listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].file_name, "p.zip");
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));

  // A file of the same name put in place since is another file: it stays.
  uninstall_failing(pack);
  EXPECT_FALSE(stdfs::exists(game / "resourcepacks/p.zip"));
  test::write_text(game / "resourcepacks/p.zip", "the user's own copy");
  listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].file_name, "bulky.jar");
  EXPECT_EQ(test::read_text(game / "resourcepacks/p.zip"), "the user's own copy");
  EXPECT_EQ(read_resourcepack_order(inst), std::vector<std::string>{"vanilla"});
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));
  EXPECT_EQ(json::parse_strict(test::read_text(game / "tolvar_mods.json")).size(), 1u);
}

TEST_F(Settle, AnInstallWhoseSaveFailedIsRecordedByTheNextRead) {
  auto old = record("old-1.jar", ProjectType::mod, false);
  // The shared project id makes the new record a replacement for this one; record() alone would
  // give the two different ids.
  old.project_id = "proj";
  store({{bulky(), {"mods/bulky.jar"}}, {old, {"mods/.disabled/old-1.jar"}}});

  InstalledMod fresh = record("new-2.jar", ProjectType::mod, true);
  fresh.project_id = "proj";
  const stdfs::path staged = game / "mods" / new_staging_name();
  test::write_text(staged, "new bytes");
  with_file_size_limit(6000, [&] {
    EXPECT_EQ(test::command_error_of([&] { place_content(inst, staged, fresh); }).kind, ErrorKind::file);
  });
  // The move into place comes before the save, so until the next read the jar lies there without a
  // record.
  EXPECT_EQ(test::read_text(game / "mods/new-2.jar"), "new bytes");
  EXPECT_FALSE(stdfs::exists(staged));
  ASSERT_TRUE(stdfs::exists(content_intent_path(game.path())));

  const auto listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].file_name, "new-2.jar");
  EXPECT_EQ(listed[1].id, old.id);  // the replaced record's id
  EXPECT_TRUE(listed[1].enabled);
  EXPECT_FALSE(stdfs::exists(game / "mods/.disabled/old-1.jar"));
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));
}

TEST_F(Settle, APackRunWhoseSaveFailedIsSettledFileByFileByTheNextRead) {
  auto old = record("old-1.jar", ProjectType::mod, true);
  old.project_id = "proj";
  old.from_modpack = true;
  store({{bulky(), {"mods/bulky.jar"}}, {old, {"mods/old-1.jar"}}});
  InstalledMod fresh = record("new-2.jar", ProjectType::mod, true);
  fresh.project_id = "proj";
  const auto staged = [&](const std::string& folder) {
    const stdfs::path path = game / folder / new_staging_name();
    test::write_text(path, "staged in " + folder);
    return path;
  };
  // A file cannot be renamed over a directory, so this one blocks the move.
  stdfs::create_directories(game / "mods/blocked.jar/inside");  // the third file's move fails
  // The order matters: files are placed one after another, so the two ahead of the blocked one are
  // already in place when the run stops. Entries with std::nullopt bring no record, so only
  // new-2.jar can replace one.
  const std::vector<PackFile> files{{staged("mods"), game / "mods/new-2.jar", fresh},
                                    {staged("config"), game / "config/c.txt", std::nullopt},
                                    {staged("mods"), game / "mods/blocked.jar", std::nullopt}};
  std::vector<std::string> asked;
  PackPlacement outcome;
  with_file_size_limit(6000, [&] {
    outcome = place_pack_files(inst, files, [&](const InstalledMod& replaced, const stdfs::path& path) {
      asked.push_back(replaced.file_name + " at " + path.lexically_relative(game.path()).string());
      return true;
    });
  });
  EXPECT_EQ(outcome.placed, 2u);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind, ErrorKind::file);
  EXPECT_EQ(asked, std::vector<std::string>{"old-1.jar at mods/old-1.jar"});
  EXPECT_EQ(test::read_text(game / "mods/new-2.jar"), "staged in mods");
  EXPECT_EQ(test::read_text(game / "config/c.txt"), "staged in config");
  EXPECT_TRUE(stdfs::exists(game / "mods/old-1.jar"));  // not before its replacement is recorded
  ASSERT_TRUE(stdfs::exists(content_intent_path(game.path())));

  const auto listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].file_name, "new-2.jar");
  // Unlike place_content above, a pack run keeps the new record's id instead of taking over that
  // of the record it replaces.
  EXPECT_EQ(listed[1].id, fresh.id);
  EXPECT_FALSE(stdfs::exists(game / "mods/old-1.jar"));
  EXPECT_FALSE(stdfs::exists(files[2].staged));  // the file never placed is undone
  EXPECT_TRUE(stdfs::is_directory(game / "mods/blocked.jar/inside"));
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));
}

TEST_F(Settle, AnIntentAnEarlierBuildWroteIsStillSettled) {
  const auto placed = record("placed.jar", ProjectType::mod, true);
  test::write_text(game / "mods/placed.jar", "placed bytes");
  struct stat st {};
  // Read after the file is written, so that the identity put into the intent is that of the file
  // lying there; a read acts on no other.
  ASSERT_EQ(::lstat((game / "mods/placed.jar").c_str(), &st), 0);
  // Built field by field, so the test fixes the format the reader must accept. The time is seconds
  // times 1'000'000'000 plus nanoseconds: 5 s and 7 ns give 5'000'000'007. The cast comes before
  // the multiplication so that a narrower time_t could not overflow.
  const Json intent = {
      {"operation", "install"},
      {"record", serialize_installed_mod(placed)},
      {"file",
       {{"device", st.st_dev},
        {"inode", st.st_ino},
        {"size", st.st_size},
        {"mtime_ns", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}}},
      {"staged", new_staging_name()},
      {"replaced", nullptr},
      {"replaced_file", nullptr}};
  test::write_text(content_intent_path(game.path()), json::dump_pretty(intent));
  // No records file was stored, so the one record returned can come only from the intent.
  const auto listed = load_installed_mods(inst);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], placed);
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));
}

TEST_F(Settle, PlacingRefusesAStrangeStagedNameAndAFolderInTheWay) {
  InstalledMod mod = record("m.jar", ProjectType::mod, true);
  // The file exists, but its name is not of the form new_staging_name() gives, and that alone is
  // enough to refuse it.
  test::write_text(game / "mods/not-staged.jar", "x");
  EXPECT_EQ(test::command_error_of([&] { place_content(inst, game / "mods/not-staged.jar", mod); }).message,
            "Invalid file name.");

  stdfs::create_directories(game / "mods/m.jar/inside");
  const stdfs::path staged = game / "mods" / new_staging_name();
  test::write_text(staged, "x");
  EXPECT_EQ(test::command_error_of([&] { place_content(inst, staged, mod); }).kind, ErrorKind::file);
  // When the move itself fails, the attempt is undone at once: no staged file, intent or record is
  // left for a later read, unlike after a failed save.
  EXPECT_FALSE(stdfs::exists(staged));
  EXPECT_TRUE(stdfs::is_directory(game / "mods/m.jar/inside"));
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));
  EXPECT_TRUE(load_installed_mods(inst).empty());
}

TEST_F(Settle, AnUnreadableIntentIsKeptAsideAndActsOnNothing) {
  const auto m = record("m.jar", ProjectType::mod, true);
  store({{m, {"mods/m.jar"}}});
  // The closing brace is missing, so this does not parse. Although the text still names an
  // uninstall, m.jar and its record must both survive.
  test::write_text(content_intent_path(game.path()), "{\"operation\": \"uninstall\"");
  EXPECT_EQ(load_installed_mods(inst).size(), 1u);
  EXPECT_TRUE(stdfs::exists(game / "mods/m.jar"));
  EXPECT_FALSE(stdfs::exists(content_intent_path(game.path())));
  int kept = 0;
  for (const auto& entry : stdfs::directory_iterator(game.path()))
    kept += entry.path().filename().string().starts_with("tolvar_content_intent.json.invalid-");
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace tolvar::mods
