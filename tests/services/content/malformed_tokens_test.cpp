// Malformed tokens in the records read from answers, packs and the launcher's own files: each reader answers
// the parse fault at the token's place, wherever in the record the token stands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/modpack/mrpack_index.hpp"
#include "services/mods/installed_content.hpp"
#include "services/providers/modrinth/modrinth_projects.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// A broken piece of JSON together with the fault it must cause. The offset is kept relative to the
// token, so that one entry can be used at any place in any record.
struct Token {
  std::string text;
  std::string description;
  std::size_t at;  // byte offset of the fault inside the token
};

// A misspelt literal is blamed on its first byte, while the other faults point further in. In
// "a\q" the quote is byte 0, the letter 1, the backslash 2 and the q 3, so the offset is 3. A lone
// minus and `1.` are faulted just past their end.
const std::vector<Token> kTokens{
    {"tru", "expected ident", 0},
    {"fals", "expected ident", 0},
    {"nul", "expected ident", 0},
    {"-", "invalid number", 1},
    {"1.", "invalid number", 2},
    {R"("a\q")", "invalid escape", 3},
    {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1},
};

struct Reader {
  std::string name;
  // The fault's text with its place ("... at line L column C"), or "read".
  std::function<std::string(const std::string&)> fault;
  // One-line texts; `@` marks the place of the token.
  std::vector<std::string> places;
};

// Returns the full error text including the line and column, which is the part these tests are
// about.
template <typename Read>
std::string json_fault(const std::string& text, Read read) {
  try {
    json::read_text(text, read);
    return "read";
  } catch (const JsonError& e) {
    return e.what();
  }
}

// The required members besides the ones a place may hold.
const std::string kProject = R"("slug":"s","title":"T","description":"d","followers":1)";
// These fragments have no outer braces or leading comma, so a place can put its own members before
// or after them.
const std::string kRecord =
    R"("project_id":"P","version_id":"V","source":"modrinth","name":"N","version_number":"1",)"
    R"("loader":"fabric","minecraft_version":"1.20.1","author":"a","description":"d","file_name":"f.jar")";
// Kept apart from the record so that a place can supply its own `installed_at` or `dependencies`
// without naming the member twice. It starts with a comma because it directly follows the record
// fragment.
const std::string kTimeAndDependencies = R"(,"installed_at":1,"dependencies":[])";

TEST(MalformedTokens, EveryRecordReaderAnswersTheParseFaultAtItsPlace) {
  const std::vector<Reader> readers{
      {"modrinth project",
       [](const std::string& text) { return json_fault(text, providers::read_raw_project); },
       {
           "@",
           "{\"id\":@," + kProject + ",\"downloads\":0}",
           "{\"id\":\"p\"," + kProject + ",\"downloads\":@}",
           "{\"id\":\"p\",\"downloads\":0," + kProject + ",\"body\":@}",
           "{\"id\":\"p\",\"downloads\":0," + kProject + ",\"license\":{\"id\":@}}",
           "{\"id\":\"p\",\"downloads\":0," + kProject + ",\"gallery\":[{\"url\":@}]}",
           "{\"id\":\"p\",\"downloads\":0," + kProject + ",\"categories\":[\"a\",@]}",
           "{\"id\":\"p\",\"downloads\":0," + kProject + ",\"donation_urls\":[{\"url\":@}]}",
       }},
      {".mrpack manifest",
       [](const std::string& text) {
         // This parser reports through CommandError: the message is one fixed sentence, and the
         // parse fault with its place is in the technical part. The lambda checks the first and
         // returns the second.
         try {
           modpack::parse_mrpack_manifest(text);
           // Spelled as a std::string because the lambda's return type is deduced and has to match
           // the other return.
           return std::string("read");
         } catch (const CommandError& e) {
           EXPECT_EQ(e.message, "This modpack's manifest could not be read.");
           return e.technical;
         }
       },
       {
           R"({"game":"minecraft","name":"x","files":@})",
           R"({"game":@,"name":"x"})",
           R"({"game":"minecraft","name":"x","files":[{"path":@,"hashes":{}}]})",
           R"({"game":"minecraft","name":"x","files":[{"path":"a","hashes":{"sha1":@}}]})",
           R"({"game":"minecraft","name":"x","files":[{"path":"a","hashes":{},"env":@}]})",
           R"({"game":"minecraft","name":"x","files":[{"path":"a","hashes":{},"env":{"client":@}}]})",
           R"({"game":"minecraft","name":"x","files":[{"path":"a","hashes":{},"downloads":[@]}]})",
           R"({"game":"minecraft","name":"x","dependencies":{"minecraft":@}})",
           R"({"formatVersion":@,"game":"minecraft","name":"x"})",
       }},
      {"tolvar_mods.json",
       [](const std::string& text) {
         // The element reader is wrapped in a list reader, so a bare `@` puts the token where the
         // list itself should start.
         return json_fault(text,
                           [](json::Cursor& c) { return json::read_list(c, mods::read_installed_mod); });
       },
       {
           "@",
           "[@]",
           "[{\"id\":@," + kRecord + kTimeAndDependencies + ",\"enabled\":true}]",
           "[{\"id\":\"i\"," + kRecord + kTimeAndDependencies + ",\"enabled\":@}]",
           "[{\"id\":\"i\"," + kRecord + kTimeAndDependencies + ",\"enabled\":true,\"from_modpack\":@}]",
           "[{\"id\":\"i\"," + kRecord + kTimeAndDependencies + ",\"enabled\":true,\"project_type\":@}]",
           "[{\"id\":\"i\"," + kRecord + kTimeAndDependencies + ",\"enabled\":true,\"icon_url\":@}]",
           "[{\"id\":\"i\"," + kRecord + ",\"dependencies\":[],\"enabled\":true,\"installed_at\":@}]",
           "[{\"id\":\"i\"," + kRecord +
               ",\"installed_at\":1,\"enabled\":true,\"dependencies\":[{\"dependency_type\":@}]}]",
           "[{\"id\":\"i\"," + kRecord + kTimeAndDependencies + ",\"enabled\":true,\"later\":{\"x\":[@]}}]",
       }},
  };
  // Runs each token at each place of each reader, so a new token or place is covered just by
  // adding it to its table.
  for (const auto& reader : readers) {
    for (const auto& place : reader.places) {
      const std::size_t at = place.find('@');
      for (const auto& token : kTokens) {
        const std::string text = place.substr(0, at) + token.text + place.substr(at + 1);
        // Columns count from 1 and offsets from 0. For "[@]" and the token `1.` the marker is at 1
        // and the fault at 2 within the token, so the text "[1.]" is faulted at column 1 + 2 + 1 =
        // 4, the closing bracket.
        EXPECT_EQ(reader.fault(text),
                  token.description + " at line 1 column " + std::to_string(at + token.at + 1))
            << reader.name << ": " << text;
      }
    }
  }
}

// A planted record that does not read never takes the reader down: the list reads empty and the file stays.
TEST(MalformedTokens, APlantedModsFileReadsAsNoRecords) {
  test::TempDir dir;
  instance::MinecraftInstance inst;
  inst.id = "inst";
  inst.minecraft_version = "1.20.1";
  // The instance must point at the same folder the file is planted in. With another folder the
  // list would be empty simply because nothing was found.
  inst.game_dir = dir.path().string();
  // The record is complete apart from the cut-off `tru`, so that token is the only fault in it.
  const std::string planted = "[{\"id\":\"i\"," + kRecord + kTimeAndDependencies + ",\"enabled\":tru}]";
  test::write_text(mods::installed_mods_path(dir.path()), planted);
  EXPECT_TRUE(mods::load_installed_mods(inst).empty());
  // Reading the text back shows that the file was neither deleted nor replaced with an empty list.
  EXPECT_EQ(test::read_text(mods::installed_mods_path(dir.path())), planted);
}

}  // namespace
}  // namespace tolvar
