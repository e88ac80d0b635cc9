#include "services/accounts/offline_profile.hpp"

#include "services/accounts/auth_crypto.hpp"
#include "util/command_error.hpp"
#include "util/utf8.hpp"

namespace tolvar::accounts {

std::string offline_profile_id(std::string_view name) {
  return auth_crypto::uuid_v3_from_md5("OfflinePlayer:" + std::string(name));
}

AuthSession make_offline_session(std::string_view username) {
  std::string name(utf8::trim(username));
  if (name.empty() || name.size() > 16) {
    throw make_command_error(ErrorKind::invalid_input, "Enter a username between 1 and 16 characters.",
                             "invalid offline username");
  }
  AuthSession session;
  session.session_type = SessionType::offline;
  session.profile.id = offline_profile_id(name);
  session.profile.name = std::move(name);
  return session;
}

}  // namespace tolvar::accounts
