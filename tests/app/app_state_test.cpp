#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.hpp"
#include "base/paths.hpp"
#include "base/stored_files.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::TestApp;
using test::write_text;

// An absolute XDG_DATA_HOME wins over HOME, a relative one is passed over, and with neither set
// the call must throw. The braces end one pair of overrides before the next pair begins.
TEST(DataFolder, ResolvesFromXdgDataHomeThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/x/data/com.tolvarlauncher.app"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/home/u/.local/share/com.tolvarlauncher.app"));
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  try {
    resolve_data_dir();
    FAIL();
  } catch (const std::runtime_error& e) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("app data dir must be resolvable", 0), 0u);
  }
}

TEST(AppState, FirstStartMakesThePrivateFolderTreeAndWritesNoFile) {
  TestApp app;
  const auto& dir = app.state->data_dir;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field; what remains must be
  // access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (auto sub : kDataSubfolders) EXPECT_TRUE(std::filesystem::is_directory(dir / sub)) << sub;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache" / "mojang"));
  // Walks the whole tree, so a file written at any depth during start-up fails the test, including
  // a settings file holding only defaults.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    EXPECT_TRUE(e.is_directory()) << e.path() << " was written at start-up";
  }
  EXPECT_EQ(settings::read_settings(app.state->settings_store), settings::settings_file_defaults());
  EXPECT_FALSE(app.state->connectivity->is_online());
}

TEST(AppState, AFileInPlaceOfAFolderStopsStartUp) {
  TempDir home;
  const auto dir = home / "data";
  // A plain file takes the name start-up needs for a folder.
  write_text(dir / "cache", "not a folder");
  AppOptions options;
  options.data_dir = dir;
  EXPECT_THROW(build_app_state(std::move(options)), std::filesystem::filesystem_error);
  // Folders are made one after another and a failure undoes nothing: "instances" was made before
  // the failing "cache", while "downloads" was never reached.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "instances"));
  EXPECT_FALSE(std::filesystem::exists(dir / "downloads"));
}

TEST(AppState, LoadsExistingSettings) {
  TempDir home;
  write_text(home / "data" / "settings.json", R"({"offline_mode": "alwaysoffline"})");
  AppOptions options;
  options.data_dir = home / "data";
  auto state = build_app_state(std::move(options));
  // One stored word must reach two places, the settings store and the connectivity object built
  // from it.
  EXPECT_EQ(settings::read_settings(state->settings_store).offline_mode,
            settings::OfflineMode::alwaysoffline);
  EXPECT_TRUE(state->connectivity->is_always_offline());
}

// A stand-in record reader: an object with a string `id`.
std::string read_record(const Json& v) {
  return json::as_string(json::require(v, "id"));
}

TEST(StoredFiles, InstancesFileIsTakenAllOrNothing) {
  struct Case {
    const char* text;  // nullptr: no file
    std::vector<std::string> ids;
    bool keep_aside;
  };
  // One bad record empties the whole list: in the sixth row "a" is readable, yet nothing is loaded
  // because the second record has no `id`. Unknown members and outer white space are accepted,
  // trailing text is not. A missing file leaves nothing to keep, whereas an empty one counts as
  // unusable and is kept.
  const Case cases[] = {
      {nullptr, {}, false},
      {"[]", {}, false},
      {" [{\"id\": \"a\"}, {\"id\": \"b\", \"x\": 1}]\n", {"a", "b"}, false},
      {"{}", {}, true},
      {"[{\"id\": \"a\"}] x", {}, true},
      {"[{\"id\": \"a\"}, {\"name\": \"b\"}]", {}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.text) write_text(dir / "instances.json", c.text);
    auto loaded = load_instances<std::string>(dir / "instances.json", read_record);
    EXPECT_EQ(loaded.value, c.ids) << (c.text ? c.text : "(none)");
    EXPECT_EQ(loaded.keep_aside_before_save, c.keep_aside) << (c.text ? c.text : "(none)");
  }
}

TEST(StoredFiles, AccountsFileMembersAreOptionalAndStrict) {
  struct Case {
    const char* text;
    std::vector<std::string> accounts;
    std::optional<std::string> active;
    bool keep_aside;
  };
  auto read_list = [](const Json& v) {
    std::vector<std::string> out;
    json::expect_array(v);
    for (const auto& a : v) out.push_back(read_record(a));
    return out;
  };
  // Missing members and a null active id are normal and need no copy. A repeated `accounts` key is
  // refused even though its second list is readable, and a wrong type anywhere leaves both the
  // accounts and the active id empty.
  const Case cases[] = {
      {"{}", {}, std::nullopt, false},
      {R"({"accounts": []})", {}, std::nullopt, false},
      {R"({"accounts": [{"id": "p"}], "active_profile_id": "p", "other": [1]})", {"p"}, "p", false},
      {R"({"active_profile_id": null})", {}, std::nullopt, false},
      {R"({"accounts": [], "accounts": [{"id": "p"}]})", {}, std::nullopt, true},
      {R"({"active_profile_id": 5})", {}, std::nullopt, true},
      {R"("text")", {}, std::nullopt, true},
      {R"({"accounts": [{"id": 1}]})", {}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "auth.json", c.text);
    auto loaded = load_accounts<std::vector<std::string>>(dir / "auth.json", read_list);
    EXPECT_EQ(loaded.value.accounts, c.accounts) << c.text;
    EXPECT_EQ(loaded.value.active_profile_id, c.active) << c.text;
    EXPECT_EQ(loaded.keep_aside_before_save, c.keep_aside) << c.text;
  }
}

TEST(StoredFiles, GuardKeepsTheUnusableFileOnceBeforeTheFirstSave) {
  TempDir dir;
  write_text(dir / "auth.json", "{broken");
  FirstSaveGuard guard(dir / "auth.json", true);
  // The first call makes the copy; the file itself must still be in place afterwards, so a save
  // that then fails loses nothing.
  guard.before_save();
  ASSERT_TRUE(guard.kept_as().has_value());
  EXPECT_EQ(read_text(*guard.kept_as()), "{broken");
  EXPECT_EQ(read_text(dir / "auth.json"), "{broken") << "the original stays until the store replaces it";
  write_text(dir / "auth.json", "{}");
  // By now the file holds good content, and a second copy here would show that the guard acts on
  // each save instead of once.
  guard.before_save();
  std::size_t kept = 0;
  // Adds 1 for each folder entry other than auth.json itself, so the total is the number of
  // copies.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) kept += e.path() != dir / "auth.json";
  EXPECT_EQ(kept, 1u);
  // A second unusable copy kept within the same second gets a name of its own.
  write_text(dir / "x.json", "1");
  auto first = keep_file_aside(dir / "x.json");
  auto second = keep_file_aside(dir / "x.json");
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tolvar
