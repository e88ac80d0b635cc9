/*
 * Wraps OpenSSL's digests, random source and block encoder in functions that pass bytes and text
 * as strings. Tokens and the PKCE pair chain these functions, and the UUID is a patched MD5. A
 * failing digest or random source throws instead of returning a partial value.
 */
#include "services/accounts/auth_crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tolvar::accounts::auth_crypto {
namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
  return out;
}

std::string sha256(std::string_view data) {
  return digest(EVP_sha256(), data);
}
std::string md5(std::string_view data) {
  return digest(EVP_md5(), data);
}

std::string base64url(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. 32 bytes need 4 * 11 + 1 = 45; the call returns 44, and dropping one
  // '=' leaves 43.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string random_token(std::size_t bytes) {
  return base64url(random_bytes(bytes));
}

Pkce make_pkce() {
  Pkce pkce;
  pkce.verifier = random_token(32);
  // The hash covers the verifier's text, not the 32 bytes behind it, because the text is what the
  // server receives later.
  pkce.challenge = base64url(sha256(pkce.verifier));
  return pkce;
}

std::string uuid_v3_from_md5(std::string_view name) {
  std::string bytes = md5(name);
  // The high half of byte 6 becomes 3, the version: 0xff turns into 0x3f.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x30);
  // The top two bits of byte 8 become 10, the variant: 0xff turns into 0xbf.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace tolvar::accounts::auth_crypto
