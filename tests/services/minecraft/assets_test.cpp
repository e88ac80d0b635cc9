/*
 * Checks which game assets `install_assets` downloads, where it puts them and what it leaves for
 * later. The fixture sets up a version whose index and objects come from the fake server; the
 * tests then install it and look at the object store, the request counts and the reported
 * progress. Objects are stored under the SHA-1 of their content, which is why equal contents are
 * fetched once and a repeated install needs no request. When the flag after the instance id is
 * true, music, records and most languages may be left to a background batch, which tests must wait
 * for before they look at its results.
 */
#include "services/minecraft/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "minecraft_fixture.hpp"
#include "util/command_error.hpp"
#include "util/sync.hpp"

namespace tolvar::minecraft {
namespace {

using namespace std::chrono_literals;

TEST(AssetNames, HeldBackNames) {
  // `en_US` is held back although `en_us` is not: the exception for the default language is an
  // exact, case-sensitive match.
  for (const char* name : {"minecraft/sounds/music/track1.ogg", "minecraft/sounds/records/disc1.ogg",
                           "minecraft/lang/xx_yy.json", "minecraft/lang/en_US.json"}) {
    EXPECT_TRUE(is_deferred_asset(name)) << name;
  }
  // The folder must match with its closing slash: `musical.ogg` merely begins like the music
  // folder, and `music` without a slash is a file of that name.
  for (const char* name : {"minecraft/lang/en_us.json", "minecraft/sounds/block/step1.ogg",
                           "minecraft/sounds/musical.ogg", "minecraft/sounds/music", "icons/icon.png"}) {
    EXPECT_FALSE(is_deferred_asset(name)) << name;
  }
}

TEST(AssetPaths, IndexIdsThatCannotNameAFileAreRefused) {
  const std::filesystem::path base = "/d";
  EXPECT_EQ(asset_index_path(base, "1.20"), std::filesystem::path("/d/meta/assets/indexes/1.20.json"));
  // An empty result, not an exception, marks an id that can't be a file name. Separators, a colon
  // and the two dot names are refused, while a dot inside an id such as 1.20 is fine.
  for (const char* id : {"a/b", "a\\b", "c:d", ".", ".."}) EXPECT_FALSE(asset_index_path(base, id)) << id;
  // The first two characters of the hash name the folder, so `abcdef` lies in `ab`. A hash shorter
  // than that has no such place.
  EXPECT_EQ(asset_object_path(base, "abcdef"), std::filesystem::path("/d/meta/assets/objects/ab/abcdef"));
}

struct AssetsTest : MinecraftFixture {
  // A version naming index `id` with `assets` served by the fake.
  VersionDetail version_with(const std::string& id, std::vector<std::pair<std::string, std::string>> assets) {
    // The version is parsed from the record `add_version` returns, not from the one passed in,
    // whose index hash, size and address are blank.
    fake.set_assets(id, std::move(assets));
    Json v = fake.add_version(Json{{"id", "v-" + id},
                                   {"mainClass", "M"},
                                   {"libraries", Json::array()},
                                   {"assetIndex", {{"id", id}, {"sha1", ""}, {"size", 0}, {"url", ""}}}});
    return deserialize_version_detail(v.dump());
  }

  // Tells by the content's hash whether the store has it, so a test can ask for a content without
  // knowing its asset name. It checks that the file exists, not what is in it.
  bool object_present(const std::string& content) const {
    return std::filesystem::exists(asset_object_path(data(), test::sha1_of(content)));
  }

  // Polls for about 5 seconds at most (500 times 10 ms) and then returns without a failure, so the
  // checks after the call must notice a batch that never finished.
  static void wait_for_background(const std::string& id) {
    for (int i = 0; i < 500 && deferred_assets_running(id); ++i) std::this_thread::sleep_for(10ms);
  }
};

// The version record has no `assetIndex` at all. That is a valid case with nothing to do, not an
// error.
TEST_F(AssetsTest, VersionWithoutIndexFetchesNothing) {
  install_assets(service, deserialize_version_detail(R"({"id": "x", "mainClass": "", "libraries": []})"),
                 std::nullopt, false);
  EXPECT_EQ(fake.server().total_requests(), 0u);
}

TEST_F(AssetsTest, FetchesEachMissingContentOnceThenNothing) {
  // Three names but two contents: a.png and b.png share one hash, so two object downloads are
  // expected.
  const VersionDetail v = version_with("17", {{"a.png", "same"}, {"b.png", "same"}, {"c.ogg", "other"}});
  install_assets(service, v, "inst-1", false);
  EXPECT_EQ(fake.count_prefix("/indexes/"), 1u);
  EXPECT_EQ(fake.count_prefix("/resources/"), 2u);
  EXPECT_TRUE(object_present("same") && object_present("other"));
  EXPECT_TRUE(std::filesystem::is_regular_file(data() / "meta/assets/indexes/17.json"));
  EXPECT_EQ(progress_names(), (std::vector<std::string>{"assets (17)", "Game assets (17)"}));

  // Both logs are emptied so that the checks below see the second install alone. With everything
  // in place it must neither send a request nor report progress.
  events->clear();
  fake.server().clear_log();
  install_assets(service, v, "inst-1", false);
  EXPECT_EQ(fake.server().total_requests(), 0u);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(AssetsTest, StoredIndexIsTrustedAndADamagedOneFails) {
  const VersionDetail v = version_with("8", {{"a", "x"}});
  // The stored index names the content "y" while the served one names "x". Finding "y" in the
  // store afterwards proves that the file on disk was used, although it doesn't match the
  // version's record.
  test::write_text(data() / "meta/assets/indexes/8.json",
                   R"({"objects": {"a": {"hash": ")" + test::sha1_of("y") + R"(", "size": 1}}})");
  fake.add_object("y");
  install_assets(service, v, std::nullopt, false);
  EXPECT_EQ(fake.count_prefix("/indexes/"), 0u);
  EXPECT_TRUE(object_present("y"));

  // A damaged stored index is reported, not quietly downloaded again, and the file is left where
  // it is.
  test::write_text(data() / "meta/assets/indexes/8.json", "{\"objects\": [");
  const CommandError e = command_error_of([&] { install_assets(service, v, std::nullopt, false); });
  EXPECT_EQ(e.message, "Received unexpected data.");
  EXPECT_TRUE(std::filesystem::exists(data() / "meta/assets/indexes/8.json"));
}

// A launch reads the same index again and again: it is kept while its file stays as it was, and the objects
// are still looked at every time.
TEST_F(AssetsTest, AKeptIndexIsReadAgainOnceItsFileChanges) {
  const VersionDetail v = version_with("kept", {{"a", "x"}});
  const auto index = data() / "meta/assets/indexes/kept.json";
  // Gives each state of the file the same modification time, so that time alone can't reveal a
  // change. The assertion works inside the lambda because it returns nothing; on failure it leaves
  // just the lambda.
  const auto settle = [&] {
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), old, 0), 0);
  };
  install_assets(service, v, std::nullopt, false);
  settle();
  EXPECT_EQ(load_asset_index(index), load_asset_index(index));  // one parse, shared
  fake.server().clear_log();
  install_assets(service, v, std::nullopt, false);
  EXPECT_EQ(fake.server().total_requests(), 0u);

  // The index itself is unchanged and may be reused, but that must not be taken as proof that its
  // objects still exist: the removed one is fetched again.
  std::filesystem::remove(asset_object_path(data(), test::sha1_of("x")));
  install_assets(service, v, std::nullopt, false);
  EXPECT_TRUE(object_present("x"));

  // Another index with the old modification time: its size and change time differ.
  test::write_text(index, R"({"objects": {"a": {"hash": ")" + test::sha1_of("y") + R"(", "size": 1}}})");
  // Setting the times back also moves the file's change time to now, which `utimensat` can't set
  // to a chosen value. That keeps the rewrite noticeable despite the old modification time.
  settle();
  fake.add_object("y");
  install_assets(service, v, std::nullopt, false);
  EXPECT_TRUE(object_present("y"));

  test::write_text(index, "{\"objects\": [");
  settle();
  // Two attempts, because a failed read must not leave something behind that lets the next one
  // succeed, such as the index kept from before.
  for (int i = 0; i < 2; ++i) {
    const CommandError e = command_error_of([&] { install_assets(service, v, std::nullopt, false); });
    EXPECT_EQ(e.message, "Received unexpected data.");
  }
}

// Indexes of older games: their objects are placed by name, none held back, and found again by the launch.
TEST_F(AssetsTest, VirtualAndResourceIndexesPlaceEveryObjectByName) {
  // The list covers a music and a language name, one content under two names, and a name that
  // climbs out of its folder and must not be placed.
  const std::vector<std::pair<std::string, std::string>> assets = {{"sounds/music/calm1.ogg", "calm"},
                                                                   {"lang/de_DE.lang", "de"},
                                                                   {"sounds/step/stone1.ogg", "same"},
                                                                   {"sounds/step/stone2.ogg", "same"},
                                                                   {"../escape.txt", "out"}};
  fake.set_index_keys("legacy", Json{{"virtual", true}});
  fake.set_index_keys("pre-1.6", Json{{"map_to_resources", true}});
  const VersionDetail legacy = version_with("legacy", assets);
  const VersionDetail pre = version_with("pre-1.6", assets);
  const auto game_dir = home.path() / "game";

  // Holding back is allowed in both calls, yet the check after them finds no batch running: these
  // objects are placed by name, so they must be there when the call returns. The first index fills
  // a folder shared under the data path, the second the game's own `resources`.
  install_assets(service, legacy, std::nullopt, true, game_dir);
  install_assets(service, pre, std::nullopt, true, game_dir);
  EXPECT_FALSE(deferred_assets_running("legacy"));
  const auto virtual_dir = data() / "meta/assets/virtual/legacy";
  for (const auto& folder : {virtual_dir, game_dir / "resources"}) {
    SCOPED_TRACE(folder.string());
    for (const auto& [name, content] : assets) {
      // The climbing name is left out here; the two checks after the loop look at the places it
      // would have reached, one level above each folder.
      if (name.starts_with("..")) continue;
      EXPECT_EQ(test::read_text(folder / name), content) << name;
    }
    // Both installs must have run before this count. Three links mean that the placed names share
    // the store's file; a copy would have a count of its own and take up space again.
    EXPECT_EQ(std::filesystem::hard_link_count(folder / "sounds/music/calm1.ogg"), 3u);  // store + 2 names
  }
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/assets/virtual/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(game_dir / "escape.txt"));

  // Complete folders are left as they are; a name removed by hand comes back.
  std::filesystem::remove(virtual_dir / "lang/de_DE.lang");
  // The name is removed before the new text is written. It is a hard link to the stored object, so
  // writing through it in place would change the store's content too.
  std::filesystem::remove(game_dir / "resources/lang/de_DE.lang");
  test::write_text(game_dir / "resources/lang/de_DE.lang", "replaced by the player");
  fake.server().clear_log();
  install_assets(service, legacy, std::nullopt, false, game_dir);
  install_assets(service, pre, std::nullopt, false, game_dir);
  // The missing name is restored from the object store, so nothing is downloaded again.
  EXPECT_EQ(fake.server().total_requests(), 0u);
  EXPECT_EQ(test::read_text(virtual_dir / "lang/de_DE.lang"), "de");
  // A file already present under the name is kept even though its content differs: placing fills
  // gaps and doesn't overwrite the player's changes.
  EXPECT_EQ(test::read_text(game_dir / "resources/lang/de_DE.lang"), "replaced by the player");

  EXPECT_EQ(game_assets_dir(data(), game_dir, legacy), virtual_dir);
  EXPECT_EQ(game_assets_dir(data(), game_dir, pre), game_dir / "resources");
  const VersionDetail modern = version_with("17", {{"a.png", "a"}});
  install_assets(service, modern, std::nullopt, false, game_dir);
  // An index with neither flag gets no folder of named files, though `game_assets_dir` still
  // answers with the path such a folder would have.
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/assets/virtual/17"));
  EXPECT_EQ(game_assets_dir(data(), game_dir, modern), data() / "meta/assets/virtual/17");
}

TEST_F(AssetsTest, ShortHashesAndUnusableIndexIdsArePassedOver) {
  // The hash "f" is too short to give a two-character folder, and the other would lead out of the
  // store. Both entries are skipped, and the install goes on without an error.
  test::write_text(data() / "meta/assets/indexes/9.json",
                   R"({"objects": {"a": {"hash": "f", "size": 1}, "b": {"hash": "../../x", "size": 1}}})");
  install_assets(service, deserialize_version_detail(R"({"id": "x", "mainClass": "", "libraries": [],
      "assetIndex": {"id": "9", "sha1": "s", "size": 1, "url": "u"}})"),
                 std::nullopt, false);
  // This id can't name an index file, so the install ends quietly before it asks for anything. The
  // zero below covers both calls.
  install_assets(service, deserialize_version_detail(R"({"id": "x", "mainClass": "", "libraries": [],
      "assetIndex": {"id": "../9", "sha1": "s", "size": 1, "url": "u"}})"),
                 std::nullopt, false);
  EXPECT_EQ(fake.server().total_requests(), 0u);
}

TEST_F(AssetsTest, HoldsBackMusicRecordsAndLanguagesForABackgroundBatch) {
  // Eight names with seven different contents. Three contents are held back: the track, the disc
  // and the `xx_yy` language.
  const std::vector<std::pair<std::string, std::string>> assets = {
      {"minecraft/sounds/music/track1.ogg", "track"},
      {"minecraft/sounds/records/disc1.ogg", "disc"},
      {"minecraft/lang/xx_yy.json", "xx"},
      {"minecraft/lang/en_us.json", "en"},
      {"minecraft/sounds/block/step1.ogg", "step"},
      {"minecraft/sounds/musical.ogg", "musical"},
      // One content under a held-back and a fetched name: it is fetched with the installation.
      {"minecraft/lang/de_de.json", "shared"},
      {"minecraft/sounds/ui/shared.ogg", "shared"},
  };
  const VersionDetail v = version_with("5", assets);
  // Held-back objects wait until the installation has answered.
  auto release = std::make_shared<Notification>();
  // The two dots in the pattern match the two-character folder, and the file name after the last
  // slash is the hash used to look up the content. The wait ends after 10 seconds at the latest,
  // so a failing test can't block the server for good.
  fake.server().on_regex("GET",
                         "/resources/../(" + test::sha1_of("track") + "|" + test::sha1_of("disc") + "|" +
                             test::sha1_of("xx") + ")",
                         [this, release](const httplib::Request& req, httplib::Response& res) {
                           release->wait({}, 10s);
                           res.set_header("Connection", "close");
                           res.set_content(fake.object_content(req.path.substr(req.path.rfind('/') + 1)),
                                           "x");
                         });
  install_assets(service, v, std::nullopt, true);
  for (const char* c : {"en", "step", "musical", "shared"}) EXPECT_TRUE(object_present(c)) << c;
  // These checks hold reliably because the server withholds the three answers until `release` is
  // notified; without that the batch might already have finished.
  for (const char* c : {"track", "disc", "xx"}) EXPECT_FALSE(object_present(c)) << c;
  EXPECT_TRUE(deferred_assets_running("5"));

  // A second installation meanwhile starts no second background batch.
  install_assets(service, v, std::nullopt, true);
  release->notify();
  wait_for_background("5");
  for (const char* c : {"track", "disc", "xx"}) EXPECT_TRUE(object_present(c)) << c;
  // Seven downloads for three installs' worth of chances would mean four contents fetched with the
  // first install and three in the background: the second install repeated none of them.
  EXPECT_EQ(fake.count_prefix("/resources/"), 7u);
  EXPECT_EQ(progress_names(),
            (std::vector<std::string>{"assets (5)", "Game assets (5)", "Music & languages (5)"}));
}

TEST_F(AssetsTest, FailedBackgroundBatchIsRetriedByTheNextInstallation) {
  const VersionDetail v = version_with("6", {{"minecraft/sounds/music/a.ogg", "a"}, {"icons/b.png", "b"}});
  const std::string music = "/resources/" + test::sha1_of("a").substr(0, 2) + "/" + test::sha1_of("a");
  fake.serve(music, "", 404);
  // The failing music file doesn't make the installation throw, since it is left to the background
  // batch. The icon is not held back and arrives as usual.
  install_assets(service, v, std::nullopt, true);
  wait_for_background("6");
  EXPECT_FALSE(object_present("a"));
  EXPECT_TRUE(object_present("b"));

  fake.serve(music, "a");
  // Holding back is off this time, so the music file is fetched before the call returns and no
  // wait is needed. The earlier failure leaves no mark that would make it be skipped.
  install_assets(service, v, std::nullopt, false);
  EXPECT_TRUE(object_present("a"));
  EXPECT_FALSE(deferred_assets_running("6"));
}

}  // namespace
}  // namespace tolvar::minecraft
