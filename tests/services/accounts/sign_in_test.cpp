/*
 * Runs Microsoft sign-in and token refresh against a local fake of the services, with a test
 * window that follows the redirect or plays back a scripted outcome. login_microsoft gets a
 * redirect from the window, redeems its code, goes through the Xbox and Minecraft logins, loads
 * the profile and stores the account as active. ensure_fresh_session renews the stored account's
 * tokens when little time is left. The tests steer the fake through its fields, then check
 * messages, progress events, request counts and the saved file. A failure at any tested step must
 * leave the stored accounts as they were.
 */
#include "services/accounts/sign_in.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_microsoft.hpp"
#include "services/accounts/offline_profile.hpp"
#include "services/accounts/session_store.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::accounts {
namespace {

using test::FakeMicrosoft;
using test::kClientId;
using test::kProfileId;

// Gives each test its own fake services, application state and window. Tests change the fake or
// the state first and then start a sign-in.
struct SignInFixture : ::testing::Test {
  SignInFixture() : app(fake.endpoints()) { app.state->sign_in_window = window; }

  // Runs a sign-in that is expected to fail and hands back its error for checking. An unexpected
  // success is recorded with ADD_FAILURE, since FAIL returns without a value and cannot be used
  // here; the empty error then only satisfies the return type.
  CommandError login_error() {
    try {
      accounts::login_microsoft(app.state->accounts, kClientId);
    } catch (const CommandError& e) {
      return e;
    }
    ADD_FAILURE() << "sign-in succeeded";
    return CommandError("", "");
  }

  // Collects the stage of each progress event in the order sent, which shows how far a sign-in
  // came.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& e : app.events->named("auth://progress")) out.push_back(e.payload["stage"]);
    return out;
  }

  // No text handed to the pages may hold any token the fakes issue.
  static void expect_no_token(const std::string& text) {
    // These are stems without the running number, so mc-game-token also finds mc-game-token-1 and
    // mc-game-token-2.
    for (const char* token :
         {"ms-access-token", "ms-refresh-token", "xbl-token", "xsts-token", "mc-game-token", "auth-code-1"}) {
      EXPECT_EQ(text.find(token), std::string::npos) << token << " leaked in: " << text;
    }
  }

  // The order of these members matters: they are built from top to bottom, so the fake can supply
  // its endpoints to app, and window exists when the constructor body hands it over. Destruction
  // runs the other way, so app goes before the services it talks to.
  FakeMicrosoft fake;
  test::TestApp app;
  std::shared_ptr<test::LoopbackSignInWindow> window = std::make_shared<test::LoopbackSignInWindow>();
};

TEST_F(SignInFixture, FullExchangeStoresActiveAccount) {
  const AuthSession session = login_microsoft(app.state->accounts, kClientId);
  EXPECT_EQ(session.session_type, SessionType::microsoft);
  EXPECT_EQ(session.profile, (accounts::MinecraftProfile{kProfileId, "Notch"}));
  EXPECT_EQ(session.access_token, "mc-game-token-1");
  EXPECT_EQ(session.refresh_token, "ms-refresh-token-1");
  ASSERT_TRUE(session.expires_at);
  // The game token lasts 86400 seconds, one day. The 5 seconds allow for the time between the
  // sign-in and this check.
  EXPECT_NEAR(static_cast<double>(*session.expires_at - std::time(nullptr)), 86400.0, 5.0);

  // The window was opened on the consumers authorization page with PKCE and caught the redirect.
  EXPECT_EQ(window->opens, 1);
  EXPECT_EQ(window->opened_prefix, fake.server.base() + "/common/oauth2/nativeclient");
  EXPECT_EQ(window->opened_timeout, accounts::kSignInTimeout);
  EXPECT_EQ(fake.authorize_query.find("code_challenge_method")->second, "S256");
  EXPECT_EQ(fake.authorize_query.find("client_id")->second, kClientId);
  EXPECT_EQ(fake.authorize_query.find("response_type")->second, "code");

  // The stages are sent in this order, one for each part of the exchange. A sign-in that fails
  // early would show fewer.
  EXPECT_EQ(stages(), (std::vector<std::string>{"opening", "token", "xbox", "profile"}));
  EXPECT_EQ(app.events->named("auth://progress")[0].payload,
            (Json{{"stage", "opening"}, {"message", "Opening the Microsoft sign-in window..."}}));

  const AccountsFile file = load_accounts(app.state->data_dir / "auth.json");
  ASSERT_EQ(file.accounts.size(), 1u);
  // The saved record equals the returned session in full, tokens and expiry included.
  EXPECT_EQ(file.accounts[0], session);
  EXPECT_EQ(file.active_profile_id, kProfileId);

  // Signing in again replaces the account rather than adding a second one.
  accounts::login_microsoft(app.state->accounts, kClientId);
  EXPECT_EQ(list_sessions(*app.state->session_store).size(), 1u);
  // The number at the end shows that the second sign-in's token replaced the first.
  EXPECT_EQ(accounts::get_active_session(app.state->accounts)->access_token, "mc-game-token-2");
}

TEST_F(SignInFixture, WindowOutcomes) {
  // Pairs what the window reports with the error it must become. The strings in the outcome are
  // the redirect address and, for a failed window, the reason, which is passed on as the technical
  // text.
  struct Case {
    SignInOutcome outcome;
    const char* message;
    const char* technical;
  };
  // Neither the access_denied nor the auth-code-1 address carries a state. The first still reports
  // the authorization error, so that is looked at before the state. The last address begins with
  // the right text but goes on with an x, so a plain prefix comparison would wrongly take it for
  // the redirect address.
  const Case cases[] = {
      {{SignInOutcome::Kind::closed, "", ""}, "Sign-in was cancelled.", "user closed the sign-in window"},
      {{SignInOutcome::Kind::timed_out, "", ""},
       "Sign-in timed out. Please try again.",
       "interactive login timed out"},
      {{SignInOutcome::Kind::failed, "", "no display"}, "Couldn't open the sign-in window.", "no display"},
      {{SignInOutcome::Kind::redirected,
        fake.server.base() + "/common/oauth2/nativeclient?error=access_denied", ""},
       "Microsoft sign-in failed.",
       "authorization error: access_denied"},
      {{SignInOutcome::Kind::redirected, fake.server.base() + "/common/oauth2/nativeclient?code=auth-code-1",
        ""},
       "Microsoft sign-in failed.",
       "sign-in redirect state mismatch"},
      {{SignInOutcome::Kind::redirected, fake.server.base() + "/common/oauth2/nativeclientx?code=c", ""},
       "Microsoft sign-in failed.",
       "sign-in window redirected outside the redirect address"},
  };
  for (const auto& c : cases) {
    // The window returns this outcome instead of going through the authorization page.
    window->scripted = c.outcome;
    const CommandError e = login_error();
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.technical, c.technical);
  }
  // The count covers all cases above, so each of them stopped before the token request.
  EXPECT_EQ(fake.token_requests(), 0u) << "no code is redeemed without a matching redirect";
  EXPECT_FALSE(std::filesystem::exists(app.state->data_dir / "auth.json"));

  // Having no window at all gives the same message as a window that fails to open.
  app.state->sign_in_window = nullptr;
  EXPECT_EQ(login_error().message, "Couldn't open the sign-in window.");
}

TEST_F(SignInFixture, ForgedStateIsRefused) {
  // The redirect now carries a code together with a state that differs from the one sent. The
  // sign-in must stop before that code is redeemed.
  fake.redirect_state = "someone-elses-state";
  const CommandError e = login_error();
  EXPECT_EQ(e.message, "Microsoft sign-in failed.");
  EXPECT_EQ(e.technical, "sign-in redirect state mismatch");
  EXPECT_EQ(fake.token_requests(), 0u);
}

TEST_F(SignInFixture, StepFailures) {
  // Names the fake's status field to change, the HTTP status to answer with, and the error
  // expected from that step.
  struct Case {
    std::atomic<int>* status;
    int value;
    const char* message;
    bool retryable;
  };
  // The 429, 500 and 503 answers count as passing trouble and may be retried; 400, 401 and 404 may
  // not. Two statuses have a text of their own: 401 from XSTS is a rejection of the account, and
  // 404 from the profile service means the game is not owned.
  const Case cases[] = {
      {&fake.token_status, 400, "Microsoft sign-in failed.", false},
      {&fake.xbox_status, 400, "Xbox Live sign-in failed.", false},
      {&fake.xsts_status, 401, "Xbox Live rejected this sign-in.", false},
      {&fake.xsts_status, 503, "Xbox Live sign-in failed.", true},
      {&fake.login_status, 429, "Minecraft sign-in failed.", true},
      {&fake.profile_status, 500, "Couldn't load the Minecraft profile.", true},
      {&fake.profile_status, 404, "This Microsoft account doesn't own Minecraft.", false},
  };
  // Each status goes back to 200 after its case. Otherwise an earlier step would go on failing and
  // hide the one tested next.
  for (const auto& c : cases) {
    *c.status = c.value;
    const CommandError e = login_error();
    EXPECT_EQ(e.message, c.message) << c.value;
    EXPECT_EQ(e.retryable, c.retryable) << c.message;
    expect_no_token(e.technical);
    *c.status = 200;
  }
  // The technical text must keep the detail the service gave, such as the XErr number or the OAuth
  // error name, because the shown message leaves it out.
  fake.xsts_status = 401;
  EXPECT_NE(login_error().technical.find("XErr 2148916233"), std::string::npos);
  fake.xsts_status = 200;
  fake.profile_status = 404;
  EXPECT_EQ(login_error().technical, "404 from minecraft profile endpoint");
  fake.profile_status = 200;
  fake.token_status = 400;
  EXPECT_NE(login_error().technical.find("invalid_grant"), std::string::npos);

  // Even when only the profile step fails, after the game login has succeeded, no account is kept
  // and no file is created.
  EXPECT_TRUE(list_sessions(*app.state->session_store).empty());
  EXPECT_FALSE(std::filesystem::exists(app.state->data_dir / "auth.json"));
}

TEST_F(SignInFixture, UnreachableServiceGivesNetworkText) {
  // Only the Xbox address is changed, to a port where nothing listens. The steps before it still
  // succeed, and the refused connection gives the general network message instead of the Xbox one.
  Endpoints endpoints = fake.endpoints();
  endpoints.xbox_user_auth = "http://127.0.0.1:" + std::to_string(test::closed_port());
  app.state->endpoints = endpoints;
  const CommandError e = login_error();
  EXPECT_EQ(e.message, "Couldn't reach the server. Check your connection.");
  EXPECT_TRUE(e.retryable);
}

TEST_F(SignInFixture, WithoutClientIdNothingOpens) {
  try {
    accounts::login_microsoft(app.state->accounts, std::nullopt);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Microsoft sign-in isn't set up in this build of the launcher.");
    EXPECT_EQ(e.technical, "microsoft client id not configured");
  }
  // The client id is checked before anything else: no window opens, and not even the opening stage
  // is sent.
  EXPECT_EQ(window->opens, 0);
  EXPECT_TRUE(stages().empty());
}

TEST(MicrosoftClientId, SettingElseBuildOptionElseNone) {
  // Both sources are trimmed before they are judged, and a blank one counts as absent. With a
  // setting of three spaces and a build option of from-build between spaces, the result is
  // from-build without them.
  struct Case {
    std::optional<std::string> setting;
    const char* built_in;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{{"from-settings", "from-build", "from-settings"},
                                         {" from-settings\t", "", "from-settings"},
                                         {std::nullopt, "from-build", "from-build"},
                                         {"   ", " from-build ", "from-build"},
                                         {std::nullopt, "", std::nullopt},
                                         {"", "  ", std::nullopt}}) {
    EXPECT_EQ(accounts::choose_microsoft_client_id(c.setting, c.built_in), c.expected)
        << c.setting.value_or("<none>") << " / " << c.built_in;
  }
}

TEST_F(SignInFixture, LoginCommandTakesClientIdFromSettings) {
  fake.client_id = "client-from-settings";
  // The id is stored through one command and picked up by the next, which is called without
  // arguments.
  ASSERT_TRUE(app.call("set_microsoft_client_id", {{"clientId", "client-from-settings"}})["ok"].get<bool>());
  EXPECT_EQ(accounts::microsoft_client_id(app.state->accounts), "client-from-settings");
  const Json answer = app.call("login_microsoft");
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  // The comparison is exact, so the answer to the pages may hold the session type and profile but
  // neither tokens nor expiry.
  EXPECT_EQ(answer["value"],
            (Json{{"session_type", "microsoft"}, {"profile", {{"id", kProfileId}, {"name", "Notch"}}}}));
  EXPECT_EQ(fake.authorize_query.find("client_id")->second, "client-from-settings");
  expect_no_token(answer.dump());

  // Cleared again, the build's own id (none in this build) applies.
  ASSERT_TRUE(app.call("set_microsoft_client_id", {{"clientId", nullptr}})["ok"].get<bool>());
  // The built-in id depends on how the tests were built, so both outcomes are covered. Without
  // one, the count of window openings stays at 1 from the sign-in above.
  if (accounts::built_in_microsoft_client_id().empty()) {
    const Json e = app.call("login_microsoft");
    EXPECT_EQ(e["error"]["message"], "Microsoft sign-in isn't set up in this build of the launcher.");
    EXPECT_EQ(window->opens, 1);
  } else {
    EXPECT_EQ(accounts::microsoft_client_id(app.state->accounts), built_in_microsoft_client_id());
  }
}

// A stored Microsoft account whose game token expires `seconds_left` from now.
AuthSession stored_microsoft(std::optional<std::int64_t> seconds_left, std::optional<std::string> refresh) {
  AuthSession s;
  s.session_type = SessionType::microsoft;
  s.profile = {kProfileId, "Notch"};
  s.access_token = "mc-game-token-old";
  s.refresh_token = std::move(refresh);
  if (seconds_left) s.expires_at = std::time(nullptr) + *seconds_left;
  return s;
}

TEST_F(SignInFixture, FreshSessionsComeBackUnchanged) {
  accounts::SessionStore& store = *app.state->session_store;
  // With no active account there is nothing to refresh, and the result is empty rather than an
  // error.
  EXPECT_EQ(accounts::ensure_fresh_session(app.state->accounts, kClientId), std::nullopt);

  const AuthSession offline = store_and_activate(store, make_offline_session("Steve"));
  EXPECT_EQ(accounts::ensure_fresh_session(app.state->accounts, kClientId), offline);

  // With 306 seconds left the token still counts as fresh, while the next test has 299 refreshed.
  // The extra 5 seconds keep a slow run from slipping under the limit. No client id is passed,
  // since none is needed until a refresh is due.
  const AuthSession fresh = store_and_activate(store, stored_microsoft(301 + 5, "ms-refresh-token-1"));
  EXPECT_EQ(accounts::ensure_fresh_session(app.state->accounts, std::nullopt), fresh);
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

TEST_F(SignInFixture, RefreshesNearExpiryAndSaves) {
  accounts::SessionStore& store = *app.state->session_store;
  // Three reasons to refresh: just under 300 seconds left, expired a minute ago, and no known
  // expiry.
  for (std::optional<std::int64_t> left :
       {std::optional<std::int64_t>(299), std::optional<std::int64_t>(-60), std::optional<std::int64_t>()}) {
    // Each refresh hands out ms-refresh-token-2 in place of the first token, so every pass has to
    // start again from token 1.
    fake.valid_refresh = "ms-refresh-token-1";
    accounts::store_and_activate(store, stored_microsoft(left, "ms-refresh-token-1"));
    const auto before = fake.logins.load();
    const auto session = accounts::ensure_fresh_session(app.state->accounts, kClientId);
    ASSERT_TRUE(session);
    EXPECT_EQ(fake.logins.load(), before + 1);
    EXPECT_EQ(session->access_token, fake.game_token);
    EXPECT_EQ(session->refresh_token, "ms-refresh-token-2") << "a rotated refresh token is kept";
    // The new lifetime is 86400 seconds, so 86000 leaves room for a slow run and still rules out
    // the old expiry.
    EXPECT_GT(*session->expires_at, std::time(nullptr) + 86000);
    EXPECT_EQ(session->profile.name, "Notch");
    EXPECT_EQ(load_accounts(app.state->data_dir / "auth.json").accounts.at(0), *session);
  }
  EXPECT_EQ(fake.server.count("/minecraft/profile"), 0u) << "a refresh does not reload the profile";
}

TEST_F(SignInFixture, ConcurrentCallersShareOneRefresh) {
  // Ten seconds left means that each of the six callers finds a session due for refresh.
  store_and_activate(*app.state->session_store, stored_microsoft(10, "ms-refresh-token-1"));
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and each thread writes only its own
  // slot, so no lock is needed. The results are read after all threads have joined.
  std::vector<std::optional<accounts::AuthSession>> results(6);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = accounts::ensure_fresh_session(app.state->accounts, kClientId); });
  }
  for (auto& t : threads) t.join();
  // One caller does the refresh and the others must receive its result. Since a refresh replaces
  // the refresh token, a second one started from the old token could be refused.
  EXPECT_EQ(fake.token_requests(), 1u);
  for (const auto& r : results) EXPECT_EQ(r->access_token, "mc-game-token-1");
}

TEST_F(SignInFixture, RefreshFailures) {
  accounts::SessionStore& store = *app.state->session_store;
  // A null status means that no service is made to fail: the error then comes from the stored
  // token or the missing client id.
  struct Case {
    std::optional<std::string> refresh_token;
    std::optional<std::string> client_id;
    std::atomic<int>* status;
    int value;
    const char* message;
  };
  // A missing or refused refresh token asks the user to sign in again, since waiting would not
  // help. Trouble in a later step asks them to try again, and that includes a 401 from XSTS, which
  // has a different text during a first sign-in.
  const Case cases[] = {
      {std::nullopt, kClientId, nullptr, 0, "Your Microsoft sign-in has expired. Sign in again to continue."},
      {"ms-refresh-token-1", std::nullopt, nullptr, 0,
       "Microsoft sign-in isn't set up in this build of the launcher."},
      {"revoked-refresh-token", kClientId, nullptr, 0,
       "Your Microsoft sign-in has expired. Sign in again to continue."},
      {"ms-refresh-token-1", kClientId, &fake.token_status, 503,
       "Couldn't refresh your Microsoft sign-in. Try again in a moment."},
      {"ms-refresh-token-1", kClientId, &fake.xsts_status, 401,
       "Couldn't refresh your Microsoft sign-in. Try again in a moment."},
      {"ms-refresh-token-1", kClientId, &fake.login_status, 500,
       "Couldn't refresh your Microsoft sign-in. Try again in a moment."},
  };
  for (const auto& c : cases) {
    // With 60 seconds left, every case is due for refresh. The stored session is kept for the
    // comparison after the failure.
    const AuthSession stale = store_and_activate(store, stored_microsoft(60, c.refresh_token));
    if (c.status) *c.status = c.value;
    try {
      accounts::ensure_fresh_session(app.state->accounts, c.client_id);
      ADD_FAILURE() << c.message;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, c.message);
      expect_no_token(e.technical);
      // The refused token is not among the stems in expect_no_token, so it needs its own check.
      EXPECT_EQ(e.technical.find("revoked-refresh-token"), std::string::npos);
    }
    if (c.status) *c.status = 200;
    EXPECT_EQ(accounts::get_active_session(app.state->accounts), stale)
        << "a failed refresh keeps the stored session";
  }
  accounts::store_and_activate(store, stored_microsoft(60, std::nullopt));
  try {
    accounts::ensure_fresh_session(app.state->accounts, kClientId);
  } catch (const CommandError& e) {
    EXPECT_EQ(e.technical, "no usable refresh token on session");
  }
}

}  // namespace
}  // namespace tolvar::accounts
