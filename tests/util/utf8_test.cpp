/*
 * Checks the UTF-8 helpers against tables of input bytes and expected results: strict decoding of
 * one sequence, two ways of replacing malformed bytes, and truncation by character count. Each
 * test loops over its own local table and shares no mutable state, so a new case is just a new
 * row.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";

TEST(Utf8, SequenceLengthAcceptsOnlyStrictSequences) {
  struct Case {
    // A length of 0 means the bytes were rejected; cp then goes unchecked.
    std::string bytes;
    std::size_t length;
    char32_t cp;
  };
  const Case cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE2\x82\xAC", 3, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\x80", 0, 0},              // continuation byte first
      {"\xC0\x80", 0, 0},          // overlong
      {"\xE0\x80\x80", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF8\x88\x80\x80", 0, 0},  // five-byte lead
      {"\xE2\x82", 0, 0},          // truncated
      {"\xE2\x28\xA1", 0, 0},      // bad continuation
  };
  for (const auto& c : cases) {
    // Reset for each case so a code point left from the previous row cannot satisfy the check.
    char32_t cp = 0;
    EXPECT_EQ(utf8::sequence_length(c.bytes, 0, &cp), c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  // Decoding starts at offset 1, past the x, and the code point output may be omitted.
  EXPECT_EQ(utf8::sequence_length("x\xC3\xA9", 1), 2u);
}

TEST(Utf8, LossyReplacesBrokenSequencesWholeOrPerByte) {
  struct Case {
    std::string bytes;
    std::string lossy;
    // One R per bad byte, whereas lossy gives one for a whole adjacent broken run: ED A0 80 yields
    // three here and one there.
    std::string per_byte;
  };
  const Case cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xE2\x82", std::string("a") + R, std::string("a") + R + R},
      {"\x80\x80z", std::string(R) + "z", std::string(R) + R + "z"},
      {"\xED\xA0\x80!", std::string(R) + "!", std::string(R) + R + R + "!"},
      {"\xFF\xC3\xA9", std::string(R) + "\xC3\xA9", std::string(R) + "\xC3\xA9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8::lossy_per_byte(c.bytes), c.per_byte) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, TruncateCharsCountsScalarValues) {
  // n counts code points, not bytes: the accented row with n = 2 keeps three of its five bytes.
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", 20, "abcdefghijklmnopqrst"},
      {"short", 20, "short"},
      {"exactly", 7, "exactly"},
      {"anything", 0, ""},
      {"", 3, ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},                         // two-byte characters stay whole
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},  // outside the BMP counts as one
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8::truncate_chars(c.text, c.n), c.expected) << c.text << " " << c.n;
}

}  // namespace
}  // namespace tolvar
