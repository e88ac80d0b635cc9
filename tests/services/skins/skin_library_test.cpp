// The saved-skin library on disk: the manifest reader and writer, folder names, the intake checks, and the
// load-change-save cycles (unreadable manifests kept aside, parallel changes all kept).
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "services/skins/skin_intake.hpp"
#include "services/skins/skin_manifest.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"
#include "support/skin_png.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"

namespace tolvar {
namespace {

using skins::SkinManifest;

// The one profile id shared by the tests below; each test has its own data directory, so their
// files do not meet.
const char* kProfile = "5627dd98e6be3c21b8a8e92344183641";

// Takes the folder from the production helper, so the tests follow any change to how profile
// folders are named. Only the file name is fixed here.
std::filesystem::path manifest_path(const std::filesystem::path& data) {
  return skins::profile_skins_dir(data, kProfile) / "manifest.json";
}

TEST(SkinManifest, ReadsDefaultsDropsUnknownKeysAndWritesEveryKey) {
  // The first skin leaves out name, favorite and mineskin to show their defaults. Both skins carry
  // the id "a" and both survive, "Slim" keeps its capital, and the active id need not match a
  // listed skin: the parser does not check such relations.
  const SkinManifest manifest = skins::parse_skin_manifest(R"({
    "extra": 1,
    "skins": [
      {"id": "a", "variant": "classic", "added_at": 1700000000, "unknown": [1, 2]},
      {"id": "a", "name": "Caf\u00e9", "variant": "Slim", "added_at": 0, "favorite": true,
       "mineskin": {"uuid": "u", "url": "http://textures.example/ab12", "variant": "slim", "uploaded_at": 5,
                    "note": "x"}}
    ],
    "active_id": "not-listed"
  })");
  EXPECT_EQ(skins::skin_manifest_text(manifest),
            "{\n"
            "  \"skins\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"name\": null,\n"
            "      \"variant\": \"classic\",\n"
            "      \"added_at\": 1700000000,\n"
            "      \"favorite\": false,\n"
            "      \"mineskin\": null\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"Caf\xC3\xA9\",\n"
            "      \"variant\": \"Slim\",\n"
            "      \"added_at\": 0,\n"
            "      \"favorite\": true,\n"
            "      \"mineskin\": {\n"
            "        \"uuid\": \"u\",\n"
            "        \"url\": \"http://textures.example/ab12\",\n"
            "        \"variant\": \"slim\",\n"
            "        \"uploaded_at\": 5\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"active_id\": \"not-listed\"\n"
            "}");
  EXPECT_EQ(skins::skin_manifest_text({}), "{\n  \"skins\": [],\n  \"active_id\": null\n}");
  EXPECT_EQ(skins::serialize_mineskin_ref(*manifest.skins[1].mineskin),
            R"({"uuid":"u","url":"http://textures.example/ab12","variant":"slim","uploaded_at":5})");
  EXPECT_EQ(skins::parse_skin_manifest("{}"), SkinManifest{});
}

TEST(SkinManifest, AnyFaultFailsTheWholeDocument) {
  // Has no braces, so a case can append one more key to an otherwise valid skin. Appending an "id"
  // this way produces a duplicate key.
  const std::string skin = R"("id": "a", "variant": "classic", "added_at": 1)";
  // The large added_at is 2 to the power of 64, one above what an unsigned 64-bit number can hold.
  // A null is refused for "skins" and "favorite", although leaving either out is allowed.
  const std::string cases[] = {
      R"({"skins": null})",
      R"({"skins": [{"id": "a", "variant": "classic", "added_at": -1}]})",
      R"({"skins": [{"id": "a", "variant": "classic", "added_at": 1.5}]})",
      R"({"skins": [{"id": "a", "variant": "classic", "added_at": 18446744073709551616}]})",
      R"({"skins": [{"variant": "classic", "added_at": 1}]})",
      R"({"skins": [{"id": "a", "added_at": 1}]})",
      R"({"skins": [{"id": "a", "variant": "classic"}]})",
      R"({"skins": [{)" + skin + R"(, "favorite": "yes"}]})",
      R"({"skins": [{)" + skin + R"(, "favorite": null}]})",
      R"({"skins": [{)" + skin + R"(, "mineskin": {"uuid": "u", "variant": "slim", "uploaded_at": 1}}]})",
      R"({"skins": [{)" + skin + R"(, "id": "b"}]})",
      R"({"skins": [], "active_id": 3})",
      R"({"skins": []} trailing)",
      R"([])",
      "",
  };
  test::TempDir data;
  for (const auto& text : cases) {
    // The two entry points answer the same fault differently: parsing throws, while loading from
    // disk turns it into an empty manifest. Code that must tell a broken file from an empty one
    // cannot rely on loading.
    EXPECT_THROW(skins::parse_skin_manifest(text), JsonError) << text;
    test::write_text(manifest_path(data.path()), text);
    EXPECT_EQ(skins::load_skin_manifest(data.path(), kProfile), SkinManifest{}) << text;
  }
}

TEST(SkinManifest, FolderAndFileNamesAreSanitised) {
  const std::filesystem::path data = "/data";
  // Separators and the colon each become an underscore, so an id cannot add a folder level.
  EXPECT_EQ(skins::profile_skins_dir(data, "a/b:c"), "/data/skins/a_b_c");
  // A name made of dots alone would be left with nothing usable, so it becomes a single
  // underscore.
  EXPECT_EQ(skins::profile_skins_dir(data, "..."), "/data/skins/_");
  // The dots remain, but with the slash replaced "../x" is just an odd file name inside the
  // profile's folder.
  EXPECT_EQ(skins::saved_skin_path(data, "p", "../x"), "/data/skins/p/.._x.png");
}

TEST(SkinManifest, LoadingCreatesNothingAndTheFirstSaveMakesTheFolder) {
  test::TempDir data;
  EXPECT_EQ(skins::load_skin_manifest(data.path(), kProfile), SkinManifest{});
  EXPECT_FALSE(std::filesystem::exists(data / "skins"));
  skins::save_skin_manifest(data.path(), kProfile, {});
  EXPECT_EQ(test::read_text(manifest_path(data.path())), "{\n  \"skins\": [],\n  \"active_id\": null\n}");
}

TEST(SkinManifest, AnUnreadableManifestIsKeptAsideBeforeAChangeReplacesIt) {
  test::TempDir data;
  // The second "skins" key makes the document invalid. A parser that let the last duplicate win
  // would read it as an empty list and lose the skin "old" without notice.
  const std::string broken =
      R"({"skins": [{"id": "old", "variant": "classic", "added_at": 1}], "skins": []})";
  test::write_text(manifest_path(data.path()), broken);
  EXPECT_EQ(skins::load_skin_manifest(data.path(), kProfile), SkinManifest{});

  // The callback starts from the empty manifest that an unreadable file loads as, and its return
  // value decides whether the result is saved.
  skins::update_skin_manifest(data.path(), kProfile, [](SkinManifest& m) {
    m.active_id = "new";
    return true;
  });
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(manifest_path(data.path()).parent_path())) {
    const std::string name = entry.path().filename().string();
    // The suffix is a UTC time in the compact form of eight date digits, T, six time digits and Z.
    // Matching the full name ensures that no other file in the folder is counted.
    if (std::regex_match(name, std::regex(R"(manifest\.json\.invalid-\d{8}T\d{6}Z)"))) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_text(manifest_path(data.path()).parent_path() / kept[0]), broken);
  EXPECT_EQ(skins::load_skin_manifest(data.path(), kProfile).active_id, "new");

  // A change that decides not to save keeps nothing aside and writes nothing.
  test::write_text(manifest_path(data.path()), "not json");
  // The file is unreadable at this point, so this shows that setting it aside belongs to the save
  // and not to the load.
  skins::update_skin_manifest(data.path(), kProfile, [](SkinManifest&) { return false; });
  EXPECT_EQ(test::read_text(manifest_path(data.path())), "not json");
}

// A PNG starts with an 8-byte signature, then the IHDR chunk's length and type at 4 bytes each,
// then width and height at 4 bytes each. That is 8 + 8 + 8 = 24 bytes, enough to decide on the
// size.
TEST(SkinIntake, OnlyTheFirst24BytesDecide) {
  struct Case {
    std::string bytes;
    std::string message;  // empty: accepted
    std::string technical;
  };
  const std::string invalid = "That doesn't look like a valid PNG image.";
  const std::string size = "Skins must be a 64\u00d764 (or legacy 64\u00d732) PNG.";
  const std::string header_only = test::make_png(64, 64).substr(0, 24);
  // The bare header is accepted although no picture data follows, and one byte less is refused
  // because the height is cut short. In make_png the width comes first, so 32 by 64 is a refused
  // size while 64 by 32 is the legacy one.
  const Case cases[] = {
      {header_only, "", ""},
      {test::make_png(64, 32), "", ""},
      {header_only.substr(0, 23), invalid, "failed to read PNG IHDR chunk"},
      {test::make_png(64, 48), size, "got 64x48"},
      {test::make_png(128, 128), size, "got 128x128"},
      {test::make_png(32, 64), size, "got 32x64"},
      {test::kJpegBytes, invalid, "failed to read PNG IHDR chunk"},
      {test::kGifBytes, invalid, "failed to read PNG IHDR chunk"},
      {test::kHtmlBytes, invalid, "failed to read PNG IHDR chunk"},
  };
  for (const auto& c : cases) {
    test::TempDir data;
    if (c.message.empty()) {
      const auto skin = skins::store_new_saved_skin(data.path(), kProfile, c.bytes, "classic", std::nullopt);
      // The bytes are stored exactly as given, with no re-encoding, so even the 24-byte header
      // comes back unchanged.
      EXPECT_EQ(test::read_text(skins::saved_skin_path(data.path(), kProfile, skin.id)), c.bytes);
      continue;
    }
    const CommandError e = test::command_error_of(
        [&] { skins::store_new_saved_skin(data.path(), kProfile, c.bytes, "classic", std::nullopt); });
    EXPECT_EQ(e.message, c.message) << c.technical;
    EXPECT_EQ(e.technical, c.technical);
    EXPECT_FALSE(e.retryable);
    // The check has to run before any folder is made, which is why even the parent "skins" must be
    // missing.
    EXPECT_FALSE(std::filesystem::exists(data / "skins")) << "a refused image writes nothing";
  }
}

TEST(SkinIntake, NewRecordsFollowTheRules) {
  test::TempDir data;
  // Starts with an active id already set, so the check at the end can show that adding skins does
  // not change which one is active.
  skins::save_skin_manifest(data.path(), kProfile, SkinManifest{{}, "kept"});
  const std::string png = test::make_png(64, 64);
  struct Case {
    std::string variant;
    std::optional<std::string> name;
    std::string stored_variant;
    std::optional<std::string> stored_name;
  };
  // Only the exact word "slim" is stored as slim; "Slim", "SLIM", an empty word and "wide" all
  // become classic. A name that is empty or only spaces is dropped, but one with visible text
  // keeps its outer spaces.
  const Case cases[] = {
      {"slim", " Steve ", "slim", " Steve "}, {"Slim", "   ", "classic", std::nullopt},
      {"SLIM", "", "classic", std::nullopt},  {"", std::nullopt, "classic", std::nullopt},
      {"wide", "x", "classic", "x"},
  };
  const std::uint64_t before = unix_seconds_now();
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    const auto skin = skins::store_new_saved_skin(data.path(), kProfile, png, c.variant, c.name);
    EXPECT_EQ(skin.variant, c.stored_variant) << c.variant;
    EXPECT_EQ(skin.name, c.stored_name) << c.variant;
    // The id is a version 4 UUID without hyphens: 12 + 1 + 3 + 1 + 15 gives 32 hex digits, with
    // the version digit 4 in place 13 and the variant digit in place 17.
    EXPECT_TRUE(std::regex_match(skin.id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
        << skin.id;
    EXPECT_GE(skin.added_at, before);
    // The 60 seconds allow for a slow run; a time in milliseconds would be about a thousand times
    // larger and fail.
    EXPECT_LE(skin.added_at, before + 60) << "seconds, not milliseconds";
    EXPECT_FALSE(skin.favorite);
    EXPECT_FALSE(skin.mineskin);
    ids.push_back(skin.id);
  }
  const SkinManifest stored = skins::load_skin_manifest(data.path(), kProfile);
  EXPECT_EQ(stored.active_id, "kept");
  ASSERT_EQ(stored.skins.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(stored.skins[i].id, ids[i]) << "added in order";
  EXPECT_NE(ids[0], ids[1]);

  skins::SavedSkin plain{"0123", std::nullopt, "classic", 1700000000, false, std::nullopt};
  EXPECT_EQ(
      skins::serialize_saved_skin(plain),
      R"({"id":"0123","name":null,"variant":"classic","added_at":1700000000,"favorite":false,"mineskin":null})");
}

// Each add is a load, a change and a save of the same manifest. If two of them overlapped, the
// later save would overwrite the other's record and fewer than 8 would remain.
TEST(SkinIntake, ParallelAddsToOneProfileAllStay) {
  test::TempDir data;
  const std::string png = test::make_png(64, 64);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&] { skins::store_new_saved_skin(data.path(), kProfile, png, "classic", std::nullopt); });
  }
  // The threads use local variables by reference, so they must finish before those go out of scope
  // and before the manifest is counted.
  for (auto& t : threads) t.join();
  EXPECT_EQ(skins::load_skin_manifest(data.path(), kProfile).skins.size(), 8u);
}

}  // namespace
}  // namespace tolvar
