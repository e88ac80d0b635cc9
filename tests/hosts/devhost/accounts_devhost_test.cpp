// The account commands through the real tolvar-devhost with a temporary HOME: offline profiles, switching,
// logging out and removing, the private auth.json, and answers that never carry a token.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// The version digit 3 marks a name-based UUID. The test expects login_offline to answer exactly
// this id for "Steve", so it must follow from the name alone and come out the same on every run.
const char* kAccountsSteveId = "5627dd98-e6be-3c21-b8a8-e92344183641";
const char* kAccountsNotchId = "069a79f444e94726a5befca90e38aaf5";

// Expected values are compared as whole objects, so a session answer with one member more, such as
// a token, fails as surely as a wrong name.
Json session(const char* type, const std::string& id, const std::string& name) {
  return Json{{"session_type", type}, {"profile", {{"id", id}, {"name", name}}}};
}

// One host process runs through the whole story, and each step relies on the accounts and the
// active session left by the one before.
TEST(AccountsThroughDevhost, OfflineProfilesSwitchLogoutAndRemove) {
  test::TempDir home;
  // A Microsoft account signed in earlier, with tokens that must never reach an answer.
  const auto auth_file = home / ".local/share/com.tolvarlauncher.app/auth.json";
  test::write_text(auth_file,
                   json::dump_pretty(Json{{"accounts",
                                           {{{"session_type", "microsoft"},
                                             {"profile", {{"id", kAccountsNotchId}, {"name", "Notch"}}},
                                             {"access_token", "secret-game-token"},
                                             {"refresh_token", "secret-refresh-token"},
                                             {"expires_at", 4102444800LL}}}},
                                          {"active_profile_id", kAccountsNotchId}}));
  // Starts only after auth.json is in place, so the host meets the seeded account as an existing
  // one.
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  // Both lambdas add their answer to this string, refusals included. A command sent through host
  // directly would escape the token search at the end.
  std::string answers;
  auto value = [&](const std::string& cmd, const Json& args = Json::object()) {
    const Json v = host.value(cmd, args);
    answers += v.dump();
    return v;
  };
  auto error = [&](const std::string& cmd, const Json& args) {
    const Json e = host.error(cmd, args);
    answers += e.dump();
    return e;
  };

  const Json notch = session("microsoft", kAccountsNotchId, "Notch");
  const Json steve = session("offline", kAccountsSteveId, "Steve");
  EXPECT_EQ(value("get_session"), notch);

  EXPECT_EQ(value("login_offline", {{"username", "Steve"}}), steve);
  EXPECT_EQ(value("get_session"), steve);
  EXPECT_EQ(value("list_accounts"), Json::array({notch, steve}));
  struct stat st {};
  ASSERT_EQ(::stat(auth_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Taken after the login, so a byte-for-byte comparison shows whether a refused name rewrote
  // anything.
  const std::string stored = test::read_text(auth_file);
  // Seventeen letters are one too many, and the second name is only whitespace. The third has nine
  // characters but takes 18 bytes in UTF-8.
  for (const char* name : {"abcdefghijklmnopq", "  \t ", "ééééééééé"}) {
    const Json e = error("login_offline", {{"username", name}});
    EXPECT_EQ(e["message"], "Enter a username between 1 and 16 characters.") << name;
  }
  EXPECT_EQ(test::read_text(auth_file), stored) << "refused names change nothing";
  EXPECT_EQ(value("get_session"), steve);

  EXPECT_EQ(error("switch_account", {{"profileId", "nobody"}})["message"],
            "This account could not be found.");
  EXPECT_EQ(value("get_session"), steve);
  EXPECT_EQ(value("switch_account", {{"profileId", kAccountsNotchId}}), notch);
  EXPECT_EQ(value("get_session"), notch);

  // Logging out clears the active session only; both accounts stay listed in the same order.
  EXPECT_EQ(value("logout"), nullptr);
  EXPECT_EQ(value("get_session"), nullptr);
  EXPECT_EQ(value("list_accounts"), Json::array({notch, steve}));

  EXPECT_EQ(value("remove_account", {{"profileId", kAccountsNotchId}}), Json::array({steve}));
  EXPECT_EQ(value("list_accounts"), Json::array({steve}));

  EXPECT_EQ(answers.find("secret"), std::string::npos) << answers;
  EXPECT_EQ(test::read_text(auth_file).find("secret"), std::string::npos)
      << "a removed account leaves no token";
  ASSERT_EQ(::stat(auth_file.c_str(), &st), 0);
  // Checked again because the switch, logout and removal changed the stored accounts since the
  // first look.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tolvar
