// Offline profiles: the player name rule and the name-based profile id. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/accounts/auth_session.hpp"

namespace tolvar::accounts {

// The profile id of an offline player: the version-3 UUID of MD5("OfflinePlayer:" + name).
std::string offline_profile_id(std::string_view name);

// Trims `username` and builds its offline session; a result outside 1-16 UTF-8 bytes throws CommandError
// "Enter a username between 1 and 16 characters."; a name holding a utf8::is_hidden_character (two names
// that look alike must not differ by an invisible character) throws CommandError (invalid_input).
AuthSession make_offline_session(std::string_view username);

}  // namespace tolvar::accounts
