/*
 * Drives the account commands through a test app and checks what they answer, what they store and
 * what they keep back. The calls within a test share one session store, so each expectation
 * depends on the sign-ins, switches and removals before it. The account list and the active
 * account are separate state: signing in changes both, switching or logging out changes which
 * account is active, and removing the active account clears it. Two helpers unwrap the answer
 * envelope, so the tests compare plain values or errors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/accounts/session_store.hpp"
#include "services/accounts/sign_in.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// No id is passed to login_offline, so the app has to derive this one from the name "Steve". The 3
// that opens its third group marks a name-based UUID, which is why it can be a constant here.
const char* kSteveId = "5627dd98-e6be-3c21-b8a8-e92344183641";

// Builds the whole session object a page gets. The tests compare it for equality, so an extra
// field in an answer, such as a token or an expiry, fails them too.
Json page_session(const std::string& type, const std::string& id, const std::string& name) {
  return Json{{"session_type", type}, {"profile", {{"id", id}, {"name", name}}}};
}

// The check on "ok" does not stop the test; it records a failure with the full answer printed, and
// the caller's own comparison still runs.
Json value(const Json& answer) {
  EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  return answer["value"];
}

Json error(const Json& answer) {
  EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
  return answer["error"];
}

TEST(AuthCommands, OfflineAccountLifecycle) {
  test::TestApp app;
  const auto auth_json = app.state->data_dir / "auth.json";
  EXPECT_EQ(value(app.call("get_session")), nullptr);
  EXPECT_EQ(value(app.call("list_accounts")), Json::array());

  // The username is sent with spaces on both sides but the expected name has none, so trimming has
  // to happen before the name is stored and its id derived.
  const Json steve = page_session("offline", kSteveId, "Steve");
  EXPECT_EQ(value(app.call("login_offline", {{"username", "  Steve "}})), steve);
  EXPECT_EQ(value(app.call("get_session")), steve);
  EXPECT_EQ(value(app.call("list_accounts")), Json::array({steve}));
  struct stat st {};
  // Stops the test if the file is missing, because st would hold no real mode. The mask 0777 drops
  // the file-type bits and leaves the permissions: read and write for the owner, nothing for
  // others.
  ASSERT_EQ(stat(auth_json.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Rejected names change nothing, the stored file included.
  const std::string before = test::read_text(auth_json);
  // The first name is 17 letters, one over the limit; the second has three spaces, which trim to
  // nothing, and so meets the same error as the empty one.
  for (const char* name : {"abcdefghijklmnopq", "   ", ""}) {
    const Json e = error(app.call("login_offline", {{"username", name}}));
    EXPECT_EQ(e["message"], "Enter a username between 1 and 16 characters.");
    EXPECT_EQ(e["technical"], "invalid offline username");
  }
  // Names that would look like "Steve" (or like each other) while their bytes differ.
  for (const char* name : {"Ste\u200Bve", "Ste\u200Dve", "\u202EevetS", "Ste\u2066ve\u2069", "Ste\u00ADve",
                           "St\u00A0eve", "Ste\tve", "Ste\x7Fve", "Ste\u0085ve", "\uFEFFSteve", "Steve\uFE0F",
                           "Ste\U000E0041ve", "Ste\u3164ve", "Ste\u2060ve"}) {
    // These names are all within 16 bytes (the longest takes 11), so the length rule lets them
    // through and the refusal has to come from the character check.
    const Json e = error(app.call("login_offline", {{"username", name}}));
    EXPECT_EQ(e["technical"], "hidden character in offline username") << name;
    EXPECT_EQ(
        e["message"],
        "A username can't contain control characters, invisible characters or spaces other than a plain "
        "space.");
  }
  EXPECT_EQ(test::read_text(auth_json), before);
  EXPECT_EQ(value(app.call("get_session")), steve);

  const Json alex = value(app.call("login_offline", {{"username", "Alex"}}));
  EXPECT_EQ(value(app.call("get_session")), alex);
  EXPECT_EQ(value(app.call("list_accounts")), Json::array({steve, alex}));

  // A failed switch must leave the active account as it was, so Alex is still signed in
  // afterwards.
  const Json missing = error(app.call("switch_account", {{"profileId", "nobody"}}));
  EXPECT_EQ(missing["message"], "This account could not be found.");
  EXPECT_EQ(value(app.call("get_session")), alex);

  EXPECT_EQ(value(app.call("switch_account", {{"profileId", kSteveId}})), steve);
  EXPECT_EQ(value(app.call("get_session")), steve);

  // Logging out clears the active account but keeps both stored accounts, so a later switch needs
  // no new sign-in.
  EXPECT_EQ(value(app.call("logout")), nullptr);
  EXPECT_EQ(value(app.call("get_session")), nullptr);
  EXPECT_EQ(value(app.call("list_accounts")), Json::array({steve, alex}));

  EXPECT_EQ(value(app.call("remove_account", {{"profileId", kSteveId}})), Json::array({alex}));
  EXPECT_EQ(value(app.call("list_accounts")), Json::array({alex}));

  // A restart reads the same accounts back.
  EXPECT_EQ(accounts::load_accounts(auth_json).accounts.size(), 1u);
  EXPECT_EQ(accounts::load_accounts(auth_json).active_profile_id, std::nullopt);
}

TEST(AuthCommands, OfflineNamesCountBytesNotCharacters) {
  test::TestApp app;
  // Each of the eight letters takes two bytes in UTF-8, which fills the limit exactly. Adding "x"
  // makes 17 bytes but only nine characters, so a limit that counted characters would wrongly
  // accept it.
  const std::string eight = "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";  // 16 bytes
  EXPECT_EQ(value(app.call("login_offline", {{"username", eight}}))["profile"]["name"], eight);
  EXPECT_EQ(error(app.call("login_offline", {{"username", eight + "x"}}))["message"],
            "Enter a username between 1 and 16 characters.");
  EXPECT_EQ(value(app.call("login_offline", {{"username", "Mr Steve"}}))["profile"]["name"], "Mr Steve");
}

TEST(AuthCommands, AnswersNeverCarryTokens) {
  test::TestApp app;
  accounts::AuthSession ms;
  ms.session_type = accounts::SessionType::microsoft;
  ms.profile = {"069a79f444e94726a5befca90e38aaf5", "Notch"};
  ms.access_token = "secret-game-token";
  ms.refresh_token = "secret-refresh-token";
  ms.expires_at = 1900000000;
  store_and_activate(*app.state->session_store, ms);

  const Json notch = page_session("microsoft", ms.profile.id, "Notch");
  std::string answers;
  // Order matters: the switch makes Notch active, the offline sign-in then makes Steve active, and
  // the removal takes away that active account. This leaves Notch stored and nobody signed in.
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, Json>>{{"get_session", Json::object()},
                                                 {"list_accounts", Json::object()},
                                                 {"switch_account", {{"profileId", ms.profile.id}}},
                                                 {"login_offline", {{"username", "Steve"}}},
                                                 {"remove_account", {{"profileId", kSteveId}}}}) {
    answers += app.call(name, args).dump();
  }
  EXPECT_EQ(answers.find("secret"), std::string::npos) << answers;
  EXPECT_EQ(answers.find("expires"), std::string::npos) << answers;
  EXPECT_EQ(value(app.call("get_session")), nullptr) << "the active account was removed";
  EXPECT_EQ(value(app.call("list_accounts")), Json::array({notch}));
}

TEST(AuthCommands, ArgumentsAreChecked) {
  test::TestApp app;
  // Argument errors come back as a plain string, unlike the message and technical pair that a
  // command's own failures carry.
  EXPECT_TRUE(app.call("login_offline")["error"].is_string());
  EXPECT_TRUE(app.call("switch_account", {{"profileId", 5}})["error"].is_string());
  EXPECT_TRUE(app.call("remove_account")["error"].is_string());
}

TEST(AuthCommands, MicrosoftSignInWithoutClientId) {
  if (!accounts::built_in_microsoft_client_id().empty()) GTEST_SKIP() << "this build carries a client id";
  test::TestApp app;
  const Json e = error(app.call("login_microsoft"));
  EXPECT_EQ(e["message"], "Microsoft sign-in isn't set up in this build of the launcher.");
  EXPECT_EQ(e["technical"], "microsoft client id not configured");
  // The refusal has to come before any progress is announced, or a page would show a sign-in that
  // never started.
  EXPECT_TRUE(app.events->named("auth://progress").empty());
}

}  // namespace
}  // namespace tolvar
