#include "util/json_cursor.hpp"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

// A record of two known members read the way the content readers do.
struct Pair {
  std::string name;
  std::uint64_t size = 0;
};

Pair read_pair(json::Cursor& c) {
  static constexpr std::array<std::string_view, 2> keys{"name", "size"};
  Pair p;
  json::RecordFields fields(keys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        p.name = c.read_string();
        break;
      case 1:
        p.size = c.read_u64();
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 1});
  return p;
}

std::string error_of(std::string_view text) {
  try {
    json::read_text(text, read_pair);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "read";
}

TEST(JsonCursor, ReadsRecordsAndSkipsUnknownMembersOfEveryShape) {
  const Pair p = json::read_text(
      " {\"x\":{\"a\":[1,{\"b\":null}],\"c\":\"\\\"\"},\"name\":\"caf\\u00e9 "
      "\\ud83d\\ude00\\n\",\"y\":-1.5e3,"
      "\"z\":[true,false],\"size\":18446744073709551615}\r\n",
      read_pair);
  EXPECT_EQ(p.name, "caf\xC3\xA9 \xF0\x9F\x98\x80\n");
  EXPECT_EQ(p.size, 18446744073709551615u);
}

TEST(JsonCursor, FaultsCarryTheirPlaceAndKind) {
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
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(text), expected);
  }
}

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

}  // namespace
}  // namespace tolvar
