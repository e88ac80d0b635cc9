/*
 * Converts account records to JSON and back. Writing is layered: the stored form of an account
 * starts from its page form and adds the tokens and the expiry, and the file form wraps a list of
 * stored accounts. Reading goes from the record through the list to the single account. An error
 * thrown at the innermost level passes through all of them, so a partly read result is never
 * returned.
 */
#include "services/accounts/auth_session.hpp"

namespace tolvar::accounts {

const char* session_type_name(SessionType type) {
  return type == SessionType::microsoft ? "microsoft" : "offline";
}

Json to_page_json(const AuthSession& session) {
  Json profile = Json::object();
  profile["id"] = session.profile.id;
  profile["name"] = session.profile.name;
  Json out = Json::object();
  out["session_type"] = session_type_name(session.session_type);
  out["profile"] = std::move(profile);
  return out;
}

Json to_page_json(const std::vector<AuthSession>& sessions) {
  Json out = Json::array();
  for (const auto& s : sessions) out.push_back(to_page_json(s));
  return out;
}

// Builds on to_page_json(), so a key added to the page form also lands in the stored form. A
// secret field belongs here and not there, or it would reach the pages.
Json to_stored_json(const AuthSession& session) {
  Json out = to_page_json(session);
  out["access_token"] = json::or_null(session.access_token);
  out["refresh_token"] = json::or_null(session.refresh_token);
  out["expires_at"] = json::or_null(session.expires_at);
  return out;
}

Json to_stored_json(const AccountsFile& file) {
  Json accounts = Json::array();
  for (const auto& s : file.accounts) accounts.push_back(to_stored_json(s));
  Json out = Json::object();
  out["accounts"] = std::move(accounts);
  out["active_profile_id"] = json::or_null(file.active_profile_id);
  return out;
}

AuthSession read_auth_session(const Json& value) {
  json::expect_object(value);
  AuthSession session;
  const std::string& type = json::as_string(json::require(value, "session_type"));
  if (type == "microsoft") {
    session.session_type = SessionType::microsoft;
  } else if (type == "offline") {
    session.session_type = SessionType::offline;
  } else {
    // An unknown kind is refused; it does not fall back to the SessionType::offline that a new
    // AuthSession starts with.
    throw JsonError("unknown variant `" + type + "`, expected `microsoft` or `offline`");
  }
  const Json& profile = json::require(value, "profile");
  json::expect_object(profile);
  session.profile.id = json::as_string(json::require(profile, "id"));
  session.profile.name = json::as_string(json::require(profile, "name"));
  session.access_token = json::optional_string(value, "access_token");
  session.refresh_token = json::optional_string(value, "refresh_token");
  // When the field is not found, `expires_at` stays unset, which keeps an unknown expiry distinct
  // from 0.
  if (const Json* expires = json::optional_field(value, "expires_at"))
    session.expires_at = json::as_i64(*expires);
  return session;
}

std::vector<AuthSession> read_accounts_file(const Json& value) {
  json::expect_array(value);
  std::vector<AuthSession> out;
  out.reserve(value.size());
  // One malformed account makes the whole list fail; it is not skipped.
  for (const auto& item : value) out.push_back(read_auth_session(item));
  return out;
}

AccountsFile read_accounts_record(const Json& value) {
  json::expect_object(value);
  AccountsFile file;
  if (auto it = value.find("accounts"); it != value.end()) file.accounts = read_accounts_file(*it);
  // The id is not compared with `accounts`, so callers must expect one that matches no entry.
  file.active_profile_id = json::optional_string(value, "active_profile_id");
  return file;
}

}  // namespace tolvar::accounts
