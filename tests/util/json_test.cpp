/*
 * Pins the behaviour of the JSON helpers by comparing parsed values, dumped text, error wording
 * and error positions with literals. Text goes through parse_strict, and several tests hand the
 * resulting value on to readers such as as_u32 or require, which report refusals with the same
 * JsonError type. Larger tests are tables whose loops add a SCOPED_TRACE, so a failure names its
 * row. Where the error's contents matter, a try block with a failure after the call replaces
 * EXPECT_THROW, which cannot look inside the exception.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace tolvar {
namespace {

// An empty expected_fragment matches any description, because find("") returns 0; such rows check
// the position and fault only. The fault defaults to other, so only the duplicate-key rows need to
// spell it out.
struct RejectCase {
  const char* name;
  std::string text;
  std::string expected_fragment;
  std::size_t line;
  std::size_t column;
  JsonFault fault = JsonFault::other;
};

TEST(StrictJson, RejectsWithPosition) {
  // Lines and columns count from 1. A duplicate is placed at the opening quote of the second key:
  // in the nested row that quote is the 17th character. Input that ends early is placed one past
  // its end, so the six characters of the unterminated row give column 7.
  const std::vector<RejectCase> cases = {
      {"bom", "\xEF\xBB\xBF{}", "byte-order mark", 1, 1},
      {"duplicate key", "{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a`", 3, 3,
       JsonFault::duplicate_field},
      {"nested duplicate", "[{\"b\": {\"c\": 1, \"c\": 2}}]", "duplicate field `c`", 1, 17,
       JsonFault::duplicate_field},
      {"trailing text", "{} x", "", 1, 4},
      {"second value", "[1]\n[2]", "", 2, 1},
      {"empty", "", "", 1, 1},
      {"unterminated", "{\"a\": ", "", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      json::parse_strict(c.text);
      // FAIL returns from the whole test, so rows after a wrongly accepted one do not run.
      FAIL() << "accepted";
    } catch (const JsonError& e) {
      EXPECT_NE(e.description().find(c.expected_fragment), std::string::npos) << e.description();
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.fault(), c.fault);
      // The position is part of what(), while description() holds the bare message; the nesting
      // test below compares that bare message in full.
      EXPECT_NE(std::string(e.what()).find(" at line " + std::to_string(c.line) + " column "),
                std::string::npos);
    }
  }
}

TEST(StrictJson, AcceptsWhitespaceAroundValueAndKeepsKeyOrder) {
  // The keys are deliberately not in alphabetical order: a map type that sorts them would dump a,
  // m, z and fail here.
  Json v = json::parse_strict(" \t\r\n{\"z\": 1, \"a\": [true, null], \"m\": \"x\"}\n ");
  EXPECT_EQ(json::dump_compact(v), R"({"z":1,"a":[true,null],"m":"x"})");
  EXPECT_EQ(json::dump_pretty(Json{{"b", 1}, {"a", Json::array({1})}}),
            "{\n  \"b\": 1,\n  \"a\": [\n    1\n  ]\n}");
}

TEST(StrictJson, BomAndDuplicatesOnlyWhenAsked) {
  EXPECT_EQ(json::parse_strict("\xEF\xBB\xBF[1]", {.allow_bom = true}), Json::array({1}));
  // With duplicates allowed the later value wins, so "a" reads as 2 and not 1.
  EXPECT_EQ(json::parse_strict(R"({"a":1,"a":2})", {.allow_duplicate_keys = true})["a"], 2);
  // Same key in sibling objects is not a duplicate.
  EXPECT_NO_THROW(json::parse_strict(R"([{"a":1},{"a":2}])"));
}

TEST(StrictJson, RawControlCharactersInStringsOnlyWhenAsked) {
  const json::ParseOptions lenient{.allow_raw_control_characters = true};
  struct Case {
    const char* name;
    std::string text;
    std::optional<Json> lenient_value;  // none: refused in either mode
  };
  // The row with a NUL passes the length 7 because a plain literal would end at the NUL. In the
  // row with a control character after an escape, the backslash takes the line feed as its escape
  // letter, which is no valid escape even in lenient mode.
  const std::vector<Case> cases = {
      {"line feed in a value", "{\"d\": \"a\nb\"}", Json{{"d", "a\nb"}}},
      {"tab, carriage return and NUL", std::string("[\"\t\r\0\"]", 7),
       Json::array({std::string("\t\r\0", 3)})},
      {"line feed in a key", "{\"a\nb\": 1}", Json{{"a\nb", 1}}},
      {"escapes beside it keep their meaning", "[\"\\\"\n\\\\\"]", Json::array({"\"\n\\"})},
      {"a control character after an escape", "[\"\\\n\"]", std::nullopt},
      {"a control character outside strings is white space or nothing", "[1,\x01 2]", std::nullopt},
      {"no other leniency", "{\"d\": \"a\nb\",}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must fail under the default options, including those the lenient mode reads; this
    // keeps the option from becoming the default.
    EXPECT_THROW(json::parse_strict(c.text), JsonError);
    if (c.lenient_value) {
      EXPECT_EQ(json::parse_strict(c.text, lenient), *c.lenient_value);
    } else {
      EXPECT_THROW(json::parse_strict(c.text, lenient), JsonError);
    }
  }
  // A fault after such a string is placed in the text as written.
  try {
    json::parse_strict("{\"d\": \"a\nb\", x}", lenient);
    FAIL() << "accepted";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 5u);
  }
}

TEST(StrictJson, IntegersAreExact) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The bounds are 2^32 - 1, which fits, and 2^32, which does not. Numbers written as 2.0 or 1e3
  // are refused although their value is whole.
  const std::vector<std::pair<std::string, bool>> u32_cases = {
      {"0", true},      {"4294967295", true}, {"4294967296", false},
      {"-1", false},    {"2.0", false},       {"1e3", false},
      {"\"5\"", false}, {"null", false},      {"18446744073709551616", false},
  };
  for (const auto& [text, ok] : u32_cases) {
    SCOPED_TRACE(text);
    // Parsing stands outside the expectations, so each text has to parse, even 2^64; the refusal
    // must come from as_u32.
    Json v = json::parse_strict(text);
    if (ok) {
      EXPECT_NO_THROW(json::as_u32(v));
    } else {
      EXPECT_THROW(json::as_u32(v), JsonError);
    }
  }
  // The lowest 64-bit value has no positive counterpart in the type, so reading the digits first
  // and negating afterwards would overflow.
  EXPECT_EQ(json::as_i64(json::parse_strict("-9223372036854775808")), INT64_MIN);
  EXPECT_THROW(json::as_i32(json::parse_strict("2147483648")), JsonError);
  // The table already demands that 2.0 is refused; this fixes the exact wording, which carries no
  // position because as_u32 works on a value and not on text.
  try {
    json::as_u32(json::parse_strict("2.0"));
  } catch (const JsonError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid type: floating point `2.0`, expected u32");
  }
}

TEST(StrictJson, NullIsNotAbsent) {
  Json v = json::parse_strict(R"({"a": null})");
  // A key holding null gives a null pointer here, whereas require returns the null value and
  // leaves it to as_string to refuse the type.
  EXPECT_EQ(json::optional_field(v, "a"), nullptr);
  EXPECT_NO_THROW(json::require(v, "a"));
  EXPECT_THROW(json::require(v, "b"), JsonError);
  EXPECT_THROW(json::as_string(json::require(v, "a")), JsonError);
}

TEST(StrictJson, FieldFaultsAreKeptApartFromTheirText) {
  try {
    json::require(json::parse_strict(R"({"a": 1})"), "b");
    FAIL() << "no error";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.fault(), JsonFault::missing_field);
    EXPECT_EQ(e.description(), "missing field `b`");
  }
  // A value that reads like a fault is still a plain type error.
  try {
    // The type error may quote the string it was given, so a fault derived by searching the
    // message would be wrongly classed as missing_field.
    json::as_u32(json::parse_strict(R"("missing field `b`")"));
    FAIL() << "no error";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.fault(), JsonFault::other);
  }
  // Building an error from text alone leaves the fault at other, even when the text matches a
  // known fault word for word.
  EXPECT_EQ(JsonError("duplicate field `x`").fault(), JsonFault::other);
}

TEST(StrictJson, CompactDumpReplacesInvalidUtf8) {
  // The byte FF cannot occur in UTF-8. The value is built directly, so the dump is what has to
  // cope with it.
  Json v = std::string("a\xff");
  EXPECT_NO_THROW(json::dump_compact(v));
}

// Words read as a plain string, or also in the unit-variant form; every refusal names what was expected.
TEST(StrictJson, NestingIsLimitedWithPosition) {
  // Far beyond the limit, so a parser that recursed for each bracket without counting could
  // exhaust the stack before reporting anything.
  const std::string deep(100'000, '[');
  try {
    json::parse_strict("\n " + deep);
    ADD_FAILURE() << "no JsonError";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.description(), "nesting deeper than 512 levels");
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 2u + 512u);
  }
  // Strings holding brackets do not count; exactly 512 levels read.
  const std::string at_limit = "[\"[{\"," + std::string(511, '[') + std::string(511, ']') + "]";
  EXPECT_EQ(json::parse_strict(at_limit)[0], "[{");
  EXPECT_THROW(json::parse_strict("{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}"),
               JsonError);
}

TEST(JsonWords, ReadWordAndUnitWord) {
  constexpr std::array<std::string_view, 3> words{"auto", "high", "low"};
  constexpr std::array<std::string_view, 1> single{"only"};
  struct Case {
    Json value;
    std::optional<std::size_t> plain;  // read_word; nullopt: refused with `error` (or a type error)
    std::optional<std::size_t> unit;   // read_unit_word
    std::string error;                 // read_unit_word's refusal
  };
  // Results are positions in words: auto 0, high 1, low 2. Matching is case-sensitive. The name is
  // judged before its payload: {"turbo": 1} is an unknown variant, while {"low": 1} gets as far as
  // the complaint about the integer. A map with two keys is refused as a map, even though both
  // names are known.
  const Case cases[] = {
      {"high", 1, 1, ""},
      {{{"low", nullptr}}, std::nullopt, 2, ""},
      {"High", std::nullopt, std::nullopt, "unknown variant `High`, expected one of `auto`, `high` or `low`"},
      {{{"turbo", 1}}, std::nullopt, std::nullopt, "unknown variant `turbo`, expected one of"},
      {{{"low", 1}}, std::nullopt, std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {{{"low", nullptr}, {"high", nullptr}},
       std::nullopt,
       std::nullopt,
       "invalid type: map, expected a unit variant name"},
      {Json::array({"low"}), std::nullopt, std::nullopt,
       "invalid type: sequence, expected a unit variant name"},
      {3, std::nullopt, std::nullopt, "invalid type: integer `3`, expected a unit variant name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.plain) {
      EXPECT_EQ(json::read_word(c.value, words), *c.plain);
    } else {
      EXPECT_THROW(json::read_word(c.value, words), JsonError);
    }
    if (c.unit) {
      EXPECT_EQ(json::read_unit_word(c.value, words), *c.unit);
      continue;
    }
    try {
      json::read_unit_word(c.value, words);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      // rfind with start 0 can match only at the beginning, so this is a prefix test and a row may
      // give just the start of a long message.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
  try {
    // With a single known word the message drops "one of" and names the word directly.
    json::word_index("x", single);
    ADD_FAILURE() << "accepted";
  } catch (const JsonError& e) {
    EXPECT_EQ(std::string(e.what()), "unknown variant `x`, expected `only`");
  }
}

}  // namespace
}  // namespace tolvar
