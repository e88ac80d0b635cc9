/*
 * Checks base64_encode and base64_decode_strict against each other and against fixed texts, then
 * pins the exact Base64Error wording for malformed input.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvar {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  // Lengths 0 to 4 cover each remainder modulo 3, hence no, one and two pads.
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\x00\xff\x10", 3)}) {
    EXPECT_EQ(base64_decode_strict(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // The bits split into 62, 63 and 60, which reach both symbols that the URL-safe alphabet
  // replaces.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, StrictDecoderRefusesWhatOthersTolerate) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Messages give the symbol's byte value and its offset from zero. 8 stands for 60 (111100) and 9
  // for 61 (111101), whose last bit belongs to no byte.
  const Case cases[] = {
      {"Zm8", "Invalid padding"},                     // pad stripped
      {"Zm9=", "Invalid last symbol 57, offset 2."},  // non-zero bits after the data
      {"Zm-=", "Invalid symbol 45, offset 2."},       // URL-safe alphabet
      {"Zm8=\n", "Invalid symbol 10, offset 4."},     // no white space
      {"Z===", "Invalid input length."},              // a lone symbol
      {"Zg=====", "Invalid padding"},                 // too much padding
  };
  for (const auto& c : cases) {
    try {
      base64_decode_strict(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const Base64Error& e) {
      EXPECT_EQ(std::string(e.what()), c.fault) << c.text;
    }
  }
}

}  // namespace
}  // namespace tolvar
