/*
 * Walks JSON text once from front to back, turning it into typed values as the caller asks for
 * them. All reads share one position: peek_char moves it past whitespace to the next token, and
 * the scanners advance it over what they accept. A stack with one flag per container opened
 * through begin_object or begin_array tracks commas, so each opening call must be followed by
 * next_key or next_element until it answers false. A value of the wrong type goes through
 * fail_type, which describes what stands there before throwing. RecordFields sits on top and
 * tracks which known keys of a record have been met.
 */
#include "util/json_cursor.hpp"

#include <limits>

#include "util/utf8.hpp"

namespace tolvar::json {
namespace {

// Bounds the recursion of skip_value only; containers opened through begin_object and begin_array
// do not count towards it. The outermost skipped value has depth 0, so 257 nested arrays pass and
// one more is refused.
constexpr int kMaxDepth = 256;

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonError Cursor::error(std::string description) const {
  return error_at(pos_, std::move(description));
}

// Line and column are counted from the start of the text on each call, so the cursor keeps no line
// state and the cost falls only on faults. Offsets past the end are clamped to it. UTF-8
// continuation bytes (10xxxxxx) do not advance the column, so it counts characters: after a line
// break, the x in "é"x is at column 4 although it is the fifth byte.
JsonError Cursor::error_at(std::size_t offset, std::string description, JsonFault fault) const {
  std::size_t line = 1;
  std::size_t column = 0;
  if (offset > text_.size()) offset = text_.size();
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return JsonError(fault, std::move(description), line, column + 1);
}

// Leaves the position on the character it returns. The throw at the end of the text is what lets
// callers index text_[pos_] or step over that character without a bounds check of their own.
char Cursor::peek_char() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) throw error("EOF while parsing a value");
  return text_[pos_];
}

void Cursor::expect_char(char c, std::string_view what) {
  if (peek_char() != c) throw error("expected " + std::string(what));
  ++pos_;
}

// When the answer is false only whitespace has been passed, so the caller can go on to read the
// value itself. A word that starts with n but is not null is a fault, not a false.
bool Cursor::at_null() {
  if (peek_char() != 'n') return false;
  if (text_.substr(pos_, 4) != "null") throw error("expected ident");
  pos_ += 4;
  return true;
}

void Cursor::begin_object() {
  if (peek_char() != '{') fail_type("a map");
  ++pos_;
  need_comma_.push_back(false);
}

bool Cursor::next_key(std::string_view& key) {
  char c = peek_char();
  if (c == '}') {
    ++pos_;
    need_comma_.pop_back();
    return false;
  }
  // The closing brace was tested before this point, so after a comma only a key will do: {"a":1,}
  // stops at the brace with "key must be a string".
  if (need_comma_.back()) {
    if (c != ',') throw error("expected `,` or `}`");
    ++pos_;
    c = peek_char();
  }
  if (c != '"') throw error("key must be a string");
  ++pos_;
  key = scan_string(key_buffer_);
  expect_char(':', "`:`");
  need_comma_.back() = true;
  return true;
}

void Cursor::begin_array() {
  if (peek_char() != '[') fail_type("a sequence");
  ++pos_;
  need_comma_.push_back(false);
}

// The comma is consumed but what follows it is not examined. In [1,] the call after the 1 answers
// true, and the reader of the element then fails on the bracket.
bool Cursor::next_element() {
  const char c = peek_char();
  if (c == ']') {
    ++pos_;
    need_comma_.pop_back();
    return false;
  }
  if (need_comma_.back()) {
    if (c != ',') throw error("expected `,` or `]`");
    ++pos_;
  }
  need_comma_.back() = true;
  return true;
}

// Starts just after the opening quote and ends just after the closing one. The first loop copies
// nothing; at the first backslash the text so far moves to `out` and the second loop decodes the
// rest there. The result therefore points either into the text or into `out`, and `out` must live
// as long as the view is used.
std::string_view Cursor::scan_string(std::string& out) {
  const std::size_t start = pos_;
  // Fast path: no escape, the text itself is the value.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return text_.substr(start, pos_ - 1 - start);
    }
    if (c == '\\') break;
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) throw error("control character (\\u0000-\\u001F) found while parsing a string");
    if (byte < 0x80) {
      ++pos_;
    } else {
      const std::size_t len = utf8::sequence_length(text_, pos_);
      if (len == 0) throw error("invalid unicode code point");
      pos_ += len;
    }
  }
  if (pos_ >= text_.size()) throw error("EOF while parsing a string");
  out.assign(text_.substr(start, pos_ - start));
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) throw error("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      const std::size_t len = byte < 0x80 ? 1 : utf8::sequence_length(text_, pos_);
      if (len == 0) throw error("invalid unicode code point");
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    // A backslash as the last byte leaves the loop and ends in the EOF fault below.
    if (++pos_ >= text_.size()) break;
    switch (text_[pos_++]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto read_hex4 = [&]() -> char32_t {
          // Checked up front so that the four reads below stay inside the text.
          if (pos_ + 4 > text_.size()) throw error("EOF while parsing a string");
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_ + i]);
            if (h < 0) throw error("invalid escape");
            v = (v << 4) | static_cast<char32_t>(h);
          }
          pos_ += 4;
          return v;
        };
        char32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw error("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") throw error("lone leading surrogate in hex escape");
          pos_ += 2;
          const char32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) throw error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default:
        // The switch already stepped past the letter; going back makes the fault point at it.
        --pos_;
        throw error("invalid escape");
    }
  }
  throw error("EOF while parsing a string");
}

// Checks the spelling and converts nothing. `integer` means written without fraction or exponent,
// so 1.0 and 1e3 are not integers whatever their value.
Cursor::Number Cursor::scan_number() {
  Number n;
  const std::size_t start = pos_;
  n.integer = true;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ - from;
  };
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) throw error("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
    if (pos_ < text_.size() && is_digit(text_[pos_])) throw error("invalid number");
  } else {
    digits();
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    n.integer = false;
    if (digits() == 0) throw error("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    n.integer = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) throw error("invalid number");
  }
  n.text = text_.substr(start, pos_ - start);
  return n;
}

// Works on the digits as text and never through a double, so values above 2^53 stay exact. The
// start offset is kept because the position is already past the number when a fault is thrown.
std::uint64_t Cursor::read_unsigned(std::uint64_t max, std::string_view name, bool whole_fractions) {
  const char c = peek_char();
  if (c != '-' && !is_digit(c)) fail_type(name);
  const std::size_t start = pos_;
  const Number n = scan_number();
  std::string_view whole = n.text;
  if (!n.integer) {
    const std::size_t dot = whole.find('.');
    // For 7.00 nothing but zeros follows the dot, so the part before it, 7, is converted as an
    // integer. 7.50 and 7.0e1 fail this test.
    const bool zero_fraction = whole_fractions && dot != std::string_view::npos &&
                               whole.find_first_of("eE") == std::string_view::npos &&
                               whole.find_first_not_of('0', dot + 1) == std::string_view::npos;
    if (!zero_fraction) {
      throw error_at(
          start, "invalid type: floating point `" + std::string(n.text) + "`, expected " + std::string(name));
    }
    whole = whole.substr(0, dot);
  }
  std::uint64_t value = 0;
  // Any negative number is out of range except zero written with a minus sign.
  bool fits = !n.negative || whole == "-0";
  for (const char d : whole) {
    // Passes over the minus sign of -0, and ignores the remaining digits once the value is known
    // not to fit.
    if (!fits || !is_digit(d)) continue;
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests value * 10 + digit against the limit without computing it, since the sum could wrap.
    // With value 1844674407370955161, digit 5 gives exactly the u64 maximum and passes, while
    // digit 6 does not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      fits = false;
    } else {
      value = value * 10 + digit;
    }
  }
  if (!fits || value > max) {
    throw error_at(start, "invalid value: " + std::string(n.integer ? "integer" : "floating point") + " `" +
                              std::string(n.text) + "`, expected " + std::string(name));
  }
  return value;
}

std::uint64_t Cursor::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::uint64_t Cursor::read_whole_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64", true);
}

std::uint32_t Cursor::read_u32() {
  return static_cast<std::uint32_t>(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::string Cursor::read_string() {
  if (peek_char() != '"') fail_type("a string");
  ++pos_;
  std::string buffer;
  const std::string_view value = scan_string(buffer);
  // Equal pointers mean scan_string decoded into the buffer, which can then be returned without
  // another copy.
  if (value.data() == buffer.data()) return buffer;
  return std::string(value);
}

bool Cursor::read_bool() {
  const char c = peek_char();
  if (c != 't' && c != 'f') fail_type("a boolean");
  return scan_bool();
}

bool Cursor::scan_bool() {
  if (text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  throw error("expected ident");
}

void Cursor::skip() {
  skip_value(0);
}

// Tracks commas in a local flag rather than in need_comma_, so a skip in the middle of a record
// leaves the caller's containers untouched. Strings and numbers go through the same scanners as
// wanted values, but repeated keys inside skipped objects are not noticed.
void Cursor::skip_value(int depth) {
  if (depth > kMaxDepth) throw error("recursion limit exceeded");
  const char c = peek_char();
  std::string scratch;
  switch (c) {
    case '{': {
      ++pos_;
      bool first = true;
      while (true) {
        char k = peek_char();
        if (k == '}') break;
        if (!first) {
          if (k != ',') throw error("expected `,` or `}`");
          ++pos_;
          k = peek_char();
        }
        if (k != '"') throw error("key must be a string");
        ++pos_;
        scan_string(scratch);
        expect_char(':', "`:`");
        skip_value(depth + 1);
        first = false;
      }
      ++pos_;
      return;
    }
    case '[': {
      ++pos_;
      bool first = true;
      while (true) {
        const char k = peek_char();
        if (k == ']') break;
        if (!first) {
          if (k != ',') throw error("expected `,` or `]`");
          ++pos_;
        }
        skip_value(depth + 1);
        first = false;
      }
      ++pos_;
      return;
    }
    case '"':
      ++pos_;
      scan_string(scratch);
      return;
    case 't':
    case 'f':
      scan_bool();
      return;
    case 'n':
      at_null();
      return;
    default:
      if (c == '-' || is_digit(c)) {
        scan_number();
        return;
      }
      throw error("expected value");
  }
}

// Does not use peek_char, because reaching the end is the success case here and peek_char would
// throw.
void Cursor::finish() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ != text_.size()) throw error("trailing characters");
}

// Containers are named from their opening character alone. Scalars are scanned in full, which
// moves the position and lets a malformed one raise its own parse fault.
std::string Cursor::describe_next() {
  const char c = peek_char();
  switch (c) {
    case '{':
      return "map";
    case '[':
      return "sequence";
    case 'n':
      return at_null() ? "null" : "value";
    case 't':
    case 'f':
      return std::string("boolean `") + (scan_bool() ? "true" : "false") + "`";
    case '"': {
      ++pos_;
      std::string buffer;
      const std::string value(scan_string(buffer));
      // Dumping through Json quotes and escapes the decoded text again for the message.
      return "string " + Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    default:
      if (c == '-' || is_digit(c)) {
        const Number n = scan_number();
        return (n.integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
      }
      throw error("expected value");
  }
}

void Cursor::fail_type(std::string_view expected) {
  peek_char();
  // Saved after whitespace is skipped and before describe_next moves on, so the fault points at
  // the first character of the offending value.
  const std::size_t start = pos_;
  const std::string found = describe_next();
  throw error_at(start, "invalid type: " + found + ", expected " + std::string(expected));
}

// Bit i of seen_ stands for keys_[i], so taking the third key sets the value 4. The mask has 64
// bits, so a record can have at most 64 known keys.
std::size_t RecordFields::take(const Cursor& cursor, std::string_view key) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] != key) continue;
    if (seen(i)) {
      throw cursor.error_at(cursor.offset(), "duplicate field `" + std::string(key) + "`",
                            JsonFault::duplicate_field);
    }
    seen_ |= std::uint64_t{1} << i;
    return i;
  }
  return npos;
}

// The order of `required` decides which missing field is reported. read_record calls this after
// the closing brace, so the position given is just past the object.
void RecordFields::require(const Cursor& cursor, std::initializer_list<std::size_t> required) const {
  for (const std::size_t i : required) {
    if (!seen(i)) {
      throw cursor.error_at(cursor.offset(), "missing field `" + std::string(keys_[i]) + "`",
                            JsonFault::missing_field);
    }
  }
}

std::optional<std::string> read_optional_string(Cursor& cursor) {
  if (cursor.at_null()) return std::nullopt;
  return cursor.read_string();
}

// An empty array gives an empty vector; a null element is refused by read_string as a type fault.
std::vector<std::string> read_string_list(Cursor& cursor) {
  std::vector<std::string> out;
  cursor.begin_array();
  while (cursor.next_element()) out.push_back(cursor.read_string());
  return out;
}

}  // namespace tolvar::json
