// Loopback stand-ins for the Microsoft identity platform, Xbox Live, XSTS and the Minecraft services, plus a
// sign-in window that "navigates" with a plain HTTP client: it loads the authorization page and follows its
// redirects until one reaches the redirect address, exactly where the real window would catch it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/endpoints.hpp"
#include "platform/sign_in_window.hpp"
#include "services/accounts/auth_crypto.hpp"
#include "support/fake_http_server.hpp"
#include "util/json.hpp"

namespace tolvar::test {

inline constexpr const char* kClientId = "00000000-test-client";
inline constexpr const char* kProfileId = "069a79f444e94726a5befca90e38aaf5";

class FakeMicrosoft {
 public:
  // The handlers form a chain: each answer holds a token that the next request must present, so a
  // client that skips or mixes up a step gets 400 or 401. The status fields make a chosen step
  // fail. They are atomic, while the strings a test may set are read without a lock, so set those
  // before the sign-in begins.
  FakeMicrosoft() {
    server.on("GET", "/consumers/oauth2/v2.0/authorize",
              [this](const httplib::Request& req, httplib::Response& res) {
                {
                  // Handlers run on the server's threads, so the challenge kept for the token
                  // request and the query kept for the test are written under the lock.
                  std::lock_guard lock(mutex);
                  challenge = req.get_param_value("code_challenge");
                  authorize_query = req.params;
                }
                // The page "signs the user in" and sends the browser back with a code.
                const std::string state =
                    redirect_state.empty() ? req.get_param_value("state") : redirect_state;
                // The browser is sent to whatever address the client named. The sign-in window
                // recognises that address and stops there, so no handler exists for it.
                res.set_redirect(req.get_param_value("redirect_uri") + "?code=" + code + "&state=" + state);
              });
    server.on("POST", "/consumers/oauth2/v2.0/token",
              [this](const httplib::Request& req, httplib::Response& res) { token(req, res); });
    server.on("POST", "/user/authenticate", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body);
      if (xbox_status != 200 || body["Properties"]["RpsTicket"] != "d=" + ms_access) {
        // A status set by the test is passed on; a wrong ticket with the status still 200 becomes
        // 400. load() gives both branches the type int.
        reply(res, xbox_status == 200 ? 400 : xbox_status.load(), Json::object());
        return;
      }
      reply(res, 200,
            {{"Token", "xbl-token"}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", "uhs-1"}}})}}}});
    });
    server.on("POST", "/xsts/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body);
      if (xsts_status != 200) {
        // 2148916233 is larger than 2147483647, the greatest signed 32-bit value, so the client
        // has to read XErr as a wider number.
        reply(res, xsts_status, {{"Identity", "0"}, {"XErr", 2148916233LL}, {"Message", ""}});
        return;
      }
      if (body["Properties"]["UserTokens"][0] != "xbl-token") {
        reply(res, 400, Json::object());
        return;
      }
      reply(res, 200,
            {{"Token", "xsts-token"}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", "uhs-1"}}})}}}});
    });
    server.on("POST", "/authentication/login_with_xbox",
              [this](const httplib::Request& req, httplib::Response& res) {
                const Json body = Json::parse(req.body);
                // The identity token joins the "uhs" value and the token from the XSTS answer, so
                // both must have been carried over from there.
                if (login_status != 200 || body["identityToken"] != "XBL3.0 x=uhs-1;xsts-token") {
                  reply(res, login_status == 200 ? 400 : login_status.load(), Json::object());
                  return;
                }
                // Each login makes a new token, "mc-game-token-1" and then "mc-game-token-2", and
                // the profile request accepts only the latest.
                game_token = "mc-game-token-" + std::to_string(++logins);
                reply(res, 200, {{"username", "x"}, {"access_token", game_token}, {"expires_in", 86400}});
              });
    server.on("GET", "/minecraft/profile", [this](const httplib::Request& req, httplib::Response& res) {
      // The token is checked before profile_status, so an outdated token gives 401 even when a
      // test has set another failure.
      if (req.get_header_value("Authorization") != "Bearer " + game_token) {
        reply(res, 401, Json::object());
      } else if (profile_status != 200) {
        reply(res, profile_status, {{"path", "/minecraft/profile"}, {"error", "NOT_FOUND"}});
      } else {
        reply(res, 200, {{"id", kProfileId}, {"name", "Notch"}, {"skins", Json::array()}});
      }
    });
  }

  Endpoints endpoints() const {
    Endpoints e;
    // One server can play all four services because their paths differ.
    e.microsoft_login = server.base();
    e.xbox_user_auth = server.base();
    e.xbox_xsts = server.base();
    e.minecraft_services = server.base();
    return e;
  }

  // A first sign-in and a refresh post to the same path, so the count covers both.
  std::size_t token_requests() const { return server.count("/consumers/oauth2/v2.0/token"); }

  FakeHttpServer server;
  // Guards challenge and authorize_query; take it to read either while requests may be running.
  std::mutex mutex;
  std::string challenge;
  httplib::Params authorize_query;
  std::string code = "auth-code-1";
  std::string redirect_state;         // non-empty: answer this state instead of the one asked for
  std::string client_id = kClientId;  // the only client id the token endpoint accepts
  std::string ms_access = "ms-access-token";
  std::string valid_refresh = "ms-refresh-token-1";
  std::string next_refresh = "ms-refresh-token-2";
  std::atomic<int> token_status{200};
  std::atomic<int> xbox_status{200};
  std::atomic<int> xsts_status{200};
  std::atomic<int> login_status{200};
  std::atomic<int> profile_status{200};
  std::atomic<int> logins{0};
  std::string game_token;

 private:
  static void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    const Json refused = {{"error", "invalid_grant"}, {"error_description", "AADSTS70000: bad grant"}};
    // Comes before the checks of the request, so a status set by the test refuses even a correct
    // one.
    if (token_status != 200) return reply(res, token_status, refused);
    if (req.get_param_value("client_id") != client_id ||
        req.get_param_value("scope") != "XboxLive.signin offline_access") {
      // A wrong client id or scope gets a different error than a bad code or refresh token, which
      // answers invalid_grant.
      return reply(res, 400, {{"error", "invalid_client"}});
    }
    const std::string grant = req.get_param_value("grant_type");
    if (grant == "authorization_code") {
      std::string expected;
      {
        std::lock_guard lock(mutex);
        // Copied out so that the hashing below runs without holding the lock.
        expected = challenge;
      }
      const std::string verifier = req.get_param_value("code_verifier");
      // The PKCE check: base64url of the verifier's SHA-256 must equal the challenge sent to the
      // authorization page, and 43 characters is the shortest verifier the standard allows. The
      // redirect address must be this server's own.
      if (req.get_param_value("code") != code || verifier.size() < 43 ||
          accounts::auth_crypto::base64url(accounts::auth_crypto::sha256(verifier)) != expected ||
          req.get_param_value("redirect_uri") != server.base() + "/common/oauth2/nativeclient") {
        return reply(res, 400, refused);
      }
      return reply(res, 200,
                   {{"access_token", ms_access}, {"refresh_token", valid_refresh}, {"expires_in", 3600}});
    }
    // valid_refresh does not move on by itself. After a refresh the client holds
    // "ms-refresh-token-2", which is refused until the test assigns it to valid_refresh.
    if (grant == "refresh_token" && req.get_param_value("refresh_token") == valid_refresh) {
      return reply(res, 200,
                   {{"access_token", ms_access}, {"refresh_token", next_refresh}, {"expires_in", 3600}});
    }
    reply(res, 400, refused);
  }
};

// A sign-in window without a display: follows the authorization page's redirects over loopback HTTP.
class LoopbackSignInWindow : public SignInWindow {
 public:
  SignInOutcome open(const std::string& authorize_url, const std::string& redirect_prefix,
                     std::chrono::seconds timeout, std::stop_token) override {
    opened_url = authorize_url;
    opened_prefix = redirect_prefix;
    opened_timeout = timeout;
    ++opens;
    // A scripted outcome ends the call before any page is loaded, but after the arguments were
    // recorded and counted.
    if (scripted) return *scripted;
    std::string url = authorize_url;
    for (int hop = 0; hop < 10; ++hop) {
      // Tested before each load, so the redirect address is recognised but never requested. In the
      // usual flow the first pass loads the authorization page and the second returns its
      // Location, with code and state, as redirected.
      if (url.rfind(redirect_prefix, 0) == 0) return {SignInOutcome::Kind::redirected, url, ""};
      // Skipping past "//" finds the slash that starts the path. What lies before it, scheme, host
      // and port, goes to the client; the rest, with its query, is the request.
      const auto slash = url.find('/', url.find("//") + 2);
      httplib::Client client(url.substr(0, slash));
      auto res = client.Get(url.substr(slash));
      if (!res) return {SignInOutcome::Kind::failed, "", "page did not load"};
      // An answer that is no redirect is a page the user would be left looking at. It is reported
      // as timed_out at once, without waiting for the timeout.
      if (res->status < 300 || res->status >= 400) return {SignInOutcome::Kind::timed_out, "", ""};
      // The HTTP client does not follow redirects unless told to, so the 3xx answer and its
      // Location arrive here and each hop can be examined.
      url = res->get_header_value("Location");
    }
    return {SignInOutcome::Kind::failed, "", "too many redirects"};
  }

  std::optional<SignInOutcome> scripted;
  std::string opened_url;
  std::string opened_prefix;
  std::chrono::seconds opened_timeout{0};
  int opens = 0;
};

}  // namespace tolvar::test
