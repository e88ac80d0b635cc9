/*
 * Checks the binary servers.dat format and the operations that edit the file on disk. The format
 * tests compare encoded bytes exactly, then feed the parser trees built with the general NBT
 * writer, both odd ones it must accept and malformed ones it must refuse as a whole. The file
 * tests work in temporary folders and follow the path of an edit: read the list, add an entry,
 * write it back. Listing tolerates a broken file, while editing refuses to touch it.
 */
#include "services/servers/server_list_file.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"
#include "util/nbt.hpp"

namespace tolvar::servers {
namespace {

using test::TempDir;

// Taking ints lets values above 0x7F and characters share one list; as char initialisers, 0xFF and
// the like would be narrowing errors where char is signed.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// The exact encoding of no servers. Tests further down cut it to 15 and to 10 bytes to make
// damaged files, so changing it changes those inputs as well.
const std::string kEmptyList =
    bytes({0x0A, 0, 0, 0x09, 0, 7, 's', 'e', 'r', 'v', 'e', 'r', 's', 0, 0, 0, 0, 0, 0});

// A servers.dat built with the general tree writer, for shapes our encoder never produces.
std::string tree_file(nbt::Compound root, std::string root_name = "") {
  return nbt::encode(root_name, root);
}

nbt::Compound entry(std::string name, std::string ip) {
  nbt::Compound c;
  c.put("name", std::move(name));
  c.put("ip", std::move(ip));
  return c;
}

// The list is tagged as holding compounds even when no entries are passed, which two_lists below
// relies on for its first list.
nbt::Compound with_servers(std::vector<nbt::Compound> entries) {
  nbt::List list{nbt::TagType::Compound, {}};
  for (auto& e : entries) list.items.emplace_back(std::move(e));
  nbt::Compound root;
  root.put("servers", std::move(list));
  return root;
}

TEST(ServersDat, EmptyListIsNineteenBytes) {
  EXPECT_EQ(encode_servers_dat({}), kEmptyList);
  EXPECT_TRUE(parse_servers_dat(kEmptyList).empty());
}

TEST(ServersDat, WritesTheGameLayout) {
  std::string expected = bytes({0x0A, 0,   0,   0x09, 0,    7,   's', 'e', 'r', 'v', 'e', 'r', 's', 0x0A,
                                0,    0,   0,   1,    0x08, 0,   4,   'n', 'a', 'm', 'e', 0,   1,   'A',  //
                                0x08, 0,   2,   'i',  'p',  0,   1,   'h',                                //
                                0x08, 0,   4,   'i',  'c',  'o', 'n', 0,   0,                             //
                                0x01, 0,   14,  'a',  'c',  'c', 'e', 'p', 't', 'T', 'e', 'x', 't', 'u',
                                'r',  'e', 's', 1,    0x00, 0x00});
  // The icon is an empty string, not nullopt, so its tag is still written with a length of zero.
  EXPECT_EQ(encode_servers_dat({{"A", "h", std::string(), std::int8_t{1}}}), expected);
}

TEST(ServersDat, RoundTripsOptionalFieldsAndText) {
  // Covers absent against empty icons and a negative byte, which must come back unchanged. The
  // explicit length 10 keeps the text after the NUL; without it the string would stop at `nul`.
  std::vector<ServerDatEntry> entries = {
      {"plain", "example.org", std::nullopt, std::nullopt},
      {"empty icon", "a:25565", std::string(), std::int8_t{-1}},
      {std::string("nul\0inside", 10), "\xF0\x9F\x98\x80.example", std::string("iVBOR"), std::nullopt},
  };
  std::string encoded = encode_servers_dat(entries);
  // NBT strings use modified UTF-8: a NUL becomes the pair C0 80, so no zero byte appears inside
  // the text.
  EXPECT_NE(encoded.find(bytes({0xC0, 0x80})), std::string::npos);
  // A character beyond U+FFFF is written as two surrogates of three bytes each, so the four-byte
  // U+1F600 takes six bytes here.
  EXPECT_NE(encoded.find(bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})), std::string::npos);
  EXPECT_EQ(parse_servers_dat(encoded), entries);
}

TEST(ServersDat, AcceptsWhatTheGameMayWrite) {
  auto e1 = entry("one", "1.example");
  // An int tag is accepted where a byte is expected, provided the value fits. The unknown keys
  // added next, the extra root member and the named root are ignored.
  e1.put("acceptTextures", std::int32_t{1});
  e1.put("hidden", std::int8_t{0});
  e1.put("extra", nbt::List{nbt::TagType::String, {std::string("x")}});
  auto root = with_servers({e1});
  root.put("other", std::int64_t{5});
  auto parsed = parse_servers_dat(tree_file(root, "named root"));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].accept_textures, std::int8_t{1});
  EXPECT_FALSE(parsed[0].icon);
  // Written back as a byte tag.
  EXPECT_NE(encode_servers_dat(parsed).find(bytes({0x01, 0, 14})), std::string::npos);

  nbt::Compound no_servers;
  no_servers.put("x", std::int8_t{1});
  EXPECT_TRUE(parse_servers_dat(tree_file(no_servers)).empty());
}

TEST(ServersDat, RefusesMalformedFilesWhole) {
  auto big = entry("x", "y");
  // 300 does not fit a signed byte, whose largest value is 127, so unlike the int 1 above it is
  // refused.
  big.put("acceptTextures", std::int32_t{300});
  auto dup = entry("x", "y");
  // Pushed straight onto the entries, so that the compound really holds `ip` twice.
  dup.entries.push_back({"ip", std::string("z")});
  auto no_ip = nbt::Compound{};
  no_ip.put("name", std::string("x"));
  auto int_name = entry("x", "y");
  int_name.put("name", std::int32_t{3});
  nbt::Compound two_lists = with_servers({});
  two_lists.entries.push_back({"servers", nbt::List{}});
  nbt::Compound strings;
  strings.put("servers", nbt::List{nbt::TagType::String, {std::string("a")}});

  struct Case {
    const char* what;
    std::string data;
  };
  // In the first case a good entry comes before the bad one. The parser must still throw instead
  // of returning the entries read so far, because a later save would then drop the rest.
  const Case cases[] = {
      {"acceptTextures 300", tree_file(with_servers({entry("ok", "ok"), big}))},
      {"duplicate ip", tree_file(with_servers({dup}))},
      {"missing ip", tree_file(with_servers({no_ip}))},
      {"name not a string", tree_file(with_servers({int_name}))},
      {"two servers lists", tree_file(two_lists)},
      {"list of strings", tree_file(strings)},
      {"gzip", bytes({0x1F, 0x8B, 0x08, 0x00})},
      {"truncated", kEmptyList.substr(0, 15)},
      {"negative count",
       bytes({0x0A, 0, 0, 0x09, 0, 7, 's', 'e', 'r', 'v', 'e', 'r', 's', 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"root not compound", bytes({0x08, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_THROW(parse_servers_dat(c.data), nbt::NbtError) << c.what;
}

TEST(ServerListFile, AddCreatesTheFileAndListsWithPositions) {
  TempDir dir;
  EXPECT_TRUE(list_indexed_servers(dir.path()).empty());
  auto list = add_server_entry(dir.path(), "First", "a.example");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (ServerListEntry{0, "First", "a.example", std::nullopt}));
  // Spaces around a name are kept as typed, and an empty address is stored as well.
  list = add_server_entry(dir.path(), "  Second ", "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (ServerListEntry{1, "  Second ", "", std::nullopt}));
  EXPECT_EQ(test::read_text(dir / "servers.dat"),
            encode_servers_dat({{"First", "a.example", {}, {}}, {"  Second ", "", {}, {}}}));
}

TEST(ServerListFile, UnreadableFileListsEmptyAndIsNeverOverwrittenByAnEdit) {
  TempDir dir;
  const std::string broken = kEmptyList.substr(0, 10) + "garbage";
  test::write_text(dir / "servers.dat", broken);
  // For display, a file that cannot be decoded counts as an empty list. If adding an entry did the
  // same, saving would replace the user's servers with the single new one.
  EXPECT_TRUE(read_server_list(dir.path()).empty());
  try {
    add_server_entry(dir.path(), "x", "y");
    FAIL() << "edit of an undecodable file went ahead";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Couldn't save the server list.");
  }
  EXPECT_EQ(test::read_text(dir / "servers.dat"), broken);

  // A text too long for the file is refused before anything is written.
  TempDir other;
  // NBT stores a string's length in two bytes, so at most 65535 bytes fit and 70000 cannot be
  // encoded.
  EXPECT_THROW(add_server_entry(other.path(), std::string(70000, 'n'), "y"), CommandError);
  EXPECT_FALSE(std::filesystem::exists(other / "servers.dat"));
}

TEST(ServerListFile, WriteFailureIsAFileError) {
  TempDir dir;
  try {
    // The parent folder is not created on demand. The message also differs from the one for a list
    // that could not be decoded.
    write_server_list(dir / "missing-folder", {});
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "A file operation failed.");
  }
}

}  // namespace
}  // namespace tolvar::servers
