// The Microsoft sign-in exchanges, one call per step: authorization code or refresh token → Microsoft token,
// Xbox Live user token, XSTS token, Minecraft services login, game profile. Called by the sign-in service
// from pool threads; each call blocks on its requests. Failures are thrown as SignInFailure, never with a
// token in their text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/endpoints.hpp"
#include "services/accounts/auth_session.hpp"
#include "util/http_client.hpp"

namespace tolvar::accounts {

enum class SignInStep { microsoft_token, xbox_live, xsts, minecraft_login, profile };

// One failed step: a transport failure (`network` holds it), a refusal with an HTTP status, or a reply that
// could not be read. `detail` is safe to show as technical text.
struct SignInFailure : std::runtime_error {
  SignInFailure(SignInStep step, std::string detail, long status = 0, std::optional<HttpError> network = {})
      : std::runtime_error(detail),
        step(step),
        status(status),
        detail(std::move(detail)),
        network(std::move(network)) {}
  SignInStep step;
  long status;  // 0 when the server did not refuse with a status
  std::string detail;
  std::optional<HttpError> network;
};

struct MicrosoftTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

struct GameToken {
  std::string access_token;
  std::optional<std::int64_t> expires_at;  // Unix seconds
};

class MicrosoftAuthClient {
 public:
  MicrosoftAuthClient(const Endpoints& endpoints, std::string client_id);

  // Where the identity platform sends the browser back; the sign-in window catches it.
  std::string redirect_uri() const;
  std::string authorize_url(const std::string& state, const std::string& code_challenge) const;

  MicrosoftTokens redeem_code(const std::string& code, const std::string& code_verifier) const;
  MicrosoftTokens refresh(const std::string& refresh_token) const;
  // Xbox Live user authentication, XSTS and the Minecraft services login.
  GameToken game_login(const std::string& microsoft_access_token) const;
  MinecraftProfile load_profile(const std::string& game_access_token) const;

 private:
  MicrosoftTokens token_request(const std::string& form) const;
  Json post_json(SignInStep step, const std::string& url, const Json& body) const;

  Endpoints endpoints_;
  std::string client_id_;
  HttpClient http_;
};

}  // namespace tolvar::accounts
