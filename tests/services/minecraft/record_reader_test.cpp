/*
 * Checks a JSON document that is parsed once, keeps the later value of a repeated key and still
 * knows which objects had the repeat. A caller picks a node under root() and reads it either
 * through record(), which throws when that very object repeated a key, or through map(), which
 * accepts it. Faults of syntax come out of the constructor instead, before any node can be asked
 * for.
 */
#include "services/minecraft/record_reader.hpp"

#include <gtest/gtest.h>

namespace tolvar::minecraft {
namespace {

// An empty result means that record() accepted the node.
std::string record_error(const RecordDocument& doc, const Json& value) {
  try {
    doc.record(value);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "";
}

// Which objects of a text repeat a key: through objects and arrays, only the first repeated key of an object,
// and nothing from an earlier value that a repeated key replaced.
TEST(RecordDocument, FindsTheObjectsThatRepeatAKey) {
  struct Case {
    const char* text;
    const char* pointer;  // the object checked as a record
    const char* error;    // "" when it repeats no key
  };
  // Rows that share a text check different nodes of it. With {"k": 1, "k": 2} at /x/1, that node
  // is refused while the root passes, because a repeat counts against the object that holds it and
  // not against its parents.
  const Case cases[] = {
      {R"({"a": 1, "a": 2})", "", "duplicate field `a`"},
      {R"({"a": 1, "b": 2, "a": 3, "b": 4})", "", "duplicate field `a`"},
      {R"({"x": [0, {"k": 1, "k": 2}], "y": {}})", "/x/1", "duplicate field `k`"},
      {R"({"x": [0, {"k": 1, "k": 2}], "y": {}})", "", ""},
      {R"({"x": [{"k": 1}, {"k": 1}], "z": 1, "z": 2})", "/x/0", ""},
      {R"({"x": [{"k": 1}, {"k": 1}], "z": 1, "z": 2})", "/x/1", ""},
      {R"([[{"k": 1, "k": 2}], {"k": 1}, [], {"m": 1}])", "/0/0", "duplicate field `k`"},
      {R"([[{"k": 1, "k": 2}], {"k": 1}, [], {"m": 1}])", "/1", ""},
      {R"([[{"k": 1, "k": 2}], {"k": 1}, [], {"m": 1}])", "/3", ""},
      {R"({"o": {"a": {"k": 1, "k": 2}}, "p": [1, 2]})", "/o/a", "duplicate field `k`"},
      {R"({"o": {"a": {"k": 1, "k": 2}}, "p": [1, 2]})", "/o", ""},
      {R"({"o": {"k": 1, "k": 2}, "o": {"k": 3}})", "/o", ""},
      {R"({"o": {"k": 1, "k": 2}, "o": {"k": 3}})", "", "duplicate field `o`"},
      {R"({"o": [{"k": 1, "k": 2}], "o": [{"k": 3}], "q": {"r": 1, "r": 2}})", "/o/0", ""},
      {R"({"o": [{"k": 1, "k": 2}], "o": [{"k": 3}], "q": {"r": 1, "r": 2}})", "/q", "duplicate field `r`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.pointer);
    RecordDocument doc(c.text);
    // A reference into the document's own tree, not a copy, so the node checked is the one the
    // parser built.
    const Json& value = doc.root()[Json::json_pointer(c.pointer)];
    // The message is compared whole, so it must carry no position or prefix.
    EXPECT_EQ(record_error(doc, value), c.error);
    EXPECT_NO_THROW(doc.map(value)) << "a map keeps the later entry";
  }
}

TEST(RecordDocument, RepeatedKeysKeepTheLaterValue) {
  // The second "o" replaces the first outright instead of merging with it: k goes from 2 to 3, and
  // the replaced object leaves nothing behind.
  RecordDocument doc(R"({"o": {"k": 1, "k": 2}, "o": {"k": 3, "l": [4]}, "n": [{"m": 5, "m": 6}]})");
  EXPECT_EQ(doc.root(), Json::parse(R"({"o": {"k": 3, "l": [4]}, "n": [{"m": 6}]})"));
}

TEST(RecordDocument, SyntaxFaultsKeepTheirPositionWhenAKeyRepeats) {
  try {
    // The trailing comma makes the brace on the second line the fault. The repeated key on the
    // first line must neither be reported in its place nor shift the line count.
    RecordDocument doc("{\"a\": 1, \"a\": 2,\n}");
    FAIL() << "accepted";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.line(), 2u);
  }
}

}  // namespace
}  // namespace tolvar::minecraft
