/*
 * Checks how a Modrinth pack's index is read from raw archive bytes, how its game version, loader
 * and CDN ids are worked out, and which packs the safety check refuses. Most reading tests wrap a
 * manifest string in a real zip and pass the bytes to read_mrpack_index, while others fill a
 * MrpackIndex by hand and so skip the parser. check_pack_safety takes the index and the archive
 * bytes side by side, because it judges the listed files and versions from the first and counts
 * override entries in the second. Refusals are caught by command_error_of and compared field by
 * field.
 */
#include "services/modpack/mrpack_index.hpp"

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"

namespace tolvar::modpack {
namespace {

using test::command_error_of;
using test::ZipEntry;

// Goes through a file because write_zip takes a path, while the code under test takes the
// archive's bytes. The returned string is binary and may hold zero bytes, so its length matters.
std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  test::TempDir dir;
  test::write_zip(dir / "pack.mrpack", entries);
  return test::read_text(dir / "pack.mrpack");
}

// The manifest must sit at the archive's root under exactly this name; the same file below pack/
// is answered as missing.
std::string pack_with_manifest(const std::string& manifest) {
  return zip_bytes({{"modrinth.index.json", manifest}});
}

// message is compared whole, technical_part only as a substring, so a case can pin the useful
// words without fixing the parser's full text.
struct ReadCase {
  std::string label;
  std::string pack;
  std::string message;
  std::string technical_part;  // empty: not checked
};

// Four causes have to stay apart for the user: bytes that are no zip, a zip without a manifest at
// its root, a manifest for another game, and a manifest that cannot be parsed. The last group
// shares one message, and only the technical text tells its cases apart.
TEST(MrpackIndexTest, RefusedPacksAnswerTheirError) {
  const std::string unreadable = "This modpack's manifest could not be read.";
  const std::vector<ReadCase> cases = {
      {"not a zip", "this is no archive", "This modpack file is corrupted.", ""},
      {"manifest in a folder",
       zip_bytes({{"pack/modrinth.index.json", R"({"game":"minecraft","name":"x"})"}}),
       "This doesn't look like a valid Modrinth modpack file.", "modrinth.index.json missing from mrpack"},
      {"game with a capital M", pack_with_manifest(R"({"game":"Minecraft","name":"x"})"),
       "This modpack isn't for Minecraft.", R"(mrpack game field was "Minecraft")"},
      {"game quoted with escapes", pack_with_manifest(R"({"game":"a\"b\\c\n","name":"x"})"),
       "This modpack isn't for Minecraft.", R"(mrpack game field was "a\"b\\c\n")"},
      {"no name", pack_with_manifest(R"({"game":"minecraft"})"), unreadable, "missing field `name`"},
      {"files null", pack_with_manifest(R"({"game":"minecraft","name":"x","files":null})"), unreadable, ""},
      {"file without hashes",
       pack_with_manifest(R"({"game":"minecraft","name":"x","files":[{"path":"mods/a.jar"}]})"), unreadable,
       "missing field `hashes`"},
      {"number in dependencies",
       pack_with_manifest(R"({"game":"minecraft","name":"x","dependencies":{"minecraft":1}})"), unreadable,
       ""},
      {"dependencies null", pack_with_manifest(R"({"game":"minecraft","name":"x","dependencies":null})"),
       unreadable, ""},
      {"downloads null",
       pack_with_manifest(
           R"({"game":"minecraft","name":"x","files":[{"path":"a","hashes":{},"downloads":null}]})"),
       unreadable, ""},
      {"listed key twice", pack_with_manifest("{\"game\":\"minecraft\",\n\"name\":\"x\",\n\"name\":\"y\"}"),
       unreadable, "at line 3 column"},
      {"key twice in hashes",
       pack_with_manifest(
           R"({"game":"minecraft","name":"x","files":[{"path":"a","hashes":{"sha1":"a","sha1":"b"}}]})"),
       unreadable, "duplicate field"},
      {"byte-order mark", pack_with_manifest("\xEF\xBB\xBF{\"game\":\"minecraft\",\"name\":\"x\"}"),
       unreadable, ""},
      {"text after the value", pack_with_manifest(R"({"game":"minecraft","name":"x"} {})"), unreadable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The call is wrapped in a lambda so that it runs inside command_error_of, which hands back
    // the error it throws.
    const CommandError e = command_error_of([&] { read_mrpack_index(c.pack); });
    EXPECT_EQ(e.message, c.message);
    // Reading the same bytes again would fail in the same way, so no retry is offered.
    EXPECT_FALSE(e.retryable);
    if (!c.technical_part.empty()) {
      EXPECT_NE(e.technical.find(c.technical_part), std::string::npos) << e.technical;
    }
  }
}

// The counterpart of the refusals above: unknown keys such as formatVersion and an object as
// summary are ignored, and a key repeated inside the free-form dependencies map is accepted, while
// a repeated name or sha1 is an error.
TEST(MrpackIndexTest, LenientWhereTheFormatAllows) {
  const MrpackIndex index = read_mrpack_index(pack_with_manifest(R"( {
    "formatVersion": 1, "game": "minecraft", "name": "", "summary": {"any": [1, 2]},
    "dependencies": {"minecraft": "1.20.1", "forge": "47.1.0", "minecraft": "1.20.4", "custom": "kept"},
    "files": [
      {"path": "a", "hashes": {}, "fileSize": 12},
      {"path": "b", "hashes": {"sha1": null, "sha512": "ff"}, "env": null, "downloads": ["u1", "u2"]},
      {"path": "c", "hashes": {"sha1": "aa"}, "env": {"server": "required"}},
      {"path": "d", "hashes": {}, "env": {"client": "UNSUPPORTED"}},
      {"path": "e", "hashes": {}, "env": {"client": " unsupported"}},
      {"path": "f", "hashes": {}, "env": {"client": null}}
    ]
  }
  )"));
  // An empty name is a valid value; only a manifest without the key is refused.
  EXPECT_EQ(index.name, "");
  EXPECT_EQ(pack_game_version(index), "1.20.4");  // a repeated dependency keeps the last value
  EXPECT_EQ(index.dependencies.at("custom"), "kept");
  ASSERT_EQ(index.files.size(), 6U);
  EXPECT_EQ(index.files[1].downloads, (std::vector<std::string>{"u1", "u2"}));
  // A null hash reads as no hash at all, and the sha512 beside it is still kept.
  EXPECT_FALSE(index.files[1].hashes.sha1);
  EXPECT_EQ(index.files[1].hashes.sha512, "ff");
  // Only "d" counts as unsupported. Its "UNSUPPORTED" matches whatever the case, but the leading
  // space in "e" is not trimmed away. "c" sets just the server side, "f" has a null client, "b" a
  // null env and "a" none, and each of these means the client is not excluded.
  const std::vector<bool> unsupported = {false, false, false, true, false, false};
  for (std::size_t i = 0; i < index.files.size(); ++i) {
    EXPECT_EQ(client_unsupported(index.files[i]), unsupported[i]) << index.files[i].path;
  }

  // Absent lists read as empty, and without a loader key the pack is vanilla with no version,
  // rather than an error.
  const MrpackIndex bare = read_mrpack_index(pack_with_manifest(R"({"game":"minecraft","name":"Bare"})"));
  EXPECT_TRUE(bare.files.empty());
  EXPECT_TRUE(bare.dependencies.empty());
  EXPECT_EQ(modpack_loader(bare), std::pair(instance::LoaderKind::vanilla, std::optional<std::string>()));
}

// A pack may name several loaders, but an instance has one. The cases fix fabric before forge, and
// both forge and quilt before neoforge; the version is taken from the winning key.
TEST(MrpackIndexTest, LoaderPrecedence) {
  using instance::LoaderKind;
  struct Case {
    // An unordered map has no reliable entry order, so the precedence has to come from the order
    // in which modpack_loader looks for the keys.
    std::unordered_map<std::string, std::string> deps;
    LoaderKind kind;
    std::optional<std::string> version;
  };
  // The neoforge case with an empty version shows that the key's presence picks the loader: the
  // result is neoforge with "", not vanilla. No version at all is kept for packs without a loader
  // key.
  const std::vector<Case> cases = {
      {{{"forge", "47"}, {"fabric-loader", "0.15"}}, LoaderKind::fabric, "0.15"},
      {{{"neoforge", "20"}, {"forge", "47"}}, LoaderKind::forge, "47"},
      {{{"neoforge", "20"}, {"quilt-loader", "0.24"}}, LoaderKind::quilt, "0.24"},
      {{{"neoforge", ""}}, LoaderKind::neoforge, ""},
      {{{"minecraft", "1.20.1"}}, LoaderKind::vanilla, std::nullopt},
  };
  for (const auto& c : cases) {
    MrpackIndex index;
    index.dependencies = c.deps;
    const auto [kind, version] = modpack_loader(index);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(version, c.version);
  }
}

// The ids are cut from the text after the marker, which must read project, "versions", version. A
// file name after that is optional, but an empty project or version gives no ids.
TEST(MrpackIndexTest, ModrinthIdsFromAddresses) {
  const std::string marker = "cdn.modrinth.com/data/";
  using Ids = std::optional<std::pair<std::string, std::string>>;
  // The mirror address holds the marker twice. The first one counts and yields P and V; starting
  // from the last would leave nothing to parse. It also shows that the marker is searched for
  // anywhere in the address, so a match says nothing about the host.
  const std::vector<std::pair<std::string, Ids>> cases = {
      {"https://cdn.modrinth.com/data/P1/versions/V1/a.jar", Ids{{"P1", "V1"}}},
      {"https://cdn.modrinth.com/data/P1/versions/V1", Ids{{"P1", "V1"}}},
      {"https://x.org/mirror/cdn.modrinth.com/data/P/versions/V/cdn.modrinth.com/data/", Ids{{"P", "V"}}},
      {"https://cdn.modrinth.com/data/P1/files/V1/a.jar", std::nullopt},
      {"https://cdn.modrinth.com/data/P1/versions/", std::nullopt},
      {"https://cdn.modrinth.com/data//versions/V/a.jar", std::nullopt},
      {"https://github.com/o/r/releases/download/v1/a.jar", std::nullopt},
  };
  for (const auto& [url, ids] : cases) EXPECT_EQ(modrinth_ids_from_url(url, marker), ids) << url;
  EXPECT_EQ(file_marker("http://127.0.0.1:8123"), "127.0.0.1:8123/data/");
  EXPECT_EQ(file_marker("https://cdn.modrinth.com/"), "cdn.modrinth.com/data/");
}

// Sets a game and a loader version that pass the check, so that a refusal in the tests below comes
// from the one thing the caller varied. The nullopt is the file's env, which leaves it installed
// on the client.
MrpackIndex one_file_pack(std::string path, std::string url, MrpackHashes hashes) {
  MrpackIndex index;
  index.game = "minecraft";
  index.dependencies = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}};
  index.files.push_back({std::move(path), std::move(hashes), std::nullopt, {std::move(url)}});
  return index;
}

// A listed file has to bring at least one well-formed hash and come from an accepted address;
// either hash is enough by itself.
TEST(MrpackIndexTest, SafetyCheckRefusesUnverifiableFiles) {
  // 40 and 128 hex digits are the full lengths of a SHA-1 and a SHA-512 digest, so these made-up
  // values pass a check of form.
  const std::string sha1(40, 'a');
  const std::string sha512(128, 'b');
  // The configured CDN base is accepted even over plain http, whereas http to cdn.modrinth.com is
  // refused.
  const std::string cdn = "http://127.0.0.1:4000";
  // Holds no override entries, so only the index can decide the outcome.
  const std::string empty_zip = zip_bytes({{"modrinth.index.json", "{}"}});
  struct Case {
    std::string url;
    MrpackHashes hashes;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://cdn.modrinth.com/data/P/versions/V/a.jar", {sha1, std::nullopt}, true},
      {"https://CDN.modrinth.com/data/P/versions/V/a.jar", {std::nullopt, sha512}, true},
      {"https://raw.githubusercontent.com/o/r/a.jar", {sha1, sha512}, true},
      {cdn + "/data/P/versions/V/a.jar", {sha1, std::nullopt}, true},
      {"https://cdn.modrinth.com/data/P/versions/V/a.jar", {std::nullopt, std::nullopt}, false},
      {"https://cdn.modrinth.com/data/P/versions/V/a.jar", {"not-hex", std::nullopt}, false},
      {"http://cdn.modrinth.com/data/P/versions/V/a.jar", {sha1, std::nullopt}, false},
      {"https://evil.example/a.jar", {sha1, std::nullopt}, false},
      {"https://cdn.modrinth.com@evil.example/a.jar", {sha1, std::nullopt}, false},
      {"https://cdn.modrinth.com:8443/a.jar", {sha1, std::nullopt}, false},
      {"http://127.0.0.1:40001/data/a.jar", {sha1, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const MrpackIndex index = one_file_pack("mods/a.jar", c.url, c.hashes);
    if (c.accepted) {
      EXPECT_NO_THROW(check_pack_safety(index, empty_zip, cdn));
    } else {
      const CommandError e = command_error_of([&] { check_pack_safety(index, empty_zip, cdn); });
      EXPECT_EQ(e.kind, ErrorKind::invalid_input);
      // The message has to name the file, or the user could not tell which entry of a large pack
      // was refused.
      EXPECT_NE(e.message.find("mods/a.jar"), std::string::npos) << e.message;
    }
  }

  // Files that are never installed are not judged.
  MrpackIndex skipped = one_file_pack("../outside.jar", "https://evil.example/a", {});
  // The three entries are passed over for different reasons: the first path leaves the game
  // folder, the second is unsupported on the client, and the third has no download. None has a
  // hash, and the first two name a host refused above, so judging them would throw.
  skipped.files.push_back({"server.jar", {}, MrpackEnv{"unsupported"}, {"https://evil.example/b"}});
  skipped.files.push_back({"nowhere.jar", {}, std::nullopt, {}});
  EXPECT_NO_THROW(check_pack_safety(skipped, empty_zip, cdn));

  // Version strings are checked too: a slash, a parent path, an empty text and a space are each
  // refused. The file itself is acceptable, so the version is the only cause left.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"minecraft", "../1.20"},
                                                        {"minecraft", "1.20/x"},
                                                        {"fabric-loader", ""},
                                                        {"fabric-loader", "0 15"}}) {
    MrpackIndex index = one_file_pack("mods/a.jar", cdn + "/a.jar", {sha1, std::nullopt});
    // Replaces the valid version that one_file_pack set under the same key.
    index.dependencies[key] = value;
    EXPECT_EQ(command_error_of([&] { check_pack_safety(index, empty_zip, cdn); }).kind,
              ErrorKind::invalid_input)
        << key << "=" << value;
  }
}

// Runs the whole path, from parsing to the safety check, over a manifest from real use, which
// guards against rules that fit only the handmade samples.
TEST(MrpackIndexTest, RealPublicManifest) {
  // "The Client Mods" 3.0.0-rc1, a pack published on Modrinth (see tests/fixtures/modrinth/README.md).
  const std::string manifest =
      test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "modrinth" / "modrinth.index.json");
  const std::string pack = pack_with_manifest(manifest);
  const MrpackIndex index = read_mrpack_index(pack);
  EXPECT_EQ(index.name, "The Client Mods");
  // Has to stop the test on failure, since the lines below index into the list.
  ASSERT_EQ(index.files.size(), 21U);
  EXPECT_EQ(pack_game_version(index), "1.20.4");
  EXPECT_EQ(modpack_loader(index),
            std::pair(instance::LoaderKind::quilt, std::optional<std::string>("0.24.0")));
  EXPECT_EQ(index.files[0].path, "mods/modmenu-9.0.0.jar");
  EXPECT_EQ(index.files[0].hashes.sha1, "eb09a3b6668407df4ad9b24849d52a38c448877e");
  EXPECT_EQ(modrinth_ids_from_url(index.files[0].downloads.at(0), file_marker("https://cdn.modrinth.com")),
            (std::pair<std::string, std::string>{"mOgUt4GM", "sjtVVlsA"}));
  // With every file counted as installed, the safety check below really judges all 21 and passes
  // over none.
  for (const auto& file : index.files) EXPECT_TRUE(is_installed_file(file)) << file.path;
  EXPECT_NO_THROW(check_pack_safety(index, pack, "https://cdn.modrinth.com"));
}

// The limit covers both override folders together, and the last accepted count is exactly
// kMaxOverrideEntries.
TEST(MrpackIndexTest, OverrideEntryLimit) {
  std::vector<ZipEntry> entries = {{"modrinth.index.json", R"({"game":"minecraft","name":"x"})"}};
  for (std::uint64_t i = 0; i < kMaxOverrideEntries; ++i) {
    // Even numbers go to client-overrides/ and odd ones to overrides/, so i = 0 gives
    // "client-overrides/0" and i = 1 gives "overrides/1". Counting the folders separately would
    // reach only about half the limit in each and miss the refusal below.
    entries.push_back({(i % 2 ? "overrides/" : "client-overrides/") + std::to_string(i), "", 0, true});
  }
  // With this entry and the manifest the archive holds two entries more than the limit and must
  // still pass, since neither lies in an override folder.
  entries.push_back({"other/not-counted", "", 0, true});
  const std::string at_limit = zip_bytes(entries);
  const MrpackIndex index = read_mrpack_index(at_limit);
  // The pack lists no files, so the empty CDN base is never compared with an address.
  EXPECT_NO_THROW(check_pack_safety(index, at_limit, ""));
  // The first entry past the limit. The manifest is unchanged, so the index read earlier still
  // fits the new archive.
  entries.push_back({"overrides/one-more", "", 0, true});
  const std::string over = zip_bytes(entries);
  EXPECT_EQ(command_error_of([&] { check_pack_safety(index, over, ""); }).message,
            "The archive unpacks to more than the launcher allows.");
}

}  // namespace
}  // namespace tolvar::modpack
