// parse_strict on arbitrary bytes: it either throws JsonError or answers a value that survives a round trip;
// a text the strict reader takes reads alike when raw control characters are allowed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tolvar::json::ParseOptions options;
  options.allow_bom = (data[0] & 1) != 0;
  options.allow_duplicate_keys = (data[0] & 2) != 0;
  options.allow_raw_control_characters = (data[0] & 4) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tolvar::Json value;
  try {
    value = tolvar::json::parse_strict(text, options);
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
    return 0;
  }
  const std::string compact = tolvar::json::dump_compact(value);
  tolvar::Json again;
  try {
    again = tolvar::json::parse_strict(compact, {.allow_bom = false, .allow_duplicate_keys = true});
  } catch (const tolvar::JsonError&) {
    __builtin_trap();  // our own output must read back
  }
  // Invalid UTF-8 is replaced on writing (two keys may then read as one), so only compare when the text
  // holds no replacement character.
  if (compact.find("\xEF\xBF\xBD") == std::string::npos && tolvar::json::dump_compact(again) != compact)
    __builtin_trap();
  (void)tolvar::json::dump_pretty(value);
  if (options.allow_raw_control_characters) {
    tolvar::json::ParseOptions strict = options;
    strict.allow_raw_control_characters = false;
    try {
      if (tolvar::json::parse_strict(text, strict) != value) __builtin_trap();
    } catch (const tolvar::JsonError&) {
    }
  }
  return 0;
}
