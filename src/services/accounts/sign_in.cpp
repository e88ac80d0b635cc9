/*
 * Drives the Microsoft sign-in and keeps the active session usable. login_microsoft gets an
 * authorization code through the sign-in window, exchanges it step by step for a game token and
 * profile, and stores the account only at the end. ensure_fresh_session runs the shorter refresh
 * path, one caller at a time, and writes the new tokens back into the stored account. Both turn a
 * SignInFailure into a CommandError, each with its own mapping, because the same status means
 * different things to a user signing in and to one already signed in.
 */
#include "services/accounts/sign_in.hpp"

#include <mutex>
#include <vector>

#include "services/accounts/accounts_context.hpp"
#include "services/accounts/auth_crypto.hpp"
#include "services/accounts/microsoft_auth.hpp"
#include "services/accounts/session_store.hpp"
#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/utf8.hpp"

#ifndef TOLVAR_MICROSOFT_CLIENT_ID
#define TOLVAR_MICROSOFT_CLIENT_ID ""
#endif

namespace tolvar::accounts {
namespace {

// Unix seconds, the unit of `expires_at`, so is_fresh can subtract the two directly.
std::int64_t sign_in_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void progress(AccountsContext& ctx, const char* stage, const char* message) {
  ctx.events->emit("auth://progress", Json{{"stage", stage}, {"message", message}});
}

CommandError not_set_up() {
  return make_command_error(ErrorKind::unsupported,
                            "Microsoft sign-in isn't set up in this build of the launcher.",
                            "microsoft client id not configured");
}

CommandError sign_in_failed(std::string technical) {
  return make_command_error_owned(ErrorKind::auth, "Microsoft sign-in failed.", std::move(technical));
}

// Rate limiting and server errors may pass by themselves: 429 and 503 give true, 403 gives false.
// So does status 0, a reply that couldn't be read.
bool transient(long status) {
  return status == 429 || status >= 500;
}

// The failure of a sign-in step as the sign-in screen shows it.
CommandError login_error(const SignInFailure& failure) {
  // A transport failure says nothing about the account, so it is reported as a network error
  // whichever step it hit.
  if (failure.network) return error_from_http(*failure.network);
  const char* message = "Microsoft sign-in failed.";
  switch (failure.step) {
    case SignInStep::microsoft_token:
      break;
    case SignInStep::xbox_live:
      message = "Xbox Live sign-in failed.";
      break;
    case SignInStep::xsts:
      // A 401 here is a refusal of this account by XSTS; other statuses are reported as a general
      // Xbox Live failure.
      message = failure.status == 401 ? "Xbox Live rejected this sign-in." : "Xbox Live sign-in failed.";
      break;
    case SignInStep::minecraft_login:
      message = "Minecraft sign-in failed.";
      break;
    case SignInStep::profile:
      // At this point the Minecraft login has already succeeded, so a 404 is read as an account
      // without the game.
      if (failure.status == 404) {
        return make_command_error(ErrorKind::auth, "This Microsoft account doesn't own Minecraft.",
                                  "404 from minecraft profile endpoint");
      }
      message = "Couldn't load the Minecraft profile.";
      break;
  }
  return CommandError(ErrorKind::auth, message, failure.detail, transient(failure.status));
}

CommandError refresh_error(const SignInFailure& failure) {
  if (failure.network) return error_from_http(*failure.network);
  // Only the token endpoint answering 400 or 401 means the refresh token itself was turned down
  // and the user must sign in again. A 401 from XSTS or a 503 from any step falls through to the
  // message that suggests trying again.
  if (failure.step == SignInStep::microsoft_token && (failure.status == 400 || failure.status == 401)) {
    return make_command_error_owned(ErrorKind::auth,
                                    "Your Microsoft sign-in has expired. Sign in again to continue.",
                                    "refresh token rejected: " + failure.detail);
  }
  return CommandError(ErrorKind::auth, "Couldn't refresh your Microsoft sign-in. Try again in a moment.",
                      failure.detail, true);
}

// Decodes form-style text, where '+' stands for a space: "a%2Fb+c" becomes "a/b c". A '%' without
// two hex digits after it is kept as it is, so "50%" comes out unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the code of '/'.
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skips the two digits; the loop's own increment steps over the '%'.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The parameters of the redirect address, taken from its query (or its fragment when it has no query).
std::vector<std::pair<std::string, std::string>> redirect_parameters(const std::string& url) {
  std::string_view rest(url);
  const auto fragment = rest.find('#');
  const auto query = rest.find('?');
  std::string_view params;
  // A '?' after the '#' is part of the fragment and doesn't start a query.
  if (query != std::string_view::npos && (fragment == std::string_view::npos || query < fragment)) {
    // The length leaves out both marks: in "r?a=1#x" the '?' is at 1 and the '#' at 5, so 5 - 1 -
    // 1 = 3 characters, "a=1", are taken.
    params = rest.substr(query + 1,
                         fragment == std::string_view::npos ? std::string_view::npos : fragment - query - 1);
  } else if (fragment != std::string_view::npos) {
    params = rest.substr(fragment + 1);
  }
  std::vector<std::pair<std::string, std::string>> out;
  while (!params.empty()) {
    const auto amp = params.find('&');
    const std::string_view pair = params.substr(0, amp);
    const auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded '&' or '=' stays inside its value. Only the
    // first '=' separates: "a=b=c" gives "a" and "b=c", and a bare "flag" gives an empty value.
    out.emplace_back(percent_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
  }
  return out;
}

// With a repeated key the first value wins. The pointer refers into `params` and must not outlive
// it.
const std::string* find_parameter(const std::vector<std::pair<std::string, std::string>>& params,
                                  std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Opens the window and answers the authorization code of a redirect whose state matches.
std::string wait_for_code(AccountsContext& ctx, const MicrosoftAuthClient& client,
                          const std::string& expected_state, const std::string& challenge,
                          std::chrono::seconds timeout) {
  if (!ctx.sign_in_window) {
    throw make_command_error(ErrorKind::unsupported, "Couldn't open the sign-in window.",
                             "no sign-in window in this host");
  }
  const std::string redirect = client.redirect_uri();
  const SignInOutcome outcome =
      ctx.sign_in_window->open(client.authorize_url(expected_state, challenge), redirect, timeout, {});
  switch (outcome.kind) {
    case SignInOutcome::Kind::closed:
      throw make_command_error(ErrorKind::cancelled, "Sign-in was cancelled.",
                               "user closed the sign-in window");
    case SignInOutcome::Kind::timed_out:
      throw make_command_error(ErrorKind::timeout, "Sign-in timed out. Please try again.",
                               "interactive login timed out");
    case SignInOutcome::Kind::failed:
      throw make_command_error_owned(
          "Couldn't open the sign-in window.",
          outcome.error.empty() ? "the sign-in window could not be shown" : std::string(outcome.error));
    case SignInOutcome::Kind::redirected:
      break;
  }
  const std::string& url = outcome.url;
  // The prefix alone isn't enough: with a redirect address ending in "/done", an address ending in
  // "/done-other" also starts with it. The next character must therefore be '?', '#' or the end.
  const bool matches =
      url.compare(0, redirect.size(), redirect) == 0 &&
      (url.size() == redirect.size() || url[redirect.size()] == '?' || url[redirect.size()] == '#');
  if (!matches) throw sign_in_failed("sign-in window redirected outside the redirect address");
  const auto params = redirect_parameters(url);
  if (const std::string* error = find_parameter(params, "error")) {
    throw sign_in_failed("authorization error: " + *error);
  }
  const std::string* got_state = find_parameter(params, "state");
  // The state is random for each attempt, so a code that belongs to some other sign-in isn't
  // redeemed here.
  if (!got_state || *got_state != expected_state) throw sign_in_failed("sign-in redirect state mismatch");
  const std::string* code = find_parameter(params, "code");
  if (!code || code->empty()) throw sign_in_failed("sign-in redirect without an authorization code");
  return *code;
}

// Offline sessions have no token to renew. For the others a missing expiry counts as stale, and
// the margin is strict: 300 seconds left is stale, 301 is fresh.
bool is_fresh(const AuthSession& session) {
  if (session.session_type == SessionType::offline) return true;
  return session.access_token && !session.access_token->empty() && session.expires_at &&
         *session.expires_at - sign_in_now() > kRefreshMarginSeconds;
}

}  // namespace

std::string built_in_microsoft_client_id() {
  return std::string(utf8::trim(TOLVAR_MICROSOFT_CLIENT_ID));
}

std::optional<std::string> choose_microsoft_client_id(const std::optional<std::string>& setting,
                                                      std::string_view built_in) {
  // A setting of spaces only falls through to the built-in id instead of hiding it.
  if (setting) {
    const std::string_view trimmed = utf8::trim(*setting);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const std::string_view trimmed = utf8::trim(built_in);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> microsoft_client_id(const AccountsContext& ctx) {
  return choose_microsoft_client_id(settings::read_settings(ctx.settings_store).microsoft_client_id,
                                    built_in_microsoft_client_id());
}

AuthSession login_microsoft(AccountsContext& ctx, const std::optional<std::string>& client_id,
                            std::chrono::seconds timeout) {
  // The sign-in window loads Microsoft's pages itself, past the offline switch of the requests.
  if (requests_refused()) throw offline_error();
  // Checked before the window opens, so the user isn't asked to sign in for an attempt that can't
  // be completed.
  if (!client_id || client_id->empty()) throw not_set_up();
  const MicrosoftAuthClient client(ctx.endpoints, *client_id);
  progress(ctx, "opening", "Opening the Microsoft sign-in window...");
  // The challenge travels in the authorize address, while the verifier stays here until
  // redeem_code; the server matches the two, so the code alone can't be exchanged.
  const auth_crypto::Pkce pkce = auth_crypto::make_pkce();
  const std::string expected_state = auth_crypto::random_token(16);
  const std::string code = wait_for_code(ctx, client, expected_state, pkce.challenge, timeout);

  AuthSession session;
  session.session_type = SessionType::microsoft;
  // The session is filled in locally and nothing is stored until each exchange has succeeded, so a
  // failure halfway leaves the stored accounts as they were.
  try {
    progress(ctx, "token", "Finishing sign-in...");
    const MicrosoftTokens tokens = client.redeem_code(code, pkce.verifier);
    progress(ctx, "xbox", "Signing in to Xbox Live...");
    const GameToken game = client.game_login(tokens.access_token);
    progress(ctx, "profile", "Loading your Minecraft profile...");
    session.profile = client.load_profile(game.access_token);
    // The two tokens come from different services: the access token is the Minecraft one, and the
    // refresh token is Microsoft's, used later to obtain a new pair.
    session.access_token = game.access_token;
    session.refresh_token = tokens.refresh_token;
    session.expires_at = game.expires_at;
  } catch (const SignInFailure& failure) {
    throw login_error(failure);
  }
  // Outside the try block, since a failed save isn't a sign-in failure and keeps its own error.
  return store_and_activate(*ctx.session_store, std::move(session));
}

std::optional<AuthSession> ensure_fresh_session(AccountsContext& ctx) {
  return ensure_fresh_session(ctx, microsoft_client_id(ctx));
}

std::optional<AuthSession> ensure_fresh_session(AccountsContext& ctx,
                                                const std::optional<std::string>& client_id) {
  SessionStore& store = *ctx.session_store;
  std::optional<AuthSession> active = get_active_session(store);
  // The usual path: a fresh session is returned without waiting for a refresh that another thread
  // may be running.
  if (!active || is_fresh(*active)) return active;

  // Held across the network calls, so two threads don't both spend the same refresh token. The
  // store's own lock isn't held meanwhile, and other readers and writers carry on.
  std::lock_guard refresh_guard(store.refresh_lock());
  // Another call may have refreshed it (or the user switched) while this one waited.
  active = get_active_session(store);
  if (!active || is_fresh(*active)) return active;
  if (!active->refresh_token || active->refresh_token->empty()) {
    throw make_command_error(ErrorKind::auth,
                             "Your Microsoft sign-in has expired. Sign in again to continue.",
                             "no usable refresh token on session");
  }
  if (!client_id || client_id->empty()) throw not_set_up();

  const MicrosoftAuthClient client(ctx.endpoints, *client_id);
  // Starts from the stored session, as the profile isn't loaded again during a refresh.
  AuthSession refreshed = *active;
  try {
    const MicrosoftTokens tokens = client.refresh(*active->refresh_token);
    const GameToken game = client.game_login(tokens.access_token);
    refreshed.access_token = game.access_token;
    refreshed.expires_at = game.expires_at;
    // The server may answer without a new refresh token; the old one is then kept, or the next
    // refresh would have nothing to send.
    if (tokens.refresh_token) refreshed.refresh_token = tokens.refresh_token;
  } catch (const SignInFailure& failure) {
    throw refresh_error(failure);
  }
  // The new tokens stay in memory even when the file cannot be written, so the next call does not refresh
  // again.
  store.update(
      [&](AccountsFile& file) {
        // The record may have changed during the requests, so the account is looked up again by
        // id. Only the three token fields are written, and the active id is left alone, so a
        // switch made meanwhile stands.
        for (auto& account : file.accounts) {
          if (account.profile.id != refreshed.profile.id) continue;
          account.access_token = refreshed.access_token;
          account.refresh_token = refreshed.refresh_token;
          account.expires_at = refreshed.expires_at;
          return true;
        }
        // The account was removed during the refresh: it isn't added back and nothing is written,
        // but the caller still gets the refreshed session.
        return false;
      },
      true);
  return refreshed;
}

}  // namespace tolvar::accounts
