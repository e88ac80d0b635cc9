/*
 * Turns minisign text into fixed-size keys and signatures and checks data against them with
 * libsodium. Base64 passes through one strict decoder, which also initialises the library, so the
 * constructor's first decode comes before any other libsodium call. The constructor parses and
 * stores the signature, or stores the fault it met; update() feeds the hash in the prehashed case,
 * and verify() throws the stored fault, then checks the data, then the trusted comment. A
 * prehashed verifier gives up its hash in verify(), so it can check once.
 */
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

// The static runs sodium_init() once, even with several threads arriving together. It returns 0 at
// first and 1 when already initialised, so only a negative result is a failure. That failure is no
// SignatureError, so it leaves the MinisignVerifier constructor at once instead of being stored.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::optional<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Room for every full group of four characters plus one partial group: a 56-character key line
  // gets 45 bytes and decodes to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, blanks and line breaks are not skipped. Since `end` is passed, decoding
  // may stop early without an error, so `end` must also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, while
// blank lines inside are kept: "a\r\n\nb\n" gives "a", "" and "b". Keeping them matters because
// callers pick lines by position.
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
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. A key is marked "Ed"
  // even when its signatures are prehashed, so "ED" is not accepted here.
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
  // The strict decoder would refuse a trailing newline or blank, so they go before any form is
  // tried.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.starts_with(kUntrusted)) return key_from_file_text(text);
  // A bare key line and an encoded file are both plain base64, so the decoded bytes decide: file
  // text does not begin with "Ed" and falls through to the next attempt.
  if (auto key = key_from_line(text)) return key;
  if (auto file = decode_base64(text)) return key_from_file_text(*file);
  return std::nullopt;
}

struct MinisignVerifier::Hash {
  crypto_generichash_state state;
};

// Signature faults are caught and kept for verify(), so construction succeeds even with an
// unusable signature. Other exceptions pass through.
MinisignVerifier::MinisignVerifier(std::string_view signature_base64, const MinisignPublicKey& key)
    : key_(key) {
  try {
    const auto sig_text = decode_base64(signature_base64);
    if (!sig_text) throw SignatureError(SignatureFault::not_base64, "the signature is not valid base64");
    if (!utf8::is_valid(*sig_text)) {
      throw SignatureError(SignatureFault::not_text, "the signature does not decode to UTF-8 text");
    }
    const auto lines = lines_of(*sig_text);
    // Four lines are needed: untrusted comment, signature, trusted comment, global signature.
    // Further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
      throw SignatureError(SignatureFault::garbled, "the signature is not a minisign signature");
    }
    const auto sig = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    // The signature line holds 2 bytes of algorithm, 8 of key id and 64 of signature, so 74; the
    // global line is a bare 64-byte signature.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
      throw SignatureError(SignatureFault::garbled, "the signature lines have the wrong length or encoding");
    }
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") {
      throw SignatureError(SignatureFault::garbled, "unsupported signature algorithm");
    }
    // Comparing key ids first lets a signature from another key be told apart from altered data,
    // which would otherwise both end as bad_signature.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
      throw SignatureError(SignatureFault::wrong_key, "the signature was made with another key");
    }
    std::memcpy(signature_.data(), sig->data() + 10, crypto_sign_BYTES);
    std::memcpy(global_.data(), global->data(), crypto_sign_BYTES);
    // Copied, because the line is a view into `sig_text`, which ends with this block.
    trusted_comment_ = std::string(lines[2].substr(kTrusted.size()));
    if (algorithm == "ED") {
      // `hash_` is set only once every check has passed, so after a fault update() does nothing.
      hash_ = std::make_unique<Hash>();
      crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
      prehashed_ = true;
    }
  } catch (const SignatureError& e) {
    fault_ = e;
  }
}

// Defined here because unique_ptr needs the complete Hash to delete it, and the header only
// declares that type.
MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::update(std::string_view chunk) {
  if (!hash_) return;
  crypto_generichash_update(&hash_->state, reinterpret_cast<const unsigned char*>(chunk.data()),
                            chunk.size());
}

void MinisignVerifier::verify(std::string_view whole) {
  if (fault_) throw *fault_;
  int verified;
  if (hash_) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash_->state, digest, sizeof digest);
    // Finalising uses up the state. With `hash_` empty and `prehashed_` still true, a second call
    // reaches the logic_error below instead of checking `whole` as a legacy message.
    hash_.reset();
    verified = crypto_sign_verify_detached(signature_.data(), digest, sizeof digest, key_.key.data());
  } else if (prehashed_) {
    throw std::logic_error("a minisign verifier checks once");
  } else {
    verified =
        crypto_sign_verify_detached(signature_.data(), reinterpret_cast<const unsigned char*>(whole.data()),
                                    whole.size(), key_.key.data());
  }
  if (verified != 0)
    throw SignatureError(SignatureFault::bad_signature, "the package does not match its signature");

  // The global signature covers the signature and the trusted comment.
  std::string signed_comment(reinterpret_cast<const char*>(signature_.data()), crypto_sign_BYTES);
  // The signed message is the 64 raw signature bytes followed by the comment text without its
  // "trusted comment: " prefix.
  signed_comment += trusted_comment_;
  if (crypto_sign_verify_detached(global_.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key_.key.data()) != 0) {
    throw SignatureError(SignatureFault::bad_global_signature,
                         "the trusted comment does not match its signature");
  }
}

void verify_minisign(std::string_view data, std::string_view signature_base64, const MinisignPublicKey& key) {
  MinisignVerifier verifier(signature_base64, key);
  // Both calls get the data, but one of them uses it: update() for a prehashed signature, verify()
  // for a legacy one.
  verifier.update(data);
  verifier.verify(data);
}

}  // namespace tolvar
