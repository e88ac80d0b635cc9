// Shared by the reader harnesses: the input split into a selector byte and the rest, NUL-separated fields,
// and the check that what the launcher writes of a content record reads back to the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"

namespace fuzz {

struct Input {
  std::uint8_t selector = 0;
  std::string_view rest;
};

// Nothing for an empty input.
inline bool split(const std::uint8_t* data, std::size_t size, Input& out) {
  if (size == 0) return false;
  out.selector = data[0];
  out.rest = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  return true;
}

// A harness entry: the input split, then `read(selector, rest)`; a JsonError is a reader's expected refusal
// (its description still built), anything else reaches the fuzzer.
template <typename Read>
int read_input(const std::uint8_t* data, std::size_t size, Read read) {
  Input input;
  if (!split(data, size, input)) return 0;
  try {
    read(input.selector, input.rest);
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
  }
  return 0;
}

// The text cut at each NUL into `count` fields; the last one holds the rest (NULs included).
inline std::vector<std::string_view> fields(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t cut = text.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  out.push_back(text);
  while (out.size() < count) out.emplace_back();
  return out;
}

// Written with `write`, dumped compact (as the response cache keeps it) and read back with `read`: the
// same value, or a trap.
template <typename T, typename Write, typename Read>
void check_round_trip(const T& value, Write write, Read read) {
  const std::string text = tolvar::json::dump_compact(write(value));
  try {
    if (!(tolvar::json::read_text(text, read) == value)) __builtin_trap();
  } catch (const tolvar::JsonError&) {
    __builtin_trap();
  }
}

}  // namespace fuzz
