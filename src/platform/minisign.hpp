// minisign signatures over libsodium: the public key (a .pub file's key line, the whole file, or the base64
// of the whole file) and the verification of a package against the base64 of a .sig file's text, pure
// Ed25519 ("Ed") and BLAKE2b-512 prehashed ("ED"), trusted comment included. Pure; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvar {

enum class SignatureFault : std::uint8_t {
  not_base64,            // the signature field is not base64
  not_text,              // it decodes to bytes that are not UTF-8 text
  garbled,               // the .sig text does not have the minisign form
  wrong_key,             // made with another key
  bad_signature,         // the package does not match
  bad_global_signature,  // the trusted comment does not match
};

class SignatureError : public std::runtime_error {
 public:
  SignatureError(SignatureFault fault, const std::string& text) : std::runtime_error(text), fault(fault) {}
  SignatureFault fault;
};

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// nullopt when `text` holds no minisign Ed25519 public key.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Throws SignatureError unless `signature_base64` (the base64 of a .sig file's text) signs `data` with `key`.
void verify_minisign(std::string_view data, std::string_view signature_base64, const MinisignPublicKey& key);

// The same check over data that arrives in pieces. A prehashed signature ("ED") takes the data through
// update() (BLAKE2b-512, nothing kept); a legacy one ("Ed") signs the message itself, so verify() needs it
// whole. A fault of the signature text or its key id is kept and thrown by verify(), after the data, as
// verify_minisign does.
class MinisignVerifier {
 public:
  MinisignVerifier(std::string_view signature_base64, const MinisignPublicKey& key);
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;
  ~MinisignVerifier();

  // True for a legacy signature that read well: verify() then needs the data whole, update() keeps nothing.
  bool needs_whole() const { return !fault_ && !prehashed_; }
  void update(std::string_view chunk);
  // Throws SignatureError. `whole` is read only for a legacy signature.
  void verify(std::string_view whole = {});

 private:
  MinisignPublicKey key_;
  std::optional<SignatureError> fault_;
  bool prehashed_ = false;
  std::array<unsigned char, 64> signature_{};
  std::array<unsigned char, 64> global_{};
  std::string trusted_comment_;
  struct Hash;
  std::unique_ptr<Hash> hash_;  // the running BLAKE2b-512 of a prehashed signature
};

}  // namespace tolvar
