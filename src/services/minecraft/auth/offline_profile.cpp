/*
 * Builds an offline session from a typed name. make_offline_session trims the name, checks its
 * length and derives the profile id from the trimmed text, so blanks around a name do not change
 * the id. Trimming works on UTF-8 and steps over whole code points from both ends.
 */
#include "services/minecraft/auth/offline_profile.hpp"

#include "app/command_error.hpp"
#include "services/minecraft/auth/auth_crypto.hpp"

namespace tolvar {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000 || c == 0xfeff;
}

// Decodes the code point starting at `pos`; answers its length in bytes (1 for a stray byte).
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  // A stray or cut-off byte becomes U+FFFD, which is not white space, so trimming stops there; a
  // lone byte 0x85 is not taken for U+0085.
  if (len == 0 || pos + len > text.size()) {
    out = 0xfffd;
    return 1;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  // The bytes E3 80 80 give 3, then 0xC0, then 0x3000, the ideographic space.
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3f);
  out = c;
  return len;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(text[pos]) & 0xc0) == 0x80) --pos;
  return pos;
}

}  // namespace

std::string trim_blanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    char32_t c;
    const std::size_t len = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    char32_t c;
    // Both directions must agree on the length. In "a", a space and a stray 0x80, the walk back
    // stops at the space, 2 bytes from the end, which decodes as 1 byte, so nothing is cut.
    if (start < begin || decode_at(text, start, c) != end - start || !is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string offline_profile_id(std::string_view name) {
  return auth_crypto::uuid_v3_from_md5("OfflinePlayer:" + std::string(name));
}

AuthSession make_offline_session(std::string_view username) {
  std::string name = trim_blanks(username);
  if (name.empty() || name.size() > 16) {
    throw make_command_error("Enter a username between 1 and 16 characters.", "invalid offline username");
  }
  AuthSession session;
  session.session_type = SessionType::offline;
  // Derived before the move below takes the text out of `name`.
  session.profile.id = offline_profile_id(name);
  session.profile.name = std::move(name);
  return session;
}

}  // namespace tolvar
