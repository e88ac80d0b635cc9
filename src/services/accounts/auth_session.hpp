// The account records of auth.json and their two JSON forms: the stored form (tokens included) and the page
// form (kind and profile only). Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tolvar::accounts {

enum class SessionType { microsoft, offline };

struct MinecraftProfile {
  std::string id;    // the game profile id
  std::string name;  // the player name

  bool operator==(const MinecraftProfile&) const = default;
};

// One signed-in or offline account. Tokens stay on the native side: only `to_page_json` leaves it.
struct AuthSession {
  SessionType session_type = SessionType::offline;
  MinecraftProfile profile;
  std::optional<std::string> access_token;   // game token for the Minecraft services; offline: none
  std::optional<std::string> refresh_token;  // Microsoft refresh token; offline: none
  std::optional<std::int64_t> expires_at;    // Unix seconds when `access_token` expires

  bool operator==(const AuthSession&) const = default;
};

struct AccountsFile {
  std::vector<AuthSession> accounts;  // in file order
  std::optional<std::string> active_profile_id;

  bool operator==(const AccountsFile&) const = default;
};

const char* session_type_name(SessionType type);

// {session_type, profile: {id, name}}: the only form answered to the pages.
Json to_page_json(const AuthSession& session);
Json to_page_json(const std::vector<AuthSession>& sessions);

// Stored form of one account and of the whole file.
Json to_stored_json(const AuthSession& session);
Json to_stored_json(const AccountsFile& file);

// Reads one stored account; unknown keys are skipped. Throws JsonError on a missing or mistyped field.
AuthSession read_auth_session(const Json& value);
// Reads the value of `accounts` as a list of accounts. Throws JsonError.
std::vector<AuthSession> read_accounts_file(const Json& value);
// Reads the whole auth.json record: both keys optional, other keys skipped. Throws JsonError.
AccountsFile read_accounts_record(const Json& value);

}  // namespace tolvar::accounts
