/*
 * Exercises the accounts file from both ends: the loader that parses auth.json, and the store that
 * keeps accounts in memory and writes changes back. Tests change a store through the free
 * functions, then look at the file again with load_accounts or a second store, so that both memory
 * and disk are checked. An unusable file loads as an empty list and stays untouched until the
 * first save, which moves it aside.
 */
#include "services/accounts/session_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "services/accounts/offline_profile.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::accounts {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// The tokens derive from the id and the expiry is fixed, so two calls with the same arguments
// compare equal and tests can name the expected tokens, such as access-abc for id abc.
AuthSession microsoft_session(const std::string& id, const std::string& name) {
  AuthSession s;
  s.session_type = SessionType::microsoft;
  s.profile = {id, name};
  s.access_token = "access-" + id;
  s.refresh_token = "refresh-" + id;
  s.expires_at = 1900000000;
  return s;
}

// Lists the copies set aside from unusable files. The rfind from position 0 matches only at the
// start of the name, so auth.json itself is not counted.
std::vector<std::filesystem::path> backups(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("auth.json.invalid-", 0) == 0) out.push_back(entry.path());
  }
  return out;
}

TEST(LoadAccounts, ReadsWholeFileOrNothing) {
  const std::string valid_account =
      R"({"session_type":"offline","profile":{"id":"p1","name":"Steve"},"access_token":null})";
  struct Case {
    const char* name;
    std::string text;
    std::size_t accounts;
    std::optional<std::string> active;
  };
  // Empty but valid files and refused files look the same here: no accounts and no active id. The
  // one-account case cuts the closing brace off valid_account to append an unknown key, which must
  // not make the record invalid. A repeated accounts key refuses the whole file, although each
  // list alone would parse.
  const Case cases[] = {
      {"empty object", "{}", 0, std::nullopt},
      {"empty list", R"({"accounts": []})", 0, std::nullopt},
      {"one account, unknown keys skipped",
       R"({"x": [1, {"y": null}], "accounts": [)" + valid_account.substr(0, valid_account.size() - 1) +
           R"(,"later_field":7}], "active_profile_id": "p1"})",
       1, "p1"},
      {"surrounding white space", " \t\r\n{\"active_profile_id\": null}\n ", 0, std::nullopt},
      {"accounts twice", R"({"accounts": [], "accounts": [)" + valid_account + "]}", 0, std::nullopt},
      {"one bad record discards all", R"({"accounts": [)" + valid_account + R"(, {"session_type":"x"}]})", 0,
       std::nullopt},
      {"profile without name", R"({"accounts": [{"session_type":"offline","profile":{"id":"p"}}]})", 0,
       std::nullopt},
      {"expiry as text",
       R"({"accounts": [{"session_type":"microsoft","profile":{"id":"p","name":"n"},"expires_at":"1"}]})", 0,
       std::nullopt},
      {"active id as number", R"({"active_profile_id": 5})", 0, std::nullopt},
      {"accounts null", R"({"accounts": null})", 0, std::nullopt},
      {"top-level array", "[]", 0, std::nullopt},
      {"top-level null", "null", 0, std::nullopt},
      {"trailing text", R"({"accounts": []} x)", 0, std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"active_profile_id\": \"p1\"}", 0, std::nullopt},
      {"blank file", "  \n", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "auth.json", c.text);
    const AccountsFile file = load_accounts(dir / "auth.json");
    EXPECT_EQ(file.accounts.size(), c.accounts) << c.name;
    EXPECT_EQ(file.active_profile_id, c.active) << c.name;
    EXPECT_EQ(read_text(dir / "auth.json"), c.text) << c.name << ": reading never writes";
  }
  TempDir dir;
  // A missing file is no error and reads as the default value.
  EXPECT_EQ(load_accounts(dir / "missing.json"), accounts::AccountsFile{});
}

TEST(SessionStore, RoundTripsEveryFieldWithOwnerOnlyMode) {
  TempDir dir;
  const auto path = dir / "auth.json";
  {
    // The block ends this store before the file is read, so the later checks see what reached the
    // disk.
    accounts::SessionStore store(path);
    accounts::store_and_activate(store, accounts::make_offline_session("Steve"));
    store_and_activate(store, microsoft_session("abc", "Alex"));
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_text(path);
  EXPECT_NE(text.find("\n  \"accounts\": [\n"), std::string::npos) << "two-space pretty form";

  accounts::SessionStore reread(path);
  const AccountsFile file = reread.snapshot();
  ASSERT_EQ(file.accounts.size(), 2u);
  // A newly built offline session for the same name must equal the stored one, so nothing in it
  // may vary from call to call.
  EXPECT_EQ(file.accounts[0], accounts::make_offline_session("Steve"));
  EXPECT_EQ(file.accounts[1], microsoft_session("abc", "Alex"));
  EXPECT_EQ(file.active_profile_id, "abc");
}

TEST(SessionStore, ReplacesSameProfileInPlace) {
  TempDir dir;
  accounts::SessionStore store(dir / "auth.json");
  accounts::store_and_activate(store, microsoft_session("a", "A"));
  store_and_activate(store, microsoft_session("b", "B"));
  // Same id with a new name and token, because accounts are matched by id. The entry keeps
  // position 0 although b was stored after it, and storing it again makes it active.
  accounts::AuthSession renamed = microsoft_session("a", "A2");
  renamed.access_token = "newer";
  store_and_activate(store, renamed);
  const auto sessions = accounts::list_sessions(store);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], renamed);
  EXPECT_EQ(sessions[1].profile.id, "b");
  EXPECT_EQ(accounts::get_active_session(store), renamed);
}

TEST(SessionStore, ActiveIdWithoutAccountMeansNoActiveSession) {
  TempDir dir;
  write_text(dir / "auth.json", R"({"accounts": [], "active_profile_id": "ghost"})");
  accounts::SessionStore store(dir / "auth.json");
  EXPECT_EQ(accounts::get_active_session(store), std::nullopt);
}

TEST(SessionStore, InvalidFileIsMovedAsideBeforeFirstSave) {
  TempDir dir;
  // This is valid JSON, but the profile has no name, so the whole file is refused.
  const std::string broken = R"({"accounts": [{"session_type": "microsoft", "profile": {"id": "p"}}]})";
  write_text(dir / "auth.json", broken);
  accounts::SessionStore store(dir / "auth.json");
  EXPECT_TRUE(accounts::list_sessions(store).empty());
  EXPECT_TRUE(backups(dir.path()).empty()) << "nothing happens before a save";

  accounts::store_and_activate(store, accounts::make_offline_session("Steve"));
  const auto kept = backups(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  // The copy holds the refused text unchanged, so no account data is lost by the save that
  // follows.
  EXPECT_EQ(read_text(kept[0]), broken);
  EXPECT_EQ(load_accounts(dir / "auth.json").accounts.size(), 1u);

  // Later saves replace the now valid file and keep no more copies.
  accounts::clear_active_account(store);
  EXPECT_EQ(backups(dir.path()).size(), 1u);
}

TEST(SessionStore, UnusableFileIsLoggedWithoutItsContents) {
  TempDir dir;
  write_text(dir / "auth.json",
             R"({"accounts": [{"session_type": "microsoft", "profile": {"id": "p", "name": "n"},)"
             R"( "access_token": "secret-access-1", "expires_at": "secret-expiry-2"}]})");
  // The log must be open before the store is built, because the constructor loads the file and
  // writes the warning.
  log::set_file(dir / "launcher.log");
  accounts::SessionStore store(dir / "auth.json");
  log::close_file();
  const std::string logged = read_text(dir / "launcher.log");
  EXPECT_NE(logged.find("WARN [accounts] the accounts file is unusable"), std::string::npos) << logged;
  // The text expiry is what makes the file unusable. Both planted values share the secret- prefix,
  // so one search finds either of them.
  EXPECT_EQ(logged.find("secret-"), std::string::npos) << logged;
}

TEST(SessionStore, UnreadableEntryIsKeptAside) {
  TempDir dir;
  // A non-empty folder sits where the file belongs. A file cannot be renamed over it, so the save
  // has to move the folder aside whole, with inner still in it.
  std::filesystem::create_directories(dir / "auth.json" / "inner");
  accounts::SessionStore store(dir / "auth.json");
  accounts::store_and_activate(store, accounts::make_offline_session("Steve"));
  const auto kept = backups(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(kept[0] / "inner"));
  EXPECT_EQ(load_accounts(dir / "auth.json").accounts.size(), 1u);
}

TEST(SessionStore, FailedWriteChangesNothing) {
  TempDir dir;
  write_text(dir / "not-a-folder", "x");
  // The parent is a regular file, so nothing can be created below it. Building the store still
  // succeeds; the save throws, and the new account must not stay in memory.
  accounts::SessionStore store(dir / "not-a-folder" / "auth.json");
  EXPECT_THROW(accounts::store_and_activate(store, accounts::make_offline_session("Steve")),
               std::filesystem::filesystem_error);
  EXPECT_TRUE(accounts::list_sessions(store).empty());
  EXPECT_EQ(accounts::get_active_session(store), std::nullopt);
}

TEST(SessionStore, SwitchLogoutAndRemove) {
  TempDir dir;
  accounts::SessionStore store(dir / "auth.json");
  accounts::store_and_activate(store, microsoft_session("a", "A"));
  store_and_activate(store, microsoft_session("b", "B"));
  EXPECT_EQ(accounts::switch_account(store, "a").profile.name, "A");
  EXPECT_EQ(load_accounts(dir / "auth.json").active_profile_id, "a");

  try {
    accounts::switch_account(store, "zzz");
    FAIL() << "unknown id accepted";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "This account could not be found.");
  }
  // The refused switch leaves the earlier choice active.
  EXPECT_EQ(accounts::get_active_session(store)->profile.id, "a");

  accounts::clear_active_account(store);
  // Logging out drops only the active id; both accounts stay stored.
  EXPECT_EQ(accounts::get_active_session(store), std::nullopt);
  EXPECT_EQ(accounts::list_sessions(store).size(), 2u);

  // Makes b active first, so that the removal hits the active account. The remaining account is
  // not activated in its place.
  accounts::switch_account(store, "b");
  auto rest = accounts::remove_account(store, "b");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].profile.id, "a");
  EXPECT_EQ(load_accounts(dir / "auth.json").active_profile_id, std::nullopt)
      << "removing the active clears it";
  // An unknown id is no error here, unlike in switch_account: the list comes back as it was.
  EXPECT_EQ(remove_account(store, "unknown").size(), 1u);
}

TEST(SessionStore, RemembersEveryTokenItHeldInThisRun) {
  TempDir dir;
  {
    // This store only puts an account on disk, so the next one meets those tokens by loading them.
    accounts::SessionStore earlier(dir / "auth.json");
    accounts::store_and_activate(earlier, microsoft_session("loaded", "L"));
  }
  accounts::SessionStore store(dir / "auth.json");
  accounts::store_and_activate(store, microsoft_session("a", "A"));
  // Only the access token changes, so access-a is replaced in the store but must still be
  // remembered.
  accounts::AuthSession refreshed = microsoft_session("a", "A");
  refreshed.access_token = "access-a-2";
  store_and_activate(store, refreshed);
  remove_account(store, "a");
  remove_account(store, "loaded");
  EXPECT_TRUE(list_sessions(store).empty());
  const auto seen = store.tokens_seen();
  // The set drops order and repeats, so the test does not fix how often a token such as refresh-a
  // is listed.
  EXPECT_EQ(
      std::set<std::string>(seen.begin(), seen.end()),
      (std::set<std::string>{"access-a", "access-a-2", "access-loaded", "refresh-a", "refresh-loaded"}));
}

}  // namespace
}  // namespace tolvar::accounts
