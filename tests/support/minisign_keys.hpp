// minisign key pairs and signatures made in the test with libsodium (the form the minisign tool writes),
// and the release records a fake update server serves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tolvar::test {

std::string base64(std::string_view bytes);

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh key pair with a random key id
  // The second line of the .pub file.
  std::string public_key_line() const;
  // The .sig file's text; `prehashed` signs the BLAKE2b-512 digest ("ED"), else the data itself ("Ed").
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted = "timestamp:0") const;
  // The feed's `signature` member: base64 of the .sig text.
  std::string signature_field(std::string_view data, bool prehashed = true) const {
    return base64(sign(data, prehashed));
  }

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// {"version", "notes", "pub_date", "platforms": {"linux-x86_64-executable": {url, signature}}}.
Json release_record(std::string_view version, const std::string& url, const std::string& signature,
                    std::string_view platform = "linux-x86_64-executable");

}  // namespace tolvar::test
