/*
 * Drives the server list commands against an instance whose game folder is a temporary directory,
 * so each test can write servers.dat itself and read back what a command left there. The fixture
 * creates the instance, and its helpers add the instance id to each call and check whether it
 * succeeded. The tests cover trimming, refusals, icons, renumbering, and what happens to data the
 * commands don't know or can't decode.
 */
#include <gtest/gtest.h>

#include "services/servers/server_list_file.hpp"
#include "support/sandbox.hpp"
#include "util/nbt.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

// The length is given because the text contains zero bytes: without it the string would end at the
// first one instead of holding all 19 bytes.
const std::string kEmptyList = std::string("\x0A\0\0\x09\0\x07servers\0\0\0\0\0\0", 19);

struct ServerCommands : ::testing::Test {
  test::TestApp app;
  test::TempDir game;
  std::string id;

  void SetUp() override {
    Json made = app.call("create_instance", {{"request",
                                              {{"name", "Servers"},
                                               {"minecraft_version", "1.20.1"},
                                               {"loader", "vanilla"},
                                               {"loader_version", nullptr},
                                               {"java_path", nullptr},
                                               {"existing_game_dir", game.path().string()}}}});
    ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
    id = made["value"]["id"];
  }
  stdfs::path dat() const { return game / "servers.dat"; }
  // Overwrites any instanceId in the arguments, so a test that changes id redirects every helper
  // at once.
  Json call(const std::string& name, Json args) {
    args["instanceId"] = id;
    return app.call(name, args);
  }
  // ASSERT macros return without a value and so can't be used in a function that returns one. A
  // failed check is therefore recorded and the test goes on with whatever the answer holds.
  Json ok(const std::string& name, Json args = Json::object()) {
    Json answer = call(name, std::move(args));
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    return answer["value"];
  }
  Json error(const std::string& name, Json args) {
    Json answer = call(name, std::move(args));
    EXPECT_FALSE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    return answer["error"];
  }
  // Writes the file directly without going through a command, which also resets the list between
  // rounds.
  void seed(std::vector<servers::ServerDatEntry> entries) {
    servers::write_server_list(game.path(), entries);
  }
};

TEST_F(ServerCommands, AddTrimsAndAnswersTheWholeList) {
  EXPECT_EQ(ok("list_servers"), Json::array());
  seed({{"First", "a.example", std::string("ICON"), std::nullopt, {}}});
  // Trimming covers tabs and the no-break space as well as plain blanks. The index is the position
  // in the list, so the new entry gets 1.
  Json list = ok("add_server", {{"name", "  Home \u00a0"}, {"address", "\t127.0.0.1:25570 "}});
  EXPECT_EQ(list.dump(), R"([{"index":0,"name":"First","address":"a.example","icon_base64":"ICON"},)"
                         R"({"index":1,"name":"Home","address":"127.0.0.1:25570","icon_base64":null}])");
  EXPECT_EQ(ok("list_servers"), list);
}

TEST_F(ServerCommands, BlankTextsAreRefusedBeforeAnythingIsTouched) {
  // The third name consists only of Unicode spaces, which count as blank too.
  for (const auto& [name, address] : std::vector<std::pair<std::string, std::string>>{
           {"", "a"}, {"a", " \t"}, {"\u00a0\u3000", "a"}, {"   ", "   "}}) {
    for (const char* command : {"add_server", "update_server"}) {
      // Index 99 is out of range as well, so this message shows that update_server checks the
      // texts before the index.
      Json e = error(command, {{"index", 99}, {"name", name}, {"address", address}});
      EXPECT_EQ(e["message"], "Enter a name and an address.") << command << " " << name;
      EXPECT_EQ(e["technical"], "empty server name/address");
    }
  }
  EXPECT_FALSE(stdfs::exists(dat()));
}

TEST_F(ServerCommands, UpdateKeepsTheIconOnlyForTheSameAddressButForCase) {
  seed({{"A", " Play.Example.org ", std::string("ICON"), std::int8_t{1}, {}},
        {"B", "b", std::nullopt, {}, {}}});
  struct Case {
    const char* address;
    bool icon_kept;
  } cases[] = {{"play.EXAMPLE.org", true}, {"play.example.org:25565", false}};
  // The stored address has blanks around it and mixed case. "play.EXAMPLE.org" still counts as the
  // same, but adding ":25565" makes it a different address and the icon is dropped.
  for (const auto& c : cases) {
    // Each round starts from the original entry; otherwise the second would compare against the
    // address saved by the first.
    seed({{"A", " Play.Example.org ", std::string("ICON"), std::int8_t{1}, {}},
          {"B", "b", std::nullopt, {}, {}}});
    Json list = ok("update_server", {{"index", 0}, {"name", " Renamed "}, {"address", c.address}});
    EXPECT_EQ(list[0]["name"], "Renamed");
    EXPECT_EQ(list[0]["address"], c.address);
    EXPECT_EQ(list[0]["icon_base64"].is_null(), !c.icon_kept) << c.address;
    EXPECT_EQ(list[1]["name"], "B");
    // This setting survives in both rounds, even when the icon doesn't.
    EXPECT_EQ(servers::read_server_list(game.path())[0].accept_textures, std::int8_t{1});
  }

  // With two entries, 2 is the first index out of range.
  Json e = error("update_server", {{"index", 2}, {"name", "x"}, {"address", "y"}});
  EXPECT_EQ(e["message"], "That server isn't in the list anymore.");
  EXPECT_EQ(e["technical"], "update_server: index 2 out of range");
}

TEST_F(ServerCommands, UpdateOnAMissingFileCreatesNothingAndRemovePastTheEndWritesTheList) {
  EXPECT_EQ(error("update_server", {{"index", 0}, {"name", "x"}, {"address", "y"}})["technical"],
            "update_server: index 0 out of range");
  EXPECT_FALSE(stdfs::exists(dat()));

  // Unlike an update, removing an index that isn't there is no error. The list is written all the
  // same, which creates the file with an empty list.
  EXPECT_EQ(ok("remove_server", {{"index", 3}}), Json::array());
  EXPECT_EQ(test::read_text(dat()), kEmptyList);

  seed({{"A", "a", {}, {}, {}}, {"B", "b", {}, {}, {}}, {"C", "c", {}, {}, {}}});
  EXPECT_EQ(ok("remove_server", {{"index", 3}}).size(), 3u);
  // The remaining entries move up and are numbered from 0 again.
  Json list = ok("remove_server", {{"index", 0}});
  EXPECT_EQ(list.dump(), R"([{"index":0,"name":"B","address":"b","icon_base64":null},)"
                         R"({"index":1,"name":"C","address":"c","icon_base64":null}])");
}

TEST_F(ServerCommands, EditsCarryUnknownTagsAndNeverReplaceAnUndecodableFile) {
  // The file is built tag by tag because it needs keys that the commands don't handle themselves.
  nbt::Compound entry;
  entry.put("hidden", nbt::Tag(std::int8_t{1}));
  entry.put("name", nbt::Tag(std::string("A")));
  entry.put("ip", nbt::Tag(std::string("a")));
  entry.put("preventsChatReports", nbt::Tag(nbt::List{nbt::TagType::Int, {nbt::Tag(std::int32_t{7})}}));
  nbt::Compound root;
  root.put("servers", nbt::Tag(nbt::List{nbt::TagType::Compound, {nbt::Tag(entry)}}));
  test::write_text(dat(), nbt::encode("", nbt::Tag(root)));

  ok("update_server", {{"index", 0}, {"name", "B"}, {"address", "a"}});
  // The second edit writes the list again, so the first entry's extra tags have to survive two
  // rewrites.
  ok("add_server", {{"name", "C"}, {"address", "c"}});
  const nbt::NamedTag back = nbt::decode(test::read_text(dat()));
  const auto& first = back.tag.get<nbt::Compound>()->find("servers")->get<nbt::List>()->items.at(0);
  const auto* c = first.get<nbt::Compound>();
  EXPECT_EQ(*c->find("name")->get<std::string>(), "B");
  EXPECT_EQ(*c->find("hidden")->get<std::int8_t>(), 1);
  EXPECT_EQ(c->find("preventsChatReports")->get<nbt::List>()->items.size(), 1u);

  // Cutting the list after 10 of its 19 bytes leaves a file that can't be decoded. Listing then
  // answers with an empty list, but every edit is refused, since saving would replace the player's
  // file with one built from nothing.
  const std::string broken = kEmptyList.substr(0, 10);
  test::write_text(dat(), broken);
  EXPECT_EQ(ok("list_servers"), Json::array());
  for (const char* command : {"add_server", "update_server", "remove_server"})
    EXPECT_EQ(error(command, {{"index", 0}, {"name", "x"}, {"address", "y"}})["message"],
              "Couldn't save the server list.")
        << command;
  EXPECT_EQ(test::read_text(dat()), broken);
}

TEST_F(ServerCommands, AnUnknownInstanceIsAnsweredFirst) {
  // The name and address below are blank too, so this error shows that the instance is looked up
  // before the texts are checked.
  id = "nope";
  EXPECT_EQ(error("add_server", {{"name", " "}, {"address", ""}})["message"],
            "This instance could not be found.");
  EXPECT_EQ(error("list_servers", Json::object())["technical"], "404: This instance");
}

}  // namespace
}  // namespace tolvar
