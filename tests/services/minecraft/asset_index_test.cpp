/*
 * Checks `parse_asset_index` on literal texts, without files or a server. One test reads an
 * accepted index and looks at the order, the repeats and the flags; the other two feed it broken
 * texts through `error_of`, which turns the outcome into a string to compare. The first of those
 * looks for a fragment of the message, the second compares whole messages including line and
 * column.
 */
#include "services/minecraft/asset_index.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace tolvar::minecraft {
namespace {

// Catches `JsonError` alone, so another exception type fails the test instead of passing as a
// rejection. The text for an accepted input contains none of the expected fragments, so a wrongly
// accepted index shows up as a plain mismatch.
std::string error_of(const std::string& text) {
  try {
    parse_asset_index(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(AssetIndexReader, ReadsObjectsInFileOrderAndSkipsUnknownKeys) {
  auto index = parse_asset_index(R"( {"map_to_resources": true, "virtual": {"x": [1, {"y": null}]},
    "objects": {"b": {"hash": "aa11", "size": 3, "extra": {"z": []}}, "a": {"size": 0, "hash": "bb"},
                "b": {"hash": "cc22", "size": 18446744073709551615}}, "tail": [[]]} )");
  ASSERT_EQ(index.objects.size(), 2u);
  // The repeated `b` replaces the earlier value but keeps its first position, so the three records
  // give two objects in the order b, a.
  EXPECT_EQ(index.objects[0].first, "b");
  EXPECT_EQ(index.objects[0].second.hash, "cc22");  // a repeated name keeps its later entry
  // This is 2^64 - 1, the largest value the field can hold. Reading the number through a signed
  // integer or a double would lose it.
  EXPECT_EQ(index.objects[0].second.size, 18446744073709551615ull);
  EXPECT_EQ(index.objects[1].first, "a");
  // A size of 0 is a real value and must not be confused with an absent one, which is an error.
  // This record also has its fields in the other order.
  EXPECT_EQ(index.objects[1].second.size, 0u);
  EXPECT_TRUE(parse_asset_index(R"({"objects": {}})").objects.empty());
  // Only a true value marks an index as placed by name.
  EXPECT_TRUE(index.map_to_resources);
  // `virtual` was an object in this text. A value of another type leaves the flag off without
  // failing the read, and the string "yes" below does the same.
  EXPECT_FALSE(index.is_virtual);
  const auto legacy = parse_asset_index(R"({"virtual": true, "map_to_resources": "yes", "objects": {}})");
  EXPECT_TRUE(legacy.is_virtual);
  EXPECT_FALSE(legacy.map_to_resources);
}

TEST(AssetIndexReader, RejectsWithNamedFault) {
  // A repeated `objects` or `hash` is an error, whereas a repeated asset name is accepted in the
  // test above. Text after the closing brace, a leading byte-order mark and a cut-off text are
  // refused as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "missing field `objects`"},
      {R"({"objects": {}, "objects": {}})", "duplicate field `objects`"},
      {R"({"objects": {"a": {"hash": "x", "hash": "y", "size": 1}}})", "duplicate field `hash`"},
      {R"({"objects": {"a": {"hash": "x"}}})", "missing field `size`"},
      {R"({"objects": {"a": {"size": 1}}})", "missing field `hash`"},
      {R"({"objects": {"a": {"hash": "x", "size": -1}}})", "invalid value: integer `-1`, expected u64"},
      {R"({"objects": {"a": {"hash": "x", "size": 1.5}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"objects": {"a": {"hash": 7, "size": 1}}})", "invalid type: integer `7`, expected a string"},
      {R"({"objects": {"a": {"hash": {}, "size": 1}}})", "invalid type: map, expected a string"},
      {R"({"objects": {"a": {"hash": "x", "size": [1]}}})", "invalid type: sequence, expected u64"},
      {R"({"objects": {"a": []}})", "invalid type: sequence, expected a map"},
      {R"({"objects": {"a": 1}})", "invalid type: integer `1`, expected a map"},
      {R"({"objects": null})", "invalid type: null, expected a map"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"objects": {}} x)", "at line 1 column"},
      {R"({"objects": {}}{})", "at line 1 column"},
      {"\xEF\xBB\xBF{\"objects\": {}}", "byte-order mark"},
      {R"({"objects": {"a": {"hash": "x", "size": 1})", "at line 1 column"},
  };
  for (const auto& [text, fragment] : cases) {
    SCOPED_TRACE(text);
    const std::string error = error_of(text);
    EXPECT_NE(error.find(fragment), std::string::npos) << error;
  }
}

TEST(AssetIndexReader, RecordFaultsSayWhereTheyAre) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"objects\": {\n  \"a\": {\"hash\": \"x\"},\n  \"b\": {}\n}}",
       "missing field `size` at line 2 column 20"},
      {"{\"objects\": {\n  \"b\": {\"hash\": \"y\", \"size\": -1}\n}}",
       "invalid value: integer `-1`, expected u64 at line 2 column 31"},
      {"{\"objects\": {\n  \"c\": {\"hash\": \"y\", \"hash\": \"z\", \"size\": 1}}}",
       "duplicate field `hash` at line 2 column 27"},
      {"{\"objects\": {\n  \"\u00e9\": {\"size\": 1}}}", "missing field `hash` at line 2 column 18"},
      {"{\"objects\": {}, \"objects\": {}}", "duplicate field `objects` at line 1 column 25"},
      {"{\n\"other\": 1\n}", "missing field `objects` at line 3 column 1"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

}  // namespace
}  // namespace tolvar::minecraft
