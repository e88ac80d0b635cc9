/*
 * Tests two strict text readers: semantic versions, with their ordering, and RFC 3339 timestamps.
 * Both use tables pairing a text with whether it must be accepted. The ordering test parses its
 * versions first, so it relies on the reader checked before it.
 */
#include "util/semver.hpp"

#include <gtest/gtest.h>

#include "util/rfc3339.hpp"

namespace tolvar {
namespace {

TEST(SemVer, ReadsOnlyStrictVersions) {
  // Number parts have to fit 64 bits: 2^64 - 1 is read and 2^64 is refused instead of wrapping
  // around.
  const std::pair<std::string_view, bool> cases[] = {
      {"0.2.2", true},
      {"1.0.0-alpha.1+build.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+001", true},  // leading zeros are allowed in build parts
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},
      {"v0.2.2", false},
      {"0.2", false},
      {"0.2.2.1", false},
      {"01.2.2", false},
      {"0.2.02", false},
      {"1.0.0-01", false},  // but not in pre-release numbers
      {"1.0.0-", false},
      {"1.0.0-a..b", false},
      {"1.0.0+", false},
      {"1.0.0-a_b", false},
      {" 0.2.2", false},
      {"0.2.2 ", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    const auto v = parse_semver(text);
    EXPECT_EQ(v.has_value(), ok) << text;
    // An accepted version must give back its text unchanged, build part included.
    if (v) EXPECT_EQ(v->text(), text);
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // semver.org's precedence chain, then build parts of equal precedence.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.0+2",
                         "1.0.0+10",    "1.0.0+10.a",    "1.0.0+a",
                         "1.0.1",       "1.1.0",         "2.0.0",
                         "10.0.0"};
  // Only neighbours are compared, in both directions. Numeric parts compare as numbers, so beta.2
  // comes before beta.11 and +2 before +10, and a number sorts below a word, so +10.a precedes +a.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto a = parse_semver(chain[i]);
    const auto b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i];
    EXPECT_LT(*a, *b) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(*b, *a) << chain[i + 1] << " > " << chain[i];
  }
  // Precedence ignores build parts, while the < operator uses them to break ties. Code that asks
  // whether one version is newer gets different answers from the two.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+a"));
}

TEST(Rfc3339, AcceptsDatesAndTimesOnly) {
  // The calendar is checked, not just the shape: 29 February passes in 2024 and fails in 2023.
  // Second 60 is allowed for leap seconds, but hour 24 is not, and an offset needs its colon.
  const std::pair<std::string_view, bool> cases[] = {
      {"2025-05-01T10:00:00Z", true},        {"2025-05-01T10:00:00+05:30", true},
      {"2025-05-01t10:00:00.123456z", true}, {"2024-02-29T00:00:00-00:00", true},
      {"2016-12-31T23:59:60Z", true},        {"2023-02-29T00:00:00Z", false},
      {"2025-13-01T10:00:00Z", false},       {"2025-04-31T10:00:00Z", false},
      {"2025-05-01T24:00:00Z", false},       {"2025-05-01T10:00:00", false},
      {"2025-05-01 10:00:00Z", false},       {"2025-05-01", false},
      {"2025-05-01T10:00:00.Z", false},      {"2025-05-01T10:00:00+0530", false},
      {"2025-05-01T10:00:00Z ", false},      {"", false},
  };
  // rfc3339_fault returns a value when something is wrong, hence the negation.
  for (const auto& [text, ok] : cases) EXPECT_EQ(!rfc3339_fault(text).has_value(), ok) << text;
}

}  // namespace
}  // namespace tolvar
