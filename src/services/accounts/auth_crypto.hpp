// Small cryptographic helpers of the sign-in: random texts, PKCE pairs and name-based UUIDs, on OpenSSL.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvar::accounts::auth_crypto {

// `count` bytes from the system's secure random source; throws std::runtime_error when it fails.
std::string random_bytes(std::size_t count);
std::string sha256(std::string_view data);
std::string md5(std::string_view data);
// Base64 with the URL-safe alphabet and no padding.
std::string base64url(std::string_view data);

struct Pkce {
  std::string verifier;   // 43 characters of the unreserved set
  std::string challenge;  // base64url(SHA-256(verifier)), method S256
};
Pkce make_pkce();

// A random, URL-safe text carrying `bytes` bytes of entropy.
std::string random_token(std::size_t bytes = 32);

// The version-3 UUID (RFC 4122 layout, hyphenated lower case) whose 16 bytes are MD5(`name`).
std::string uuid_v3_from_md5(std::string_view name);

}  // namespace tolvar::accounts::auth_crypto
