// Reading a fix action back from the pages: both forms, the tag anywhere, and the exact refusals.
#include <gtest/gtest.h>

#include "services/content/fix_action.hpp"

namespace tolvar::content {
namespace {

// Gives the message without its place in the text. "<read>" stands for acceptance, so a case that
// wrongly reads shows up as a mismatch.
std::string refusal(const std::string& text) {
  try {
    read_fix_action(json::parse_strict(text));
  } catch (const JsonError& e) {
    return e.description();
  }
  return "<read>";
}

TEST(FixActionReader, ReadsBothFormsWithTheTagAnywhere) {
  // The object form takes its members in any order and ignores those the action does not use,
  // which is why the odd `mb` does not disturb "repair". The array form is positional: the tag
  // comes first, then the fields, so ["disable_mod","a.jar","A"] gives the file name a.jar and the
  // name A.
  const std::vector<std::pair<std::string, FixAction>> cases{
      {R"({"mb":4096,"type":"set_memory"})", SetMemoryFix{4096}},
      {R"({"type":"set_memory","mb":0})", SetMemoryFix{0}},
      {R"({"type":"set_memory","mb":4294967295})", SetMemoryFix{4294967295u}},
      {R"({"name":"Sodium","project_id":"AANobbMI","source":"curseforge","type":"install_mod"})",
       InstallModFix{ContentSource::curseforge, "AANobbMI", "Sodium"}},
      {R"({"type":"disable_mod","file_name":"","name":"x","extra":[1]})", DisableModFix{"", "x"}},
      {R"({"type":"repair","mb":"whatever"})", RepairFix{}},
      {R"({"type":"open_url","url":"https://example.invalid/"})", OpenUrlFix{"https://example.invalid/"}},
      {R"(["use_java",17])", UseJavaFix{17}},
      {R"(["repair"])", RepairFix{}},
      {R"(["disable_mod","a.jar","A"])", DisableModFix{"a.jar", "A"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_fix_action(json::parse_strict(text)), expected);
  }
}

TEST(FixActionReader, RefusesWithTheReadersMessages) {
  // For arrays the reported length leaves out the tag: ["use_java"] has length 0 and
  // ["use_java",17,18] has length 2, where one value is needed. An empty array has no tag at all
  // and gets the same message as an object without `type`.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"null", "invalid type: null, expected internally tagged enum FixAction"},
      {R"("repair")", R"(invalid type: string "repair", expected internally tagged enum FixAction)"},
      {R"({"mb":1})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type":"Repair"})",
       "unknown variant `Repair`, expected one of `set_memory`, `install_mod`, `disable_mod`, `use_java`, "
       "`repair` or `open_url`"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type":"disable_mod","file_name":"a.jar"})", "missing field `name`"},
      {R"({"type":"install_mod","project_id":"p","name":"n"})", "missing field `source`"},
      {R"({"type":"install_mod","source":"Modrinth","project_id":"p","name":"n"})",
       "unknown variant `Modrinth`, expected one of `modrinth` or `curseforge`"},
      {R"({"type":"set_memory","mb":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"set_memory","mb":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"set_memory","mb":4096.0})", "invalid type: floating point `4096.0`, expected u32"},
      {R"({"type":"set_memory","mb":"4096"})", R"(invalid type: string "4096", expected u32)"},
      {R"({"type":"open_url","url":5})", "invalid type: integer `5`, expected a string"},
      {R"(["use_java"])", "invalid length 0, expected struct variant FixAction::UseJava"},
      {R"(["use_java",17,18])", "invalid length 2, expected struct variant FixAction::UseJava"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(refusal(text), message);
  }
}

TEST(FixActionReader, ReadsBackWhatTheWriterWrote) {
  // One action for each of the six tags, with quotes, a backslash, line breaks and a non-ASCII
  // letter in the texts so that escaping is tested in both directions.
  const std::vector<FixAction> actions{
      SetMemoryFix{6144},
      InstallModFix{ContentSource::modrinth, "P7dR8mSH", "Fabric \"API\"\\\n"},
      DisableModFix{"we\u00efrd \"name\".jar", "line\nbreak"},
      UseJavaFix{21},
      RepairFix{},
      OpenUrlFix{"https://example.invalid/a?b=\"c\""},
  };
  for (const auto& action : actions) {
    // The action is written inside its suggestion, so the reader gets a nested value of a parsed
    // document and not a text of its own.
    const std::string text = json::dump_compact(serialize_fix_suggestion({"Label \"q\"", action}));
    const Json parsed = json::parse_strict(text);
    EXPECT_EQ(parsed["label"], "Label \"q\"");
    EXPECT_EQ(read_fix_action(parsed["action"]), action) << text;
  }
}

}  // namespace
}  // namespace tolvar::content
