/*
 * Builds key lines, signature texts and release records in the form minisign uses, with Ed25519
 * from libsodium. A TestSigningKey draws its key pair and key id once, when constructed;
 * public_key_line and sign put that same id before the key and before the signature, which lets a
 * verifier pair the two. The binary parts become text through base64.
 */
#include "support/minisign_keys.hpp"

#include <sodium.h>

#include <cstring>

namespace tolvar::test {

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) return {};
  // The macro counts the closing NUL: 3 bytes give a size of 5, and the resize below trims it to
  // the 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

TestSigningKey::TestSigningKey() {
  if (sodium_init() < 0) return;
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string TestSigningKey::public_key_line() const {
  // 2 + 8 + 32 = 42 bytes, so the line is 56 characters without padding. The tag is "Ed" for both
  // signing modes.
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  bytes.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
  return base64(bytes);
}

std::string TestSigningKey::sign(std::string_view data, bool prehashed, std::string_view trusted) const {
  unsigned char signature[crypto_sign_BYTES];
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key_.data());
  } else {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secret_key_.data());
  }
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  line.append(reinterpret_cast<const char*>(signature), sizeof signature);

  // The second signature covers the 64 bytes of the first followed by the trusted text without its
  // "trusted comment: " label, so changing either one invalidates it.
  std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
  global_input += trusted;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key_.data());
  return "untrusted comment: signature from test key\n" + base64(line) +
         "\ntrusted comment: " + std::string(trusted) + "\n" +
         base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

Json release_record(std::string_view version, const std::string& url, const std::string& signature,
                    std::string_view platform) {
  Json platforms = Json::object();
  platforms[std::string(platform)] = Json{{"url", url}, {"signature", signature}};
  return Json{{"version", version},
              {"notes", "Fixes"},
              {"pub_date", "2025-05-01T10:00:00Z"},
              {"platforms", platforms}};
}

}  // namespace tolvar::test
