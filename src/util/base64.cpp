/*
 * Wraps libsodium's base64 calls in std::string. Decoding takes a text only when libsodium accepts
 * it up to its last character; after a refusal the text is scanned again, just to find words for
 * the exception.
 */
#include "util/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace tolvar {
namespace {

bool is_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string symbol_at(std::string_view text, std::size_t i) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
         std::to_string(i) + ".";
}

// Why libsodium refused `text`, in the words people know from other decoders.
std::string describe_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_symbol(text[i]) && text[i] != '=') return symbol_at(text, i);
  }
  const std::size_t end = std::min(text.find('='), text.size());
  // After the first '=' only more '=' may follow: "QQ=A" is reported as symbol 61, offset 2.
  if (text.find_first_not_of('=', end) != std::string_view::npos) return symbol_at(text, end);
  // One symbol left over carries six bits, too few for a byte.
  if (end % 4 == 1) return "Invalid input length.";
  if (text.size() % 4 != 0 || text.size() - end > 2) return "Invalid padding";
  // Symbols, length and padding fit by now, so the last data symbol is blamed for bits set past
  // the final byte: "QR==" gives symbol 82, offset 1.
  if (end > 0) {
    return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[end - 1])) + ", offset " +
           std::to_string(end - 1) + ".";
  }
  return "Invalid padding";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string base64_decode_strict(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw Base64Error(describe_fault(text));
  }
  out.resize(length);
  return out;
}

}  // namespace tolvar
