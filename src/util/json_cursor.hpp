// A strict pull reader over JSON text for typed records read straight from answers: no document tree, unknown
// members skipped unbuilt, integers exact, UTF-8 checked, every fault a JsonError with its line and column.
// One cursor per text and thread; the text must outlive the cursor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tolvar::json {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // True (and the null consumed) when the next value is null.
  bool at_null();
  // Opens an object; then next_key() until it answers false at the closing brace. The key view holds until
  // the next call on the cursor.
  void begin_object();
  bool next_key(std::string_view& key);
  // Opens an array; then next_element() before each element until it answers false at the closing bracket.
  void begin_array();
  bool next_element();

  std::string read_string();
  bool read_bool();
  std::uint64_t read_u64();
  std::uint32_t read_u32();
  // A u64 that may also be written as a whole-number fraction (1234.0, 7.00); any other fraction, an
  // exponent, a negative or an out-of-range value is refused.
  std::uint64_t read_whole_u64();
  // Reads any value without keeping it (still checked as JSON).
  void skip();
  // Only whitespace may follow the value.
  void finish();

  // A fault at the current position; the type faults name the value found next ("invalid type: null,
  // expected a string").
  JsonError error(std::string description) const;
  JsonError error_at(std::size_t offset, std::string description, JsonFault fault = JsonFault::other) const;
  [[noreturn]] void fail_type(std::string_view expected);
  // The byte offset of the current position.
  std::size_t offset() const { return pos_; }

 private:
  char peek_char();
  void expect_char(char c, std::string_view what);
  // Parses the string at the cursor (after its opening quote) into `out`, or answers a view of the text when
  // it holds no escape.
  std::string_view scan_string(std::string& out);
  struct Number {
    std::string_view text;
    bool integer = false;
    bool negative = false;
  };
  Number scan_number();
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view name, bool whole_fractions = false);
  // The literal `true` or `false` at the cursor; any other word is a parse fault ("expected ident"), never a
  // type fault, so describing a value never reads it back through a reader that describes it again.
  bool scan_bool();
  void skip_value(int depth);
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_buffer_;
  // Per open container: whether the next member or element needs a comma first.
  std::vector<bool> need_comma_;
};

// The known keys of one record, each taken at most once: take() answers a key's index (npos for an unknown
// key) and refuses a known key seen before; require() names the first required key not seen.
class RecordFields {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  explicit RecordFields(std::span<const std::string_view> keys) : keys_(keys) {}
  std::size_t take(const Cursor& cursor, std::string_view key);
  bool seen(std::size_t index) const { return (seen_ >> index) & 1U; }
  void require(const Cursor& cursor, std::initializer_list<std::size_t> required) const;

 private:
  std::span<const std::string_view> keys_;
  std::uint64_t seen_ = 0;
};

// Shared member readers: a text or null, and an array of texts.
std::optional<std::string> read_optional_string(Cursor& cursor);
std::vector<std::string> read_string_list(Cursor& cursor);

// An array read element by element with `read(cursor)`.
template <typename Read>
auto read_list(Cursor& cursor, Read&& read) -> std::vector<decltype(read(cursor))> {
  std::vector<decltype(read(cursor))> out;
  cursor.begin_array();
  while (cursor.next_element()) out.push_back(read(cursor));
  return out;
}

// A reader of a value or null: none for null, else `read(cursor)`.
template <typename Read>
auto nullable(Read read) {
  return [read](Cursor& cursor) -> std::optional<decltype(read(cursor))> {
    if (cursor.at_null()) return std::nullopt;
    return read(cursor);
  };
}

// A reader of an array whose elements `read(cursor)` reads.
template <typename Read>
auto list_of(Read read) {
  return [read](Cursor& cursor) { return read_list(cursor, read); };
}

// A record member filled by `read` (a function of the cursor or a Cursor member function) in place of the
// reader of its type: an enumeration word, a nested record, a list of records, a fraction-tolerant count.
template <typename T, typename Read>
struct ReadWith {
  T& target;
  Read read;
};

template <typename T, typename Read>
ReadWith<T, Read> with(T& target, Read read) {
  return {target, read};
}

// A record member whose value `fill(cursor)` reads into fields of the record itself (an object of digests).
template <typename Fill>
struct ReadInto {
  Fill fill;
};

template <typename Fill>
ReadInto<Fill> into(Fill fill) {
  return {fill};
}

// The reader of each member type: a text, a text or null, an array of texts, u64, u32, a boolean.
inline void read_member(Cursor& cursor, std::string& value) {
  value = cursor.read_string();
}
inline void read_member(Cursor& cursor, std::optional<std::string>& value) {
  value = read_optional_string(cursor);
}
inline void read_member(Cursor& cursor, std::vector<std::string>& value) {
  value = read_string_list(cursor);
}
inline void read_member(Cursor& cursor, std::uint64_t& value) {
  value = cursor.read_u64();
}
inline void read_member(Cursor& cursor, std::uint32_t& value) {
  value = cursor.read_u32();
}
inline void read_member(Cursor& cursor, bool& value) {
  value = cursor.read_bool();
}
template <typename T, typename Read>
void read_member(Cursor& cursor, const ReadWith<T, Read>& member) {
  member.target = std::invoke(member.read, cursor);
}
template <typename Fill>
void read_member(Cursor& cursor, const ReadInto<Fill>& member) {
  member.fill(cursor);
}

// Reads the value of the member at `index` (of keys known to be within the record) into that member.
template <std::size_t... I, typename... Members>
void read_member_at(Cursor& cursor, std::size_t index, std::index_sequence<I...>, Members&... members) {
  (void)((index == I && (read_member(cursor, members), true)) || ...);
}

// Reads one object into a record: the value of keys[i] fills the i-th of `members` (a field, read by the
// reader of its type, a json::with or a json::into); unknown keys are skipped, a known key seen twice is
// refused, and then the first key of `required` (in declaration order) not seen is refused.
template <std::size_t N, typename... Members>
void read_record(Cursor& cursor, const std::array<std::string_view, N>& keys,
                 std::initializer_list<std::size_t> required, Members&&... members) {
  static_assert(sizeof...(Members) == N, "one member for each key");
  RecordFields fields(keys);
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    const std::size_t index = fields.take(cursor, key);
    if (index == RecordFields::npos) {
      cursor.skip();
    } else {
      read_member_at(cursor, index, std::index_sequence_for<Members...>{}, members...);
    }
  }
  fields.require(cursor, required);
}

// Reads one whole text with `read(cursor)`; only whitespace may follow.
template <typename Read>
auto read_text(std::string_view text, Read&& read) {
  Cursor cursor(text);
  auto value = read(cursor);
  cursor.finish();
  return value;
}

}  // namespace tolvar::json
