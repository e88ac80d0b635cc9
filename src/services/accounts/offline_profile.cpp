/*
 * Turns a typed player name into an offline session: the name is trimmed and checked first, and
 * the id is derived from the trimmed text, so surrounding spaces don't give a player a second id.
 */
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
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8::sequence_length(name, i, &cp);
    // A length of 0 marks bytes that don't decode at i; it has to be caught here, since adding 0
    // to i would loop forever.
    if (len == 0 || utf8::is_hidden_character(cp)) {
      throw make_command_error(ErrorKind::invalid_input,
                               "A username can't contain control characters, invisible characters or "
                               "spaces other than a plain space.",
                               "hidden character in offline username");
    }
    i += len;
  }
  AuthSession session;
  session.session_type = SessionType::offline;
  // The id is computed before the next line moves `name` away.
  session.profile.id = offline_profile_id(name);
  session.profile.name = std::move(name);
  return session;
}

}  // namespace tolvar::accounts
