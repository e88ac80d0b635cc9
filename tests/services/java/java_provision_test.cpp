/*
 * Runs the install of a Java 21 runtime against a local HTTP server that plays both the catalogue
 * and the download host. The fixture points the app at that server and serves an archive whose
 * bin/java is a small shell script, so no real JVM is needed. Tests provision directly or through
 * the ensure_default_java command, then compare the returned path, the files in the data folder
 * and the server's request log. Failure tests swap the catalogue answer or the archive and expect
 * an error with nothing half-made left behind.
 */
#include "services/java/java_provision.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/java/java_probe.hpp"
#include "services/settings/settings_store.hpp"
#include "support/archive_builder.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::java {
namespace {

namespace stdfs = std::filesystem;
using test::TarEntry;

const std::string kCatalogue = "/v3/assets/latest/21/hotspot";
const std::string kVersionLine = R"(openjdk version "21.0.4" 2024-07-16 LTS)";
// Prints to stderr because that is where a real java -version writes its answer.
const std::string kJavaScript = "#!/bin/sh\necho '" + kVersionLine + "' >&2\n";

// Builds the archive as a file in a temporary folder and returns its raw bytes, ready to be served
// and hashed.
std::string tar_gz_bytes(const std::vector<TarEntry>& entries) {
  test::TempDir dir;
  test::write_tar_gz(dir / "a.tar.gz", entries);
  return test::read_text(dir / "a.tar.gz");
}

// GoogleTest builds a new fixture for each test, so the server, app and data folder start fresh
// every time.
struct JavaProvisionTest : ::testing::Test {
  test::FakeHttpServer adoptium;
  std::unique_ptr<test::TestApp> app;
  std::string runtime = tar_gz_bytes({
      {"jdk-21.0.4+7-jre/bin/java", TarEntry::Kind::file, kJavaScript, 0755},
      {"jdk-21.0.4+7-jre/lib/modules", TarEntry::Kind::file, "modules"},
  });

  void SetUp() override {
    Endpoints endpoints;
    endpoints.adoptium = adoptium.base();
    app = std::make_unique<test::TestApp>(endpoints);
    app->state->java_search = {std::string(), {}, {}};  // nothing installed
    serve_runtime("/binary/jre.tar.gz", runtime, test::sha256_hex(runtime));
  }

  // Serves the archive and a one-entry catalogue that links to it. Tests call it again after SetUp
  // and rely on the newer catalogue replacing the older one. The checksum is a parameter so that a
  // test can serve one that doesn't match the bytes.
  void serve_runtime(const std::string& path, const std::string& bytes, const std::string& checksum) {
    adoptium.serve(path, bytes);
    Json list = Json::array();
    list.push_back(Json{
        {"binary", {{"os", "linux"}, {"package", {{"link", adoptium.url(path)}, {"checksum", checksum}}}}}});
    adoptium.serve(kCatalogue, json::dump_compact(list), "application/json");
  }

  stdfs::path data() const { return app->state->data_dir; }
  std::string provision() { return java::provision_java_runtime(app->state->java, 21); }

  // Nothing half-made under java/ or in the download folder.
  void expect_no_leftovers() {
    for (const auto& dir : {data() / "java", data() / "downloads/temp"}) {
      // With an error code, a folder that doesn't exist gives an empty loop instead of an
      // exception.
      std::error_code ec;
      for (auto& e : stdfs::directory_iterator(dir, ec)) {
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
        // The loop body runs only when an entry exists, so this fails for whatever is found in the
        // download folder. Under java/ it holds, and only names starting with a dot fail there.
        EXPECT_NE(dir, data() / "downloads/temp") << e.path();
      }
    }
  }

  // Returns the error that provisioning threw. If nothing was thrown, the test is marked as failed
  // and an empty error comes back, so the caller's own checks still run.
  CommandError provision_error() {
    try {
      provision();
    } catch (const CommandError& e) {
      return e;
    }
    ADD_FAILURE() << "provisioning succeeded";
    return CommandError("", "");
  }
};

TEST_F(JavaProvisionTest, InstallsUnderTheMajorVersionAndReusesIt) {
  const std::string path = provision();
  EXPECT_EQ(path, (data() / "java/21/jdk-21.0.4+7-jre/bin/java").string());
  EXPECT_EQ(java::run_java_version(path), kVersionLine);
  EXPECT_EQ(test::read_text(data() / "java/21/jdk-21.0.4+7-jre/lib/modules"), "modules");
  // An ASSERT, because the next line reads the first request and needs it to exist.
  ASSERT_EQ(adoptium.count(kCatalogue), 1u);
  const std::string query = adoptium.requests()[0].query;
  for (const char* param : {"os=linux", "architecture=x64", "image_type=jre"}) {
    EXPECT_NE(query.find(param), std::string::npos) << query;
  }
  EXPECT_EQ(adoptium.requests()[0].header("User-Agent"), "TolvarLauncher/0.1");
  bool labelled = false;
  for (const auto& e : app->events->named("download://progress"))
    labelled |= e.payload["name"] == "Java 21 runtime";
  EXPECT_TRUE(labelled);
  expect_no_leftovers();

  // Emptying the log makes the count below cover the second call alone: an installed runtime that
  // works is returned without even asking the catalogue.
  adoptium.clear_log();
  EXPECT_EQ(provision(), path);
  EXPECT_EQ(adoptium.total_requests(), 0u);
}

TEST_F(JavaProvisionTest, EnsureDefaultJavaProvisionsStoresAndThenKeepsTheDefault) {
  auto first = app->call("ensure_default_java");
  ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
  const std::string path = (data() / "java/21/jdk-21.0.4+7-jre/bin/java").string();
  EXPECT_EQ(first["value"], (Json{{"path", path}, {"version", kVersionLine}, {"downloaded", true}}));
  EXPECT_EQ(settings::read_settings(app->state->settings_store).default_java_path, path);
  // The line above reads through the settings store; this one checks that the path also reached
  // the file on disk.
  EXPECT_NE(test::read_text(data() / "settings.json").find(path), std::string::npos);

  adoptium.clear_log();
  auto second = app->call("ensure_default_java");
  EXPECT_EQ(second["value"], (Json{{"path", path}, {"version", kVersionLine}, {"downloaded", false}}));
  EXPECT_EQ(adoptium.total_requests(), 0u);
}

TEST_F(JavaProvisionTest, WrongChecksumLeavesNoRuntimeFolder) {
  // Sixty-four hex digits have the right form for a SHA-256, so the download fails as a mismatch
  // and not as a malformed checksum.
  serve_runtime("/binary/jre.tar.gz", runtime, std::string(64, 'a'));
  auto error = provision_error();
  EXPECT_EQ(error.message, "Download verification failed.");
  EXPECT_FALSE(stdfs::exists(data() / "java/21"));
  expect_no_leftovers();

  auto command = app->call("ensure_default_java");
  EXPECT_FALSE(command["ok"].get<bool>());
  EXPECT_EQ(settings::read_settings(app->state->settings_store).default_java_path, std::nullopt);
}

TEST_F(JavaProvisionTest, CatalogueFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // An empty list is a valid answer with nothing to offer and has its own message. An error
  // status, an entry with a link but no checksum, and a body that isn't JSON share the other one.
  const std::vector<Case> cases = {
      {200, "[]", "No Java 21 runtime is available for this platform."},
      {404, R"({"errorMessage":"not found"})", "Couldn't find a Java 21 runtime to download."},
      {200, R"([{"binary":{"package":{"link":"http://127.0.0.1/x.tar.gz"}}}])",
       "Couldn't find a Java 21 runtime to download."},
      {200, "<html>", "Couldn't find a Java 21 runtime to download."},
  };
  for (const auto& c : cases) {
    adoptium.serve(kCatalogue, c.body, "application/json", c.status);
    auto error = provision_error();
    EXPECT_EQ(error.message, c.message) << c.body;
    EXPECT_NE(error.technical.find(adoptium.url(kCatalogue)), std::string::npos) << error.technical;
    EXPECT_FALSE(error.retryable);
  }
  // An answer whose body is cut short is the catalogue's failure, not the network's.
  adoptium.on("GET", kCatalogue, [](const httplib::Request&, httplib::Response& res) {
    // Announces 10,000 bytes but sends 12, so the client gets a success status and then a body
    // that ends too early.
    res.set_content_provider(10'000, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("[{\"binary\": ", 12);
                               return false;  // drops the connection mid-body
                             });
  });
  auto cut = provision_error();
  EXPECT_EQ(cut.message, "Couldn't find a Java 21 runtime to download.");
  EXPECT_TRUE(
      cut.technical.starts_with("adoptium response parse failed for " + adoptium.url(kCatalogue) + "?"))
      << cut.technical;
  EXPECT_NE(cut.technical.find("partial"), std::string::npos) << cut.technical;  // the transfer's own text
  EXPECT_FALSE(cut.retryable);
  // Must stay last, since no request can be answered afterwards. An unreachable server is the one
  // failure here marked as retryable.
  adoptium.stop();
  auto offline = provision_error();
  EXPECT_EQ(offline.message, "Couldn't reach the server. Check your connection.");
  EXPECT_TRUE(offline.retryable);
  EXPECT_FALSE(stdfs::exists(data() / "java/21"));
}

TEST_F(JavaProvisionTest, RuntimesThatDoNotRunAreRejectedWithoutAFolder) {
  const std::vector<std::vector<TarEntry>> archives = {
      {{"jdk/java", TarEntry::Kind::file, kJavaScript, 0755}},                // not in a bin folder
      {{"jdk/bin/java", TarEntry::Kind::file, "#!/bin/sh\nexit 0\n", 0755}},  // answers nothing
      {{"jdk/bin/java", TarEntry::Kind::file, kJavaScript, 0644}},            // not executable
  };
  for (const auto& entries : archives) {
    const auto bytes = tar_gz_bytes(entries);
    // The checksum matches the bytes, so each archive passes verification and is refused for what
    // it contains.
    serve_runtime("/binary/jre.tar.gz", bytes, test::sha256_hex(bytes));
    auto error = provision_error();
    EXPECT_EQ(error.message, "The downloaded Java runtime looks corrupted.") << entries[0].name;
    EXPECT_FALSE(stdfs::exists(data() / "java/21"));
    expect_no_leftovers();
  }
  // Here unpacking itself fails, which has a different message from an archive that unpacks but
  // holds no working Java.
  serve_runtime("/binary/jre.tar.gz", "not an archive", test::sha256_hex("not an archive"));
  EXPECT_EQ(provision_error().message, "The downloaded Java runtime is corrupted.");
  expect_no_leftovers();
}

TEST_F(JavaProvisionTest, BrokenEarlierRuntimeIsReplaced) {
  // A file in the right place isn't enough for reuse, because this one can't run. The stray file
  // beside it shows that the whole version folder is replaced, not merged with the new one.
  test::write_text(data() / "java/21/old/bin/java", "not a program");
  test::write_text(data() / "java/21/stale-file", "x");
  const std::string path = provision();
  EXPECT_EQ(java::run_java_version(path), kVersionLine);
  EXPECT_FALSE(stdfs::exists(data() / "java/21/old"));
  EXPECT_FALSE(stdfs::exists(data() / "java/21/stale-file"));
  expect_no_leftovers();
}

TEST_F(JavaProvisionTest, ZipLinksAreUnpackedAsZip) {
  test::TempDir dir;
  // The executable bit has to survive unpacking, as a java file without it is rejected.
  test::write_zip(dir / "jre.zip", {{"jdk-21-jre/bin/java", kJavaScript, 0755}});
  const auto bytes = test::read_text(dir / "jre.zip");
  serve_runtime("/binary/jre.zip", bytes, test::sha256_hex(bytes));
  EXPECT_EQ(provision(), (data() / "java/21/jdk-21-jre/bin/java").string());
}

TEST_F(JavaProvisionTest, ConcurrentCallsDownloadOnce) {
  std::vector<std::string> paths(3);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that is already full size, so the threads
  // share no result.
  for (auto& p : paths) threads.emplace_back([&] { p = provision(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paths[0], paths[1]);
  EXPECT_EQ(paths[1], paths[2]);
  EXPECT_EQ(adoptium.count(kCatalogue), 1u);
  EXPECT_EQ(adoptium.count("/binary/jre.tar.gz"), 1u);
}

TEST(FindJava, PrefersBinThenSearchesDepthFirst) {
  test::TempDir dir;
  EXPECT_EQ(java::find_java(dir.path()), std::nullopt);
  // The tree grows step by step: a java outside bin is ignored, then x/bin/java is found, then
  // bin/java at the top wins over it. The files are plain text, so a match doesn't mean that the
  // runtime works.
  test::write_text(dir / "java", "direct, not in bin");
  EXPECT_EQ(java::find_java(dir.path()), std::nullopt);
  test::write_text(dir / "x/bin/java", "nested");
  EXPECT_EQ(java::find_java(dir.path()), dir / "x/bin/java");
  test::write_text(dir / "bin/java", "first");
  EXPECT_EQ(java::find_java(dir.path()), dir / "bin/java");
  EXPECT_EQ(java::java_runtime_dir("/data", 8), stdfs::path("/data/java/8"));
}

}  // namespace
}  // namespace tolvar::java
