/*
 * Checks the JSON cursor and the record readers built on it, mainly the exact text, kind and
 * position of their errors. A hand-written reader walks an object key by key and serves as the
 * reference; a second reader fills the same struct through read_record and must give the same
 * outcome for a list of good and bad texts. A larger record then adds per-member readers, nested
 * objects and lists. Positions count lines and characters from 1, and characters are not the same
 * as bytes.
 */
#include "util/json_cursor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvar {
namespace {

// A record of two required and three optional members read the way the content readers do.
struct Pair {
  std::string name;
  std::uint64_t size = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};

// The case numbers are positions in keys, so the two must change together. Each branch has to
// consume exactly one value, unknown members included, or the next next_key call would start in
// the wrong place. The required members are checked after the loop, once the whole object has been
// read; that is why a missing field is reported just behind the closing brace.
Pair read_pair(json::Cursor& c) {
  static constexpr std::array<std::string_view, 5> keys{"name", "size", "flag", "note", "tags"};
  Pair p;
  json::RecordFields fields(keys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    // Repeated keys are caught here, before the value is read, so a duplicate is reported at the
    // start of its second value.
    switch (fields.take(c, key)) {
      case 0:
        p.name = c.read_string();
        break;
      case 1:
        p.size = c.read_u64();
        break;
      case 2:
        p.flag = c.read_bool();
        break;
      case 3:
        p.note = json::read_optional_string(c);
        break;
      case 4:
        p.tags = json::read_string_list(c);
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 1});
  return p;
}

// Gives the error message, or the word "read" when no error came, so a text that is wrongly
// accepted shows up as a plain mismatch.
std::string error_of(std::string_view text) {
  try {
    json::read_text(text, read_pair);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "read";
}

TEST(JsonCursor, ReadsRecordsAndSkipsUnknownMembersOfEveryShape) {
  // The unknown members hold nested containers, an escaped quote, null, booleans and a negative
  // exponent number, so skipping has to understand each shape to find the next key.
  const Pair p = json::read_text(
      " {\"x\":{\"a\":[1,{\"b\":null}],\"c\":\"\\\"\"},\"name\":\"caf\\u00e9 "
      "\\ud83d\\ude00\\n\",\"y\":-1.5e3,"
      "\"z\":[true,false],\"size\":18446744073709551615}\r\n",
      read_pair);
  EXPECT_EQ(p.name, "caf\xC3\xA9 \xF0\x9F\x98\x80\n");
  // This is the largest unsigned 64-bit value; it would lose digits if it passed through a double.
  EXPECT_EQ(p.size, 18446744073709551615u);
}

TEST(JsonCursor, FaultsCarryTheirPlaceAndKind) {
  // Type and range faults point at the first character of the value, which is column 20 for size
  // in the one-line texts. Plain u64 reading refuses 2.0 and 1e3 although both are whole numbers,
  // and 18446744073709551616 is one past the largest value.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"name":"a","size":1,"name":"b"})", "duplicate field `name` at line 1 column 29"},
      {R"({"size":1})", "missing field `name` at line 1 column 11"},
      {"{\"name\":\"a\",\n\"size\":-1}", "invalid value: integer `-1`, expected u64 at line 2 column 8"},
      {R"({"name":"a","size":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":2.0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":1e3})", "invalid type: floating point `1e3`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {R"({"name":null,"size":1})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"name":"a","size":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 20"},
      {R"({"name":"a","size":1} x)", "trailing characters at line 1 column 23"},
      {R"({"name":"a","size":1,})", "key must be a string at line 1 column 22"},
      {R"([{"name":"a","size":1}])", "invalid type: sequence, expected a map at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"<html>", "expected value at line 1 column 1"},
      {"{\"name\":\"\xC3\",\"size\":1}", "invalid unicode code point at line 1 column 10"},
      {R"({"name":"\ud800","size":1})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"name":"a","size":01})", "invalid number at line 1 column 21"},
      {R"({"name":true,"size":1})", "invalid type: boolean `true`, expected a string at line 1 column 9"},
      {R"({"name":"a","size":false})", "invalid type: boolean `false`, expected u64 at line 1 column 20"},
      {R"({"name":"a","size":1,"flag":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 29"},
      {R"({"name":"a","size":1,"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 30"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(text), expected);
  }
}

// A malformed token is a parse fault at its own place wherever it stands: where a string, a number, a
// boolean, a text or null, a list, a map or any skipped value is read, and deep inside a skipped value.
TEST(JsonCursor, MalformedTokensAreParseFaultsAtEveryPlace) {
  struct Token {
    std::string text;
    std::string description;
    std::size_t at;  // byte offset of the fault inside the token
  };
  // The offset names the byte where reading fails, not where the token starts. In "1." it is 2,
  // the place where a digit was due, and for a lone surrogate it is 7, just behind the escape.
  // Misspelt literals and the stray brace are reported at their first byte.
  const std::vector<Token> tokens{
      {"tru", "expected ident", 0},
      {"fals", "expected ident", 0},
      {"t", "expected ident", 0},
      {"fALSE", "expected ident", 0},
      {"nul", "expected ident", 0},
      {"nulL", "expected ident", 0},
      {"-", "invalid number", 1},
      {"-x", "invalid number", 1},
      {"1.", "invalid number", 2},
      {"2e+", "invalid number", 3},
      {"00", "invalid number", 1},
      {R"("a\q")", "invalid escape", 3},
      {R"("\ud800")", "lone leading surrogate in hex escape", 7},
      {R"("\udc00")", "lone trailing surrogate in hex escape", 7},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1},
      {"\"\xFF\"", "invalid unicode code point", 1},
      {"}", "expected value", 0},
  };
  // `@` marks the place of the token.
  const std::vector<std::string> places{
      "@",
      R"({"name":@,"size":1})",
      R"({"size":@,"name":"a"})",
      R"({"name":"a","size":1,"flag":@})",
      R"({"note":@,"name":"a","size":1})",
      R"({"tags":@,"name":"a","size":1})",
      R"({"tags":["x",@],"name":"a","size":1})",
      R"({"other":@,"name":"a","size":1})",
      R"({"other":[1,{"x":[true,@]}],"name":"a","size":1})",
      "{\"name\":\"a\",\n  \"size\":1,\"other\":[\"caf\xC3\xA9\",@]}",
  };
  for (const auto& place : places) {
    const std::size_t at = place.find('@');
    for (const auto& token : tokens) {
      // Everything around the marker is kept, so each token is tried in each place and the
      // expected position can be worked out from the two offsets.
      const std::string text = place.substr(0, at) + token.text + place.substr(at + 1);
      SCOPED_TRACE(text);
      // Line and column (in characters) of the faulty byte.
      const std::size_t offset = at + token.at;
      std::size_t line = 1;
      std::size_t column = 1;
      for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
          ++line;
          column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
          ++column;
        }
      }
      try {
        json::read_text(text, read_pair);
        ADD_FAILURE() << "read";
      } catch (const JsonError& e) {
        // The description is the message without its position, which is why the place is compared
        // separately.
        EXPECT_EQ(e.description(), token.description);
        EXPECT_EQ(std::pair(e.line(), e.column()), std::pair(line, column));
      }
    }
  }
}

// Callers can tell these two faults apart by their tag, without taking the message text apart.
TEST(JsonCursor, FieldFaultsAreTagged) {
  try {
    json::read_text(R"({"name":"a","name":"b","size":1})", read_pair);
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.fault(), JsonFault::duplicate_field);
  }
  try {
    json::read_text(R"({"name":"a"})", read_pair);
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.fault(), JsonFault::missing_field);
  }
}

// The same record read by json::read_record.
Pair read_pair_record(json::Cursor& c) {
  static constexpr std::array<std::string_view, 5> keys{"name", "size", "flag", "note", "tags"};
  Pair p;
  // Targets are matched to keys by position, so their order must follow the key list. The list {0,
  // 1} makes name and size required, as in the hand-written reader.
  json::read_record(c, keys, {0, 1}, p.name, p.size, p.flag, p.note, p.tags);
  return p;
}

// Flattens a result into one string so that two readers can be compared in a single check. A good
// record lists its members, with "-" for a missing note; a failed one gives the message plus the
// number of its fault tag, so a difference in tag alone is noticed.
template <typename Read>
std::string outcome(std::string_view text, Read read) {
  try {
    const Pair p = json::read_text(text, read);
    std::string out =
        p.name + "|" + std::to_string(p.size) + "|" + (p.flag ? "T" : "F") + "|" + p.note.value_or("-") + "|";
    for (const auto& tag : p.tags) out += tag + ",";
    return out;
  } catch (const JsonError& e) {
    return std::string(e.what()) + " #" + std::to_string(static_cast<int>(e.fault()));
  }
}

TEST(JsonCursor, ReadRecordAnswersAsTheHandWrittenReader) {
  // Some texts hold two faults, such as a repeated size without a name, so both readers must also
  // agree on which fault is reported first.
  const std::vector<std::string> texts{
      R"({"name":"a","size":1})",
      R"({"tags":["x","y"],"note":"n","flag":true,"size":7,"name":"b","extra":{"name":1}})",
      R"({"note":null,"name":"a","size":1})",
      R"({"name":"a","size":1,"name":"b"})",
      R"({"name":"a","size":1,"tags":[],"tags":[]})",
      R"({"flag":false})",
      R"({"name":"a"})",
      R"({"size":1,"size":2})",
      R"({"name":"a","size":1,"flag":null})",
      R"({"name":"a","size":1,"note":3})",
      R"({"name":"a","size":1,"tags":"x"})",
      R"({"name":"a","size":1.5})",
      R"({"name":"a","size":1,})",
      R"([])",
      R"({"name":"a","size":1,"x":[1,)",
  };
  // Only agreement is tested here; the reference reader's own messages are pinned down by the
  // tests above.
  for (const auto& text : texts) EXPECT_EQ(outcome(text, read_pair_record), outcome(text, read_pair)) << text;
}

// The members left and right sit directly in this struct although the text nests them under
// "sides".
struct Shelf {
  std::uint64_t count = 0;
  std::optional<Pair> first;
  std::vector<Pair> rest;
  std::string left;
  std::string right;
};

Shelf read_shelf(json::Cursor& c) {
  static constexpr std::array<std::string_view, 4> keys{"count", "first", "rest", "sides"};
  static constexpr std::array<std::string_view, 2> side_keys{"left", "right"};
  Shelf s;
  // Captures the shelf by reference and fills two of its members from the nested object. Only
  // index 1, right, is required there, and that rule applies only when "sides" is present.
  const auto read_sides = [&s](json::Cursor& d) { json::read_record(d, side_keys, {1}, s.left, s.right); };
  // Members paired with a reader use it in place of the default for their type. The whole-number
  // reader accepts 3.0, which the plain u64 reader refuses, yet 1.5 still fails.
  json::read_record(c, keys, {0}, json::with(s.count, &json::Cursor::read_whole_u64),
                    json::with(s.first, json::nullable(read_pair_record)),
                    json::with(s.rest, json::list_of(read_pair_record)), json::into(read_sides));
  return s;
}

TEST(JsonCursor, ReadRecordMembersWithReadersOfTheirOwn) {
  const Shelf full =
      json::read_text(R"({"count":3.0,"first":{"name":"a","size":1},"rest":[{"name":"b","size":2}],)"
                      R"("sides":{"right":"r","left":"l"}})",
                      read_shelf);
  EXPECT_EQ(full.count, 3u);
  ASSERT_TRUE(full.first);
  EXPECT_EQ(full.first->name, "a");
  ASSERT_EQ(full.rest.size(), 1u);
  EXPECT_EQ(full.rest[0].size, 2u);
  EXPECT_EQ(full.left + full.right, "lr");
  // A null gives an empty optional, and the missing rest and sides are no error, because count
  // alone is required.
  EXPECT_FALSE(json::read_text(R"({"count":0,"first":null})", read_shelf).first);

  // Faults inside nested records keep their place in the whole text: the missing size is reported
  // at column 32, just behind the inner brace. The repeated sides is refused as a duplicate before
  // its empty object is looked at, so the absent right is not what gets reported.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"count":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10"},
      {R"({"count":1,"first":{"name":"a"}})", "missing field `size` at line 1 column 32"},
      {R"({"count":1,"rest":[{"name":"a","size":1},null]})",
       "invalid type: null, expected a map at line 1 column 42"},
      {R"({"count":1,"sides":{"left":"l"}})", "missing field `right` at line 1 column 32"},
      {R"({"count":1,"sides":{"right":"r"},"sides":{}})", "duplicate field `sides` at line 1 column 42"},
      {R"({"first":null})", "missing field `count` at line 1 column 15"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      json::read_text(text, read_shelf);
      ADD_FAILURE() << text;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), expected) << text;
    }
  }
}

}  // namespace
}  // namespace tolvar
