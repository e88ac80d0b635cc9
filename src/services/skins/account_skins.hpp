// The active account's skin and capes at the Minecraft services profile API: the session guards, the profile
// reply reader, the status mapping, and the work of the account-skin and cape commands. Blocking; called
// from command tasks; one new client per request; the bearer token never leaves the request header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/accounts/auth_session.hpp"
#include "services/skins/skins_context.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"

namespace tolvar::skins {

struct RawCape {
  std::string id;
  std::string state;
  std::string url;
  std::string alias;
};

struct RawAccountSkin {
  std::string id;
  std::string state;
  std::string url;
  std::string variant;
};

struct ProfileCapesResponse {
  std::vector<RawCape> capes;
  std::vector<RawAccountSkin> skins;
};

// The active account (refreshed when close to expiry); "Sign in with a Microsoft account to use this." when
// none is active. Throws CommandError.
accounts::AuthSession require_fresh_session(SkinsContext& ctx);
// The session's game token; "Sign in with a Microsoft account to manage your skin." when it has none.
std::string require_minecraft_token(const accounts::AuthSession& session);
// Reads a GET /minecraft/profile reply body. Throws HttpError (decode failure, kind other).
ProfileCapesResponse parse_profile_skins(std::string_view body);
// The error for an unsuccessful reply; `body` is taken as UTF-8 with invalid sequences replaced.
CommandError map_skin_api_status(long status, std::string_view body, std::string_view action);

Json list_account_skins(SkinsContext& ctx);
Json list_owned_capes(SkinsContext& ctx);
void set_active_cape(SkinsContext& ctx, const std::string& cape_id);
void clear_active_cape(SkinsContext& ctx);
void select_saved_skin(SkinsContext& ctx, const std::string& profile_id, const std::string& skin_id);
void clear_active_skin(SkinsContext& ctx, const std::string& profile_id);

}  // namespace tolvar::skins
