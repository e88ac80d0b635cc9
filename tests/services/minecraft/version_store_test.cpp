/*
 * Checks the on-disk store of version files under the data folder. ensure_version_json answers
 * from the stored file when that can be read, and otherwise goes through the manifest to the
 * file's address, checks the reply and stores it. read_version_json looks at the disk alone, and
 * save_version_json writes a text handed to it. The fake server's request counts and its shutdown
 * show when the network is used.
 */
#include "services/minecraft/version_store.hpp"

#include "minecraft_fixture.hpp"
#include "util/command_error.hpp"

namespace tolvar::minecraft {
namespace {

using VersionStoreTest = MinecraftFixture;

// One id gives one folder name under meta/versions. Colons and slashes become underscores, so
// "../../etc" turns into the single name ".._.._etc" and doesn't climb out of the folder. Outer
// spaces and trailing dots go while a leading dot stays, and "...", which trims to nothing,
// becomes "_".
TEST(VersionJsonPath, FolderNameIsTheSanitizedId) {
  const std::filesystem::path d = "/d";
  EXPECT_EQ(version_json_path(d, "1.20.1"), "/d/meta/versions/1.20.1/version.json");
  EXPECT_EQ(version_json_path(d, "a:b"), "/d/meta/versions/a_b/version.json");
  EXPECT_EQ(version_json_path(d, " .x. "), "/d/meta/versions/.x/version.json");
  EXPECT_EQ(version_json_path(d, "..."), "/d/meta/versions/_/version.json");
  EXPECT_EQ(version_json_path(d, "../../etc"), "/d/meta/versions/.._.._etc/version.json");
}

TEST_F(VersionStoreTest, DownloadsStoresAndThenAnswersFromTheStore) {
  fake.add_fixture_version("1.20.1");
  fake.publish_manifest();
  const VersionDetail v = ensure_version_json(service.meta, "1.20.1");
  EXPECT_EQ(v.id, "1.20.1");
  // The bytes are stored as they were sent, not written out again from the parsed value.
  EXPECT_EQ(test::read_text(version_json_path(data(), "1.20.1")), fake.version_text("1.20.1"));
  EXPECT_EQ(fake.server().total_requests(), 2u);  // the manifest and the file

  // With the server gone, a second answer can come from nowhere but the stored file.
  fake.server().stop();
  EXPECT_EQ(ensure_version_json(service.meta, "1.20.1").main_class, v.main_class);
  EXPECT_TRUE(read_version_json(service.meta, "1.20.1"));
}

TEST_F(VersionStoreTest, InvalidStoredFileCountsAsAbsent) {
  fake.add_fixture_version("1.12.2");
  fake.publish_manifest();
  const auto path = version_json_path(data(), "1.12.2");
  test::write_text(path, "{not json");
  // A file that can't be parsed gives an empty result, not an exception, so the caller goes on to
  // download it.
  EXPECT_FALSE(read_version_json(service.meta, "1.12.2"));

  *offline = true;
  // Being offline with a broken file gives the same error as having no file, and the request count
  // below shows that nothing was tried.
  const CommandError e = command_error_of([&] { ensure_version_json(service.meta, "1.12.2"); });
  EXPECT_EQ(e.message, "This Minecraft version needs to be downloaded first.");
  EXPECT_EQ(e.technical, "no cached version json for 1.12.2 and offline");
  EXPECT_EQ(fake.server().total_requests(), 0u);

  *offline = false;
  EXPECT_EQ(ensure_version_json(service.meta, "1.12.2").id, "1.12.2");
  EXPECT_EQ(test::read_text(path), fake.version_text("1.12.2"));
}

TEST_F(VersionStoreTest, UnknownIdIsNotFound) {
  // The manifest is published without this id, so the failure comes from the lookup and not from a
  // download.
  fake.publish_manifest();
  const CommandError e = command_error_of([&] { ensure_version_json(service.meta, "9.9"); });
  EXPECT_EQ(e.message, "That Minecraft version could not be found.");
  EXPECT_EQ(e.technical, "404: That Minecraft version");
  EXPECT_FALSE(e.retryable);
  // Not even an empty folder may remain for an id that doesn't exist.
  EXPECT_FALSE(std::filesystem::exists(version_dir(data(), "9.9")));
}

// Only a complete, valid, matching reply is stored; anything else leaves the store as it was.
TEST_F(VersionStoreTest, BadRepliesStoreNothing) {
  fake.add_fixture_version("1.16.5");
  fake.publish_manifest();
  // The path is built from the hash of the true text and must equal the address in the manifest,
  // or serve() would not replace that reply.
  const std::string path = "/v1/packages/" + test::sha1_of(fake.version_text("1.16.5")) + "/1.16.5.json";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
  };
  // The second body has the wrong hash too but is reported as unexpected data, so its content is
  // judged first. The third is a valid version file and fails on the hash alone.
  const std::vector<Case> cases = {
      {"404 with a page", 404, "<html>gone</html>", "The server returned an error (404 Not Found)."},
      {"200 that is not a version file", 200, "{\"id\": 3}", "Received unexpected data."},
      {"200 with another file's bytes", 200, R"({"id": "1.16.5", "mainClass": "M", "libraries": []})",
       "Download verification failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.serve(path, c.body, c.status);
    const CommandError e = command_error_of([&] { ensure_version_json(service.meta, "1.16.5"); });
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(std::filesystem::exists(version_json_path(data(), "1.16.5")));
  }
}

TEST_F(VersionStoreTest, UnreachableVersionHostIsAConnectionError) {
  // The manifest itself is reachable; only the version's address leads to a port where nothing
  // listens.
  Json manifest{{"latest", {{"release", "x"}, {"snapshot", "x"}}},
                {"versions",
                 {{{"id", "x"},
                   {"type", "release"},
                   {"url", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x.json"},
                   {"time", "t"},
                   {"releaseTime", "t"}}}}};
  fake.serve("/mc/game/version_manifest_v2.json", manifest.dump());
  // Cuts the pauses between tries to 1 ms, so the retries don't slow the test.
  service.meta.retry_waits[0] = service.meta.retry_waits[1] = std::chrono::milliseconds(1);
  const CommandError e = command_error_of([&] { ensure_version_json(service.meta, "x"); });
  EXPECT_EQ(e.message, "Couldn't reach the server. Check your connection.");
  EXPECT_TRUE(e.retryable);
}

TEST_F(VersionStoreTest, SaveReplacesAWholeFile) {
  save_version_json(service.meta, "loader-1", R"({"id": "loader-1", "mainClass": "A", "libraries": []})");
  save_version_json(service.meta, "loader-1", R"({"id": "loader-1", "mainClass": "B", "libraries": []})");
  EXPECT_EQ(read_version_json(service.meta, "loader-1")->main_class, "B");
  // A plain file takes the folder's place, so the folder can't be created and the save must report
  // it.
  test::write_text(data() / "meta/versions/blocked", "a file where the folder should be");
  const CommandError e = command_error_of([&] { save_version_json(service.meta, "blocked", "{}"); });
  EXPECT_EQ(e.message, "A file operation failed.");
}

}  // namespace
}  // namespace tolvar::minecraft
