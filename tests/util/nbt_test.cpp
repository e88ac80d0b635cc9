/*
 * Exercises the NBT codec from single strings up to whole trees. Byte sequences are written out by
 * hand where the layout or a refusal matters, while the round trip starts from a tree built in
 * memory and compares the bytes of two encodings. The streaming Reader and Writer are also driven
 * directly, which shows where skipping and decoding differ. Bad data is expected to surface as
 * NbtError in both directions.
 */
#include "util/nbt.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvar::nbt {
namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and builds a
// std::string so that zero bytes are kept.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

TEST(ModifiedUtf8, EncodesAndDecodesTheJavaForms) {
  struct Case {
    std::string utf8;
    std::string encoded;
  };
  // The format stores NUL as C0 80, so encoded text has no zero byte. Characters above U+FFFF
  // become two surrogates of three bytes each: 1F600 - 10000 = F600, whose upper ten bits give
  // D83D (ED A0 BD) and whose lower ten give DE00 (ED B8 80).
  const Case cases[] = {
      {"abc", "abc"},
      {std::string("a\0b", 3), bytes({'a', 0xC0, 0x80, 'b'})},
      {"\xC3\xA9", bytes({0xC3, 0xA9})},                                  // U+00E9
      {"\xE2\x82\xAC", bytes({0xE2, 0x82, 0xAC})},                        // U+20AC
      {"\xF0\x9F\x98\x80", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},  // U+1F600 as two surrogates
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_modified_utf8(c.utf8), c.encoded) << c.utf8;
    EXPECT_EQ(decode_modified_utf8(c.encoded), c.utf8) << c.utf8;
  }
}

TEST(ModifiedUtf8, RefusesInvalidBytes) {
  const std::string bad[] = {
      bytes({0xF0, 0x9F, 0x98, 0x80}),  // four-byte form
      bytes({0xED, 0xA0, 0xBD}),        // lone high surrogate
      bytes({0xED, 0xB8, 0x80}),        // lone low surrogate
      bytes({0xED, 0xA0, 0xBD, 'a'}),   // high surrogate followed by a plain character
      bytes({0xC1, 0x81}),              // overlong 'A'
      bytes({0xE0, 0x80, 0x80}),        // overlong NUL in three bytes
      bytes({0xC3}),                    // truncated
      bytes({0x80}),                    // stray continuation byte
  };
  for (const auto& b : bad) EXPECT_THROW(decode_modified_utf8(b), NbtError);
  EXPECT_THROW(encode_modified_utf8("\xFF"), NbtError);
  EXPECT_THROW(encode_modified_utf8("\xED\xA0\x80"), NbtError);  // surrogate encoded in UTF-8
}

// The C++ type of each value decides the tag type written, hence the explicit casts on the
// integers. The tree holds each of the twelve payload types once at the top level, plus an empty
// list, which makes the 13 entries counted below.
Tag sample_tree() {
  Compound inner;
  inner.put("name", std::string("Tolvar \xE2\x82\xAC"));
  inner.put("flag", std::int8_t{-3});
  List numbers{TagType::Int, {std::int32_t{1}, std::int32_t{-2}, std::int32_t{2147483647}}};
  Compound root;
  root.put("b", std::int8_t{127});
  root.put("s", std::int16_t{-32768});
  root.put("i", std::int32_t{-5});
  root.put("l", std::int64_t{1700000000123});
  root.put("f", 1.5f);
  root.put("d", -0.25);
  root.put("ba", std::vector<std::int8_t>{1, -1, 0});
  root.put("str", std::string("x"));
  root.put("list", numbers);
  root.put("empty", List{});
  root.put("inner", inner);
  root.put("ia", std::vector<std::int32_t>{7, 8});
  root.put("la", std::vector<std::int64_t>{-9});
  return root;
}

TEST(Nbt, RoundTripsEveryTagType) {
  std::string encoded = encode("root", sample_tree());
  NamedTag decoded = decode(encoded);
  EXPECT_EQ(decoded.name, "root");
  // Comparing bytes also proves that decoding keeps the order of the entries; a reordered compound
  // would encode differently.
  EXPECT_EQ(encode(decoded.name, decoded.tag), encoded);

  const auto* root = decoded.tag.get<Compound>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->entries.size(), 13u);
  EXPECT_EQ(root->find("l")->as_integer(), 1700000000123);
  EXPECT_EQ(*root->find("f")->get<float>(), 1.5f);
  // An empty list has no element to take a type from, and it comes back with the type End.
  EXPECT_EQ(root->find("empty")->get<List>()->element_type, TagType::End);
  EXPECT_EQ(*root->find("inner")->get<Compound>()->find("name")->get<std::string>(), "Tolvar \xE2\x82\xAC");
}

TEST(Nbt, WritesBigEndianLayout) {
  Compound root;
  root.put("v", std::int32_t{0x01020304});
  // Read in order: compound type, name length 0, int type, name length 1, the name v, the four
  // value bytes with the highest first, and End closing the root.
  EXPECT_EQ(encode("", root), bytes({0x0A, 0, 0, 0x03, 0, 1, 'v', 1, 2, 3, 4, 0}));
}

TEST(Nbt, RefusesMalformedInput) {
  struct Case {
    const char* what;
    std::string data;
  };
  // Some rows lie about sizes: the list count 7F FF FF FF claims 2,147,483,647 ints with one byte
  // left, and the byte array claims 9 bytes with two left. FF FF FF FF is a count of -1.
  const Case cases[] = {
      {"empty", ""},
      {"root not a compound", bytes({0x08, 0, 0, 0, 1, 'a'})},
      {"root is End", bytes({0x00})},
      {"unknown type", bytes({0x0A, 0, 0, 0x0D, 0, 0, 0})},
      {"missing End", bytes({0x0A, 0, 0, 0x01, 0, 1, 'a', 5})},
      {"truncated name", bytes({0x0A, 0, 5, 'a'})},
      {"negative list count", bytes({0x0A, 0, 0, 0x09, 0, 1, 'l', 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"list count past the data", bytes({0x0A, 0, 0, 0x09, 0, 1, 'l', 0x03, 0x7F, 0xFF, 0xFF, 0xFF, 0})},
      {"End list with elements", bytes({0x0A, 0, 0, 0x09, 0, 1, 'l', 0x00, 0, 0, 0, 1, 0})},
      {"byte array past the data", bytes({0x0A, 0, 0, 0x07, 0, 1, 'a', 0, 0, 0, 9, 1, 0})},
      {"invalid string", bytes({0x0A, 0, 0, 0x08, 0, 1, 's', 0, 1, 0x80, 0})},
  };
  for (const auto& c : cases) EXPECT_THROW(decode(c.data), NbtError) << c.what;
}

TEST(Nbt, LimitsNesting) {
  // Builds depth + 1 compounds counting the root: each header is the type and a zero name length,
  // and the zero bytes at the end are one End for each compound.
  auto nested = [](int depth) {
    std::string data = bytes({0x0A, 0, 0});
    for (int i = 0; i < depth; ++i) data += bytes({0x0A, 0, 0});
    data += std::string(depth + 1, '\0');
    return data;
  };
  EXPECT_NO_THROW(decode(nested(kMaxDepth - 1)));
  EXPECT_THROW(decode(nested(kMaxDepth + 1)), NbtError);
  const std::string too_deep = nested(kMaxDepth + 1);  // the reader only views its data
  Reader skipper(too_deep);
  // skip_payload starts after the type and the name, so both have to be consumed first. Skipping
  // must obey the depth limit as decoding does.
  skipper.read_type();
  skipper.skip_string();
  EXPECT_THROW(skipper.skip_payload(TagType::Compound), NbtError);
}

TEST(Nbt, SkipStepsOverWithoutDecodingStrings) {
  // A compound holding an invalid string: skipping passes, decoding does not.
  std::string payload = bytes({0x08, 0, 1, 's', 0, 1, 0x80, 0x00});
  Reader skipper(payload);
  skipper.skip_payload(TagType::Compound);
  // Nothing left over means that the closing End was consumed as well, leaving a reader at the
  // start of whatever follows.
  EXPECT_EQ(skipper.remaining(), 0u);
  Reader reader(payload);
  EXPECT_THROW(reader.read_payload(TagType::Compound), NbtError);
}

TEST(Nbt, WriterRefusesWhatCannotBeStored) {
  Compound root;
  // A string's length is stored in two bytes, so 70,000 cannot be expressed.
  root.put("long", std::string(70000, 'a'));
  EXPECT_THROW(encode("", root), NbtError);

  Compound mixed;
  // A list names its element type once for all elements, so a string among ints has no way to be
  // written. Building the list is allowed; the check comes when it is encoded.
  mixed.put("l", List{TagType::Int, {std::int32_t{1}, std::string("x")}});
  EXPECT_THROW(encode("", mixed), NbtError);

  // 65,535 bytes of text fit; a character above U+FFFF counts six bytes.
  Compound edge;
  edge.put("s", std::string(65535, 'a'));
  EXPECT_NO_THROW(encode("", edge));
  Writer w;
  w.write_string("\xF0\x9F\x98\x80");
  EXPECT_EQ(w.bytes().size(), 2u + 6u);
}

TEST(Nbt, FloatsKeepTheirBits) {
  Compound root;
  root.put("nan", std::numeric_limits<double>::quiet_NaN());
  root.put("neg0", -0.0f);
  auto decoded = decode(encode("", root));
  const auto* c = decoded.tag.get<Compound>();
  // Equality would not do for either value: NaN differs from itself, and -0.0 equals 0.0, so only
  // the sign bit reveals a lost minus.
  EXPECT_TRUE(std::isnan(*c->find("nan")->get<double>()));
  EXPECT_TRUE(std::signbit(*c->find("neg0")->get<float>()));
}

}  // namespace
}  // namespace tolvar::nbt
