/*
 * Carries a Microsoft sign-in from the browser address to a Minecraft profile. The caller opens
 * authorize_url(), trades the returned code in redeem_code() (or an older token in refresh()),
 * passes the Microsoft access token to game_login() and the resulting game token to
 * load_profile(). The client keeps no tokens between these calls, so the caller has to hand each
 * result on. Transport errors, refused statuses and unusable replies all surface as a
 * SignInFailure that names the step, which tells the caller how far the sign-in got.
 */
#include "services/accounts/microsoft_auth.hpp"

#include <chrono>

#include "base/http_profiles.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::accounts {
namespace {

constexpr const char* kScope = "XboxLive.signin offline_access";

const char* step_name(SignInStep step) {
  switch (step) {
    case SignInStep::microsoft_token:
      return "microsoft token endpoint";
    case SignInStep::xbox_live:
      return "xbox live user authentication";
    case SignInStep::xsts:
      return "xsts authorization";
    case SignInStep::minecraft_login:
      return "minecraft services login";
    case SignInStep::profile:
      return "minecraft profile endpoint";
  }
  return "sign-in";
}

// Uses the system clock and not a steady one, because an expiry in Unix seconds has to keep its
// meaning after a restart.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string form_field(const std::string& key, const std::string& value) {
  return url_encode(key) + "=" + url_encode(value);
}

HttpResponse send(const HttpClient& http, SignInStep step, const HttpRequest& request) {
  try {
    return http.send(request);
  } catch (const HttpError& e) {
    // No reply arrived, so the status is given as 0; the HttpError goes along for callers that
    // need the transport cause.
    throw SignInFailure(step, std::string(step_name(step)) + ": " + e.text, 0, e);
  }
}

Json parse_reply(SignInStep step, const HttpResponse& response) {
  try {
    Json body = json::parse_strict(response.body);
    // Checked inside the try block so that valid JSON of another kind, such as a list, also
    // becomes a SignInFailure. The later body.find() calls rely on having an object.
    json::expect_object(body);
    return body;
  } catch (const JsonError& e) {
    throw SignInFailure(step, std::string(step_name(step)) + ": unreadable reply: " + e.what());
  }
}

// A required text field of a reply; the value itself never goes into an error.
std::string reply_text(SignInStep step, const Json& body, const char* key) {
  const auto it = body.find(key);
  // The type test has to stand before get_ref(), which throws on a value that is not a string. An
  // empty text counts as missing, so an empty token never reaches the next request.
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw SignInFailure(step, std::string(step_name(step)) + ": reply has no `" + key + "`");
  }
  return it->get<std::string>();
}

// The status refusal of a step, with the service's own error code when its body names one.
[[noreturn]] void refuse(SignInStep step, const HttpResponse& response) {
  // The text starts with step and status and gains a code if there is one: a 401 from the XSTS
  // step with an integer XErr of 7 starts with "xsts authorization: 401 " and ends with " (XErr
  // 7)". A textual `error` is taken before `XErr`.
  std::string detail = std::string(step_name(step)) + ": " + std::to_string(response.status) + " " +
                       std::string(http_reason_phrase(response.status));
  try {
    const Json body = json::parse_strict(response.body);
    if (body.is_object()) {
      if (auto it = body.find("error"); it != body.end() && it->is_string()) {
        detail += " (" + it->get<std::string>() + ")";
      } else if (auto xerr = body.find("XErr"); xerr != body.end() && xerr->is_number_integer()) {
        detail += " (XErr " + std::to_string(xerr->get<std::int64_t>()) + ")";
      }
    }
  } catch (const std::exception&) {
    // Refusals need not carry JSON; the status alone describes this one. The body is never logged.
    log::debug("accounts", std::string(step_name(step)) + ": the refusal has no JSON body");
  }
  throw SignInFailure(step, std::move(detail), response.status);
}

}  // namespace

MicrosoftAuthClient::MicrosoftAuthClient(const Endpoints& endpoints, std::string client_id)
    : endpoints_(endpoints),
      client_id_(std::move(client_id)),
      http_(HttpProfile{.user_agent = kLauncherUserAgent, .timeout = std::chrono::seconds(20)}) {}

// Both authorize_url() and redeem_code() take the address from here, since OAuth requires the same
// redirect address in the two requests.
std::string MicrosoftAuthClient::redirect_uri() const {
  return url_join(endpoints_.microsoft_login, "/common/oauth2/nativeclient");
}

// The caller must keep `state` to compare it with the one that comes back, and the verifier behind
// `code_challenge` for redeem_code(). Variable values and the scope, which contains a blank, go
// through form_field(); the literal parts need no encoding.
std::string MicrosoftAuthClient::authorize_url(const std::string& state,
                                               const std::string& code_challenge) const {
  return url_join(endpoints_.microsoft_login, "/consumers/oauth2/v2.0/authorize") + "?" +
         form_field("client_id", client_id_) + "&response_type=code&" +
         form_field("redirect_uri", redirect_uri()) + "&response_mode=query&" + form_field("scope", kScope) +
         "&" + form_field("state", state) + "&" + form_field("code_challenge", code_challenge) +
         "&code_challenge_method=S256&prompt=select_account";
}

// `code_verifier` must be the one whose challenge went into authorize_url() for this code; the
// server hashes it and compares the two.
MicrosoftTokens MicrosoftAuthClient::redeem_code(const std::string& code,
                                                 const std::string& code_verifier) const {
  return token_request(form_field("client_id", client_id_) + "&grant_type=authorization_code&" +
                       form_field("code", code) + "&" + form_field("redirect_uri", redirect_uri()) + "&" +
                       form_field("code_verifier", code_verifier) + "&" + form_field("scope", kScope));
}

MicrosoftTokens MicrosoftAuthClient::refresh(const std::string& refresh_token) const {
  return token_request(form_field("client_id", client_id_) + "&grant_type=refresh_token&" +
                       form_field("refresh_token", refresh_token) + "&" + form_field("scope", kScope));
}

MicrosoftTokens MicrosoftAuthClient::token_request(const std::string& form) const {
  constexpr SignInStep step = SignInStep::microsoft_token;
  HttpRequest request;
  request.method = "POST";
  request.url = url_join(endpoints_.microsoft_login, "/consumers/oauth2/v2.0/token");
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = form;
  // The status is judged below and not by the HTTP client, so that refuse() can still read the
  // error code from the body.
  request.error_for_status = false;
  const HttpResponse response = send(http_, step, request);
  if (response.status < 200 || response.status >= 300) refuse(step, response);
  const Json body = parse_reply(step, response);
  MicrosoftTokens tokens;
  tokens.access_token = reply_text(step, body, "access_token");
  if (auto it = body.find("refresh_token"); it != body.end() && it->is_string() && !it->empty()) {
    tokens.refresh_token = it->get<std::string>();
  }
  return tokens;
}

// Shared by the three JSON steps of game_login(). refuse() does not return, so parse_reply() sees
// only bodies of 2xx replies.
Json MicrosoftAuthClient::post_json(SignInStep step, const std::string& url, const Json& body) const {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = json::dump_compact(body);
  request.error_for_status = false;
  const HttpResponse response = send(http_, step, request);
  if (response.status < 200 || response.status >= 300) refuse(step, response);
  return parse_reply(step, response);
}

// Three exchanges in a fixed order, each needing the token of the one before: the Microsoft token
// buys an Xbox Live token, that one an XSTS token, and the XSTS token with its user hash the game
// token. A failure at one step throws, and the later requests are not sent.
GameToken MicrosoftAuthClient::game_login(const std::string& microsoft_access_token) const {
  // The ticket is the Microsoft token behind a "d=" prefix: a token "abc" is sent as "d=abc".
  const Json xbl = post_json(SignInStep::xbox_live, url_join(endpoints_.xbox_user_auth, "/user/authenticate"),
                             Json{{"Properties",
                                   {{"AuthMethod", "RPS"},
                                    {"SiteName", "user.auth.xboxlive.com"},
                                    {"RpsTicket", "d=" + microsoft_access_token}}},
                                  {"RelyingParty", "http://auth.xboxlive.com"},
                                  {"TokenType", "JWT"}});
  const std::string xbl_token = reply_text(SignInStep::xbox_live, xbl, "Token");

  // The relying party names the Minecraft services, as an XSTS token is valid only for the party
  // it was issued for. Json::array() makes the single user token a list explicitly.
  const Json xsts =
      post_json(SignInStep::xsts, url_join(endpoints_.xbox_xsts, "/xsts/authorize"),
                Json{{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({xbl_token})}}},
                     {"RelyingParty", "rp://api.minecraftservices.com/"},
                     {"TokenType", "JWT"}});
  const std::string xsts_token = reply_text(SignInStep::xsts, xsts, "Token");
  std::string user_hash;
  try {
    // Reads DisplayClaims.xui[0].uhs. A missing key, an empty list, where at(0) throws, or a value
    // of the wrong type all end in the one failure below.
    user_hash = json::as_string(
        json::require(json::require(json::require(xsts, "DisplayClaims"), "xui").at(0), "uhs"));
  } catch (const std::exception&) {
    throw SignInFailure(SignInStep::xsts,
                        std::string(step_name(SignInStep::xsts)) + ": reply has no user hash");
  }

  // Hash and token must come from the same XSTS reply. A hash "42" and a token "t" give "XBL3.0
  // x=42;t".
  const Json login = post_json(SignInStep::minecraft_login,
                               url_join(endpoints_.minecraft_services, "/authentication/login_with_xbox"),
                               Json{{"identityToken", "XBL3.0 x=" + user_hash + ";" + xsts_token}});
  GameToken game;
  game.access_token = reply_text(SignInStep::minecraft_login, login, "access_token");
  // The reply gives a lifetime, which is turned into a point in time: at Unix time 1000 an
  // `expires_in` of 600 gives 1600. Without an integer there, `expires_at` keeps the value a new
  // GameToken has.
  if (auto it = login.find("expires_in"); it != login.end() && it->is_number_integer()) {
    game.expires_at = unix_now() + it->get<std::int64_t>();
  }
  return game;
}

// Takes the game token from game_login(), not the Microsoft one. A refused status throws like in
// the other steps, so a returned profile has both id and name filled.
MinecraftProfile MicrosoftAuthClient::load_profile(const std::string& game_access_token) const {
  constexpr SignInStep step = SignInStep::profile;
  HttpRequest request;
  request.url = url_join(endpoints_.minecraft_services, "/minecraft/profile");
  request.headers = {{"Authorization", "Bearer " + game_access_token}, {"Accept", "application/json"}};
  request.error_for_status = false;
  const HttpResponse response = send(http_, step, request);
  if (response.status < 200 || response.status >= 300) refuse(step, response);
  const Json body = parse_reply(step, response);
  // Braces evaluate from left to right, so a reply that lacks both fields is reported as missing
  // `id`.
  return MinecraftProfile{reply_text(step, body, "id"), reply_text(step, body, "name")};
}

}  // namespace tolvar::accounts
