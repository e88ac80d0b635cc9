// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding) over libsodium: encoding, and a strict
// decoder that wants the padding and zero bits after the last data bit. Pure functions; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvar {

// A text the strict decoder refused; what() says why ("Invalid symbol 45, offset 3.", "Invalid padding").
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string base64_encode(std::string_view bytes);
// Throws Base64Error.
std::string base64_decode_strict(std::string_view text);

}  // namespace tolvar
