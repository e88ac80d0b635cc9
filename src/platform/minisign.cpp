#include "platform/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "util/utf8.hpp"

namespace tolvar {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::optional<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8::sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<MinisignPublicKey> key_from_line(std::string_view line) {
  const auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<MinisignPublicKey> key_from_file_text(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return key_from_line(lines[1]);
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.starts_with(kUntrusted)) return key_from_file_text(text);
  if (auto key = key_from_line(text)) return key;
  if (auto file = decode_base64(text)) return key_from_file_text(*file);
  return std::nullopt;
}

void verify_minisign(std::string_view data, std::string_view signature_base64, const MinisignPublicKey& key) {
  const auto sig_text = decode_base64(signature_base64);
  if (!sig_text) throw SignatureError(SignatureFault::not_base64, "the signature is not valid base64");
  if (!valid_utf8(*sig_text)) {
    throw SignatureError(SignatureFault::not_text, "the signature does not decode to UTF-8 text");
  }
  const auto lines = lines_of(*sig_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    throw SignatureError(SignatureFault::garbled, "the signature is not a minisign signature");
  }
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    throw SignatureError(SignatureFault::garbled, "the signature lines have the wrong length or encoding");
  }
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    throw SignatureError(SignatureFault::garbled, "unsupported signature algorithm");
  }
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    throw SignatureError(SignatureFault::wrong_key, "the signature was made with another key");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int verified;
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), key.key.data());
  }
  if (verified != 0)
    throw SignatureError(SignatureFault::bad_signature, "the package does not match its signature");

  // The global signature covers the signature and the trusted comment.
  std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    throw SignatureError(SignatureFault::bad_global_signature,
                         "the trusted comment does not match its signature");
  }
}

}  // namespace tolvar
