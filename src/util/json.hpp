// Strict JSON reading and the project's JSON writers. Used by every reader of stored files, answers and
// replies. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvar {

using Json = nlohmann::ordered_json;

// What a JsonError is about, for readers that treat some faults differently (never read from the text).
enum class JsonFault : std::uint8_t { other, missing_field, duplicate_field };

// A fault found by the strict reader or by a typed accessor. `line` 0 means the fault has no position.
class JsonError : public std::runtime_error {
 public:
  JsonError(std::string description, std::size_t line = 0, std::size_t column = 0);
  JsonError(JsonFault fault, std::string description, std::size_t line = 0, std::size_t column = 0);
  // "missing field `key`" / "duplicate field `key`" with their faults.
  static JsonError missing_field(std::string_view key);
  static JsonError duplicate_field(std::string_view key, std::size_t line = 0, std::size_t column = 0);
  const std::string& description() const { return description_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  JsonFault fault() const { return fault_; }
  // The fault with no text taken from the document (values, parser excerpts): field faults name the field,
  // others only say where. For logs about files that may hold secrets.
  std::string describe_without_values() const;

 private:
  std::string description_;
  std::size_t line_;
  std::size_t column_;
  JsonFault fault_ = JsonFault::other;
};

namespace json {

// Deepest nesting of arrays and objects parse_strict accepts.
inline constexpr std::size_t kMaxNestingDepth = 512;

struct ParseOptions {
  bool allow_bom = false;             // skip one UTF-8 byte-order mark before the value
  bool allow_duplicate_keys = false;  // last one wins when allowed
  // A raw control character (U+0000 to U+001F) inside a string is taken as itself, as mod loaders read
  // their metadata; an escape followed by one is still refused.
  bool allow_raw_control_characters = false;
};

// Parses exactly one JSON value: no byte-order mark (unless allowed), no duplicate keys in objects,
// only whitespace after the value, nesting at most kMaxNestingDepth deep. Throws JsonError with line and
// column.
Json parse_strict(std::string_view text, ParseOptions options = {});

// Reads a whole file and parses it strictly. File errors are thrown as std::filesystem::filesystem_error.
Json parse_file_strict(const std::filesystem::path& path, ParseOptions options = {});

// Compact text: no whitespace between tokens. Invalid UTF-8 in strings is replaced, never thrown.
std::string dump_compact(const Json& value);
// Two-space pretty text for stored files (no trailing newline).
std::string dump_pretty(const Json& value);

// Typed reads that never coerce: integers must be written as integers and fit the type exactly.
// `what` names the field in the error ("expected u32" style descriptions).
std::string describe_type(const Json& value);
std::int64_t as_i64(const Json& value);
std::uint64_t as_u64(const Json& value);
std::int32_t as_i32(const Json& value);
std::uint32_t as_u32(const Json& value);
std::uint16_t as_u16(const Json& value);
std::uint8_t as_u8(const Json& value);
double as_f64(const Json& value);
bool as_bool(const Json& value);
const std::string& as_string(const Json& value);

// Field access in records: `require` throws "missing field `name`", `optional_field` answers nullptr for an
// absent key or a null value.
const Json& require(const Json& object, std::string_view key);
const Json* optional_field(const Json& object, std::string_view key);
void expect_object(const Json& value);
void expect_array(const Json& value);
// An optional member read as text or u64: nullopt for an absent key or a null value.
std::optional<std::string> optional_string(const Json& object, std::string_view key);
std::optional<std::uint64_t> optional_u64(const Json& object, std::string_view key);

// The JSON of an optional value: null when it is empty.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Enumerations written as words, matched exactly (case-sensitive). find_word answers the index of `word` in
// `words`; word_index throws JsonError "unknown variant `x`, expected one of `a`, `b` or `c`" instead of
// answering none; read_word reads the word from a string value.
std::optional<std::size_t> find_word(std::span<const std::string_view> words, std::string_view word);
std::size_t word_index(std::string_view word, std::span<const std::string_view> words);
std::size_t read_word(const Json& value, std::span<const std::string_view> words);

// The unit-variant form of a word: a string, or the one-member object {"<word>": null}. `by_name` reads the
// word (before the member's null check); any other value fails with "invalid type: ..., expected <what>".
template <typename ByName>
auto read_unit_variant(const Json& value, std::string_view what, ByName&& by_name) {
  if (value.is_object() && value.size() == 1) {
    auto it = value.begin();
    auto result = by_name(it.key());
    if (!it.value().is_null()) {
      throw JsonError("invalid type: " + describe_type(it.value()) + ", expected unit variant");
    }
    return result;
  }
  if (!value.is_string())
    throw JsonError("invalid type: " + describe_type(value) + ", expected " + std::string(what));
  return by_name(value.template get_ref<const std::string&>());
}
// read_word that also takes the unit-variant form.
std::size_t read_unit_word(const Json& value, std::span<const std::string_view> words);

}  // namespace json
}  // namespace tolvar
