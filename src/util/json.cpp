/*
 * Parses JSON text strictly into an ordered tree and reads typed values back out, reporting
 * failures as JsonError. parse_strict can first rewrite raw control characters, then lets the
 * nlohmann parser feed StrictSax, which builds the tree and records the first failure; offsets are
 * mapped back to the caller's text to give a line and column. The readers further down check a
 * value's type and range before converting it. Their errors carry no position, because a parsed
 * value no longer knows where it came from.
 */
#include "util/json.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "util/fs.hpp"

namespace tolvar {

// A line of 0 means the position is unknown and leaves the suffix out of what(). The base class is
// initialised first, so it reads `description` before the move into description_ empties it.
JsonError::JsonError(std::string description, std::size_t line, std::size_t column)
    : std::runtime_error(line == 0 ? description
                                   : description + " at line " + std::to_string(line) + " column " +
                                         std::to_string(column)),
      description_(std::move(description)),
      line_(line),
      column_(column) {}

// A delegating constructor can't initialise members in its list, so the fault is set in the body.
JsonError::JsonError(JsonFault fault, std::string description, std::size_t line, std::size_t column)
    : JsonError(std::move(description), line, column) {
  fault_ = fault;
}

std::string JsonError::describe_without_values() const {
  std::string text = fault_ == JsonFault::other
                         ? (line_ == 0 ? "a value of the wrong type or range" : "not valid JSON")
                         : description_;
  if (line_ != 0) text += " at line " + std::to_string(line_) + " column " + std::to_string(column_);
  return text;
}

JsonError JsonError::missing_field(std::string_view key) {
  return JsonError(JsonFault::missing_field, "missing field `" + std::string(key) + "`");
}

JsonError JsonError::duplicate_field(std::string_view key, std::size_t line, std::size_t column) {
  return JsonError(JsonFault::duplicate_field, "duplicate field `" + std::string(key) + "`", line, column);
}

namespace json {
namespace {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column (1-based, column counts characters) of the byte at `offset`.
Position position_of(std::string_view text, std::size_t offset) {
  Position pos;
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++pos.line;
      // UTF-8 continuation bytes (10xxxxxx) add no column, so a character of several bytes counts
      // once.
      pos.column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++pos.column;
    }
  }
  ++pos.column;
  return pos;
}

// Builds an ordered_json value while rejecting duplicate keys inside one object.
class StrictSax {
 public:
  StrictSax(Json& root, std::string_view text, bool allow_duplicates)
      : root_(root), text_(text), allow_duplicates_(allow_duplicates) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    // The stack holds one entry per open container, so exactly kMaxNestingDepth levels are
    // accepted and the next opening bracket fails.
    if (stack_.size() >= kMaxNestingDepth) return too_deep();
    // The empty container is put into its parent first and then filled in place through the
    // pointer on the stack.
    Json* slot = place(Json::object());
    if (!slot) return false;
    stack_.push_back(slot);
    return true;
  }
  // A repeated key is found when its value is placed, before anything inside that value is read.
  bool key(std::string& k) {
    // One slot is enough for all levels: a key's value is placed before the next key event, so a
    // nested object may overwrite it.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxNestingDepth) return too_deep();
    Json* slot = place(Json::array());
    if (!slot) return false;
    stack_.push_back(slot);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The first recorded error is kept.
    if (!error_) {
      std::string what = ex.what();
      // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      auto colon = what.find(": ", what.find("parse error"));
      // Without "parse error" in the message both searches yield npos and the whole message is
      // kept.
      std::string description = colon == std::string::npos ? what : what.substr(colon + 2);
      if (description.rfind("syntax error while parsing value - ", 0) == 0) {
        // 35 is the length of the prefix matched above, including its trailing space.
        description = description.substr(35);
      }
      // The parser's position counts the bytes read, so it is one past the offending byte; raising
      // 0 to 1 keeps the subtraction below from wrapping.
      if (text_.empty() || position == 0) position = 1;
      error_position_ = position - 1;
      error_ = description;
    }
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& duplicate_key() const { return duplicate_key_; }
  std::size_t error_position() const { return error_position_; }
  void set_offset_hint(std::size_t) {}

 private:
  bool fail(std::string description) {
    error_ = std::move(description);
    // npos marks an error without a known offset; parse_strict then reports the start of the body,
    // unless a duplicate key was recorded, whose position it looks up itself.
    error_position_ = std::string_view::npos;
    return false;
  }
  // The events carry no position: find the opening bracket one level too deep (the text before it parsed,
  // so only strings need skipping).
  bool too_deep() {
    // Repeats the parser's bracket count over the text, so the depth here passes the limit at the
    // same bracket that made the stack check fail.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      if (in_string) {
        if (c == '\\') {
          // Skips the escaped character, so that `\"` does not end the string.
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxNestingDepth) {
          error_ = "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels";
          error_position_ = i;
          return false;
        }
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return fail("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }
  // Stores a value at the current point of the tree and returns where it now lives, or null for a
  // rejected duplicate key, which stops the parse. Pointers on the stack stay valid because only
  // the innermost open container grows: its finished children may move in memory, but no open
  // container is among them.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // When the key exists, ordered_map's emplace returns the old member and leaves `value`
    // unmoved, so it can still be assigned below.
    auto [member, added] = parent.get_ref<Json::object_t&>().emplace(pending_key_, std::move(value));
    if (!added) {
      if (!allow_duplicates_) {
        duplicate_key_ = pending_key_;
        fail("duplicate field `" + pending_key_ + "`");
        return nullptr;
      }
      member->second = std::move(value);  // the last one wins, in the first one's place
    }
    return &member->second;
  }
  bool put(Json value) { return place(std::move(value)) != nullptr; }

  Json& root_;
  std::string_view text_;
  bool allow_duplicates_;
  // The open containers, outermost first, as pointers into the tree under root_; empty at the top
  // level.
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::optional<std::string> error_;
  std::optional<std::string> duplicate_key_;
  std::size_t error_position_ = 0;
};

// Finds the byte offset of a duplicate key for the error position: the scan position is not exposed by the
// SAX interface, so search for the second occurrence of the quoted key.
std::size_t locate_duplicate(std::string_view text, const std::string& key) {
  std::string needle = "\"" + key + "\"";
  auto first = text.find(needle);
  if (first == std::string_view::npos) return 0;
  auto second = text.find(needle, first + 1);
  return second == std::string_view::npos ? first : second;
}

// The text with each raw control character inside a string written as a \u escape, and where (in that
// text) each escape begins; nothing when the text has none.
struct EscapedText {
  std::string text;
  // Ascending, since the escapes are recorded in text order; the binary search below relies on it.
  std::vector<std::size_t> escapes;
  // The offset in the original text of an offset in this one.
  std::size_t original_offset(std::size_t offset) const {
    // Each escape has six characters in place of one, so every escape that begins before the
    // offset added five. With a raw tab at offset 2 the escape fills 2 to 7; offset 8 has one
    // escape before it and maps to 3, while offset 2 has none and stays 2.
    const auto before = std::lower_bound(escapes.begin(), escapes.end(), offset) - escapes.begin();
    return offset - 5 * static_cast<std::size_t>(before);
  }
};

std::optional<EscapedText> escape_raw_control_characters(std::string_view text) {
  std::optional<EscapedText> out;
  bool in_string = false;
  // Start of the input not yet copied to the output; unchanged stretches are appended in one piece
  // when an escape is written.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      // Control characters outside strings are left alone, so line breaks between tokens remain
      // whitespace to the parser.
      in_string = c == '"';
    } else if (c == '\\') {
      ++i;  // the escaped character is the parser's to judge, a control character included
    } else if (c == '"') {
      in_string = false;
    } else if (c < 0x20) {
      if (!out) out.emplace();
      out->text.append(text.substr(copied, i - copied));
      // Must be recorded after the unchanged stretch is appended and before the escape is, so that
      // it is the offset of the backslash.
      out->escapes.push_back(out->text.size());
      static constexpr char kHex[] = "0123456789abcdef";
      out->text += "\\u00";
      out->text += kHex[c >> 4];
      out->text += kHex[c & 0xF];
      copied = i + 1;
    }
  }
  if (out) out->text.append(text.substr(copied));
  return out;
}

}  // namespace

// Throws JsonError on any input that is not one complete JSON value. Positions in errors refer to
// `text` as passed in, byte-order mark included, even when the parser saw a rewritten copy.
Json parse_strict(std::string_view text, ParseOptions options) {
  std::string_view body = text;
  const bool has_bom = body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
                       static_cast<unsigned char>(body[1]) == 0xBB &&
                       static_cast<unsigned char>(body[2]) == 0xBF;
  std::size_t shift = 0;
  if (has_bom) {
    if (!options.allow_bom) throw JsonError("expected value (byte-order mark found)", 1, 1);
    body.remove_prefix(3);
    shift = 3;
  }
  // Must stay alive until the parse and the error handling are done, because `parsed` may be a
  // view into it.
  const auto escaped =
      options.allow_raw_control_characters ? escape_raw_control_characters(body) : std::nullopt;
  const std::string_view parsed = escaped ? std::string_view(escaped->text) : body;
  const auto original = [&](std::size_t offset) {
    // Undoes the two changes in reverse order: first the escapes, whose offsets are relative to
    // the body, then the three bytes of the mark.
    return (escaped ? escaped->original_offset(offset) : offset) + shift;
  };
  Json root;
  StrictSax sax(root, parsed, options.allow_duplicate_keys);
  // The last two arguments make trailing content after the value an error and refuse comments.
  const bool ok = Json::sax_parse(parsed.begin(), parsed.end(), &sax, nlohmann::detail::input_format_t::json,
                                  true, false);
  if (!ok || sax.error()) {
    std::string description = sax.error().value_or("invalid JSON");
    std::size_t offset = sax.error_position();
    // Checked first because a duplicate key also sets the general error, which would lose the
    // specific fault and the key's position.
    if (sax.duplicate_key()) {
      Position pos = position_of(text, original(locate_duplicate(parsed, *sax.duplicate_key())));
      throw JsonError::duplicate_field(*sax.duplicate_key(), pos.line, pos.column);
    }
    if (offset == std::string_view::npos) offset = 0;
    Position pos = position_of(text, original(offset));
    throw JsonError(description, pos.line, pos.column);
  }
  return root;
}

Json parse_file_strict(const std::filesystem::path& path, ParseOptions options) {
  return parse_strict(fs::read_file(path), options);
}

// Invalid UTF-8 in a string is written as the replacement character; the library's default handler
// would throw instead.
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Words for error messages. Scalars include their value, so the result can quote input; arrays and
// objects are only named.
std::string describe_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump adds the quotes and escapes, so the message shows the string as JSON.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

// For a value of the wrong kind; range_error is for a number of the right kind that does not fit.
[[noreturn]] void type_error(const Json& value, std::string_view expected) {
  throw JsonError("invalid type: " + describe_type(value) + ", expected " + std::string(expected));
}

[[noreturn]] void range_error(const Json& value, std::string_view expected) {
  throw JsonError("invalid value: " + describe_type(value) + ", expected " + std::string(expected));
}

template <typename T>
T as_integer(const Json& value, std::string_view name) {
  // Must come before the signed case: is_number_integer is also true for unsigned values, and
  // reading one above the int64 maximum as signed would turn it negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) range_error(value, name);
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Negative values have to be ruled out before the cast in the next check, which would turn
      // them into huge positive ones.
      if (v < 0) range_error(value, name);
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) range_error(value, name);
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) range_error(value, name);
    }
    return static_cast<T>(v);
  }
  type_error(value, name);
}

}  // namespace

std::int64_t as_i64(const Json& v) {
  return as_integer<std::int64_t>(v, "i64");
}
std::uint64_t as_u64(const Json& v) {
  return as_integer<std::uint64_t>(v, "u64");
}
std::int32_t as_i32(const Json& v) {
  return as_integer<std::int32_t>(v, "i32");
}
std::uint32_t as_u32(const Json& v) {
  return as_integer<std::uint32_t>(v, "u32");
}
std::uint16_t as_u16(const Json& v) {
  return as_integer<std::uint16_t>(v, "u16");
}
std::uint8_t as_u8(const Json& v) {
  return as_integer<std::uint8_t>(v, "u8");
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
double as_f64(const Json& v) {
  if (!v.is_number()) type_error(v, "f64");
  return v.get<double>();
}

bool as_bool(const Json& v) {
  if (!v.is_boolean()) type_error(v, "a boolean");
  return v.get<bool>();
}

// The reference points into `v`, so it must not outlive that value or be used after it changes.
const std::string& as_string(const Json& v) {
  if (!v.is_string()) type_error(v, "a string");
  return v.get_ref<const std::string&>();
}

void expect_object(const Json& v) {
  if (!v.is_object()) type_error(v, "a map");
}

void expect_array(const Json& v) {
  if (!v.is_array()) type_error(v, "a sequence");
}

// A key that is present with null counts as found and the null is returned; optional_field treats
// that case as absent. The reference points into `object`.
const Json& require(const Json& object, std::string_view key) {
  expect_object(object);
  auto it = object.find(key);
  if (it == object.end()) throw JsonError::missing_field(key);
  return *it;
}

// Null stands for both a missing key and an explicit null. A non-object still throws, and the
// pointer is valid only as long as `object` is unchanged.
const Json* optional_field(const Json& object, std::string_view key) {
  expect_object(object);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Only absence or null gives an empty result; a value of another type throws.
std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  const Json* v = optional_field(object, key);
  if (!v) return std::nullopt;
  return as_string(*v);
}

std::optional<std::uint64_t> optional_u64(const Json& object, std::string_view key) {
  const Json* v = optional_field(object, key);
  if (!v) return std::nullopt;
  return as_u64(*v);
}

// Exact, case-sensitive comparison; the index of the first match is returned.
std::optional<std::size_t> find_word(std::span<const std::string_view> words, std::string_view word) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::nullopt;
}

// As find_word, but an unknown word throws with the accepted words listed.
std::size_t word_index(std::string_view word, std::span<const std::string_view> words) {
  if (auto i = find_word(words, word)) return *i;
  std::string expected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word is joined with "or", the others with commas: three words give "one of `a`, `b`
    // or `c`", and a single one is shown without "one of".
    if (i > 0) expected += i + 1 == words.size() ? " or " : ", ";
    expected += "`" + std::string(words[i]) + "`";
  }
  throw JsonError("unknown variant `" + std::string(word) + "`, expected " +
                  (words.size() == 1 ? expected : "one of " + expected));
}

std::size_t read_word(const Json& value, std::span<const std::string_view> words) {
  return word_index(as_string(value), words);
}

// Matching is left to word_index, so an unknown word is reported with the same text as in
// read_word.
std::size_t read_unit_word(const Json& value, std::span<const std::string_view> words) {
  return read_unit_variant(value, "a unit variant name",
                           [&](const std::string& word) { return word_index(word, words); });
}

}  // namespace json
}  // namespace tolvar
