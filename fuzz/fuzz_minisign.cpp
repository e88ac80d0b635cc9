// minisign on arbitrary bytes, picked by the first byte: a public key text alone, or three NUL-separated
// fields (public key text, signature field, package) verified as an update download is. A key reads or not;
// a verification passes or throws SignatureError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "platform/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input;
  if (!fuzz::split(data, size, input)) return 0;
  if ((input.selector & 1) == 0) {
    (void)tolvar::parse_minisign_public_key(input.rest);
    return 0;
  }
  const auto parts = fuzz::fields(input.rest, 3);
  const auto key = tolvar::parse_minisign_public_key(parts[0]);
  if (!key) return 0;
  try {
    tolvar::verify_minisign(parts[2], parts[1], *key);
  } catch (const tolvar::SignatureError&) {
  }
  return 0;
}
