/*
 * Checks digests against published values, the hex helpers, and the form of random UUIDs. Each
 * algorithm hashes the same text in one call, in streamed pieces and from a file, and the three
 * ways must agree.
 */
#include "util/hash.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/sandbox.hpp"
#include "util/uuid.hpp"

namespace tolvar {
namespace {

TEST(Hash, KnownDigestsOneShotStreamedAndFromFile) {
  struct Case {
    HashAlgorithm algorithm;
    const char* abc;
  };
  const Case cases[] = {
      {HashAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72"},
      {HashAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlgorithm::sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643ce80"
       "e2a9ac94fa54ca49f"},
  };
  test::TempDir dir;
  test::write_text(dir / "abc", "abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(hash_algorithm_name(c.algorithm)));
    EXPECT_EQ(hash_hex(c.algorithm, "abc"), c.abc);
    Hasher streamed(c.algorithm);
    streamed.update("a");
    // An empty piece in the middle must leave the running state untouched.
    streamed.update("");
    streamed.update("bc");
    EXPECT_EQ(streamed.finish_hex(), c.abc);
    EXPECT_EQ(hash_file_hex(c.algorithm, dir / "abc"), c.abc);
  }
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_THROW(hash_file_hex(HashAlgorithm::sha1, dir / "missing"), std::filesystem::filesystem_error);
}

TEST(Hash, HexHelpers) {
  // The explicit length is needed because the text starts with a zero byte, which would otherwise
  // end it at once.
  EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_TRUE(equals_ignore_ascii_case("ABCdef01", "abcDEF01"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abc "));
  EXPECT_FALSE(equals_ignore_ascii_case("", "a"));
  EXPECT_TRUE(is_hex_digest("A9993E364706816ABA3E25717850C26C9CD0D89D", 40));
  // One digit short: 39 characters where 40 are asked for.
  EXPECT_FALSE(is_hex_digest("a9993e364706816aba3e25717850c26c9cd0d89", 40));
  // This text has the right length but the wrong characters, so checking the length alone would
  // let a path pass as a digest.
  EXPECT_FALSE(is_hex_digest("../../../../../../../../../../etc/passwd", 40));
}

TEST(Uuid, RandomVersion4Form) {
  // The fixed 4 is the version digit, and the group starting with 8, 9, a or b carries the variant
  // bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = random_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, random_uuid_v4());
}

}  // namespace
}  // namespace tolvar
