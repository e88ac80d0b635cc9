/*
 * Installs Minecraft versions against a fake HTTP server and checks what was requested, what
 * landed on disk and which progress tasks were reported. Apart from the offline test, the order is
 * fixed: register versions on the fake, publish the manifest, then install. The request log is the
 * main evidence, so tests that install a second time clear it first and then count only the new
 * requests. Loader profiles take another route: they are saved straight into the version store and
 * reach the game version through inheritsFrom.
 */
#include "services/minecraft/install.hpp"

#include <set>
#include <thread>

#include "minecraft_fixture.hpp"
#include "services/launch/launch_arguments.hpp"
#include "services/minecraft/assets.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/version_store.hpp"
#include "util/command_error.hpp"
#include "util/sync.hpp"

namespace tolvar::minecraft {
namespace {

using namespace std::chrono_literals;

// Adds shortcuts to the shared fixture. Installs go to the one instance id "inst-1", and the tests
// here leave defer at false. The two library helpers return paths in the same form, relative to
// the library folder, so their results can be compared directly.
struct InstallTest : MinecraftFixture {
  VersionDetail install(const std::string& game, const std::string& version_id, bool defer = false) {
    return install_minecraft_version(service, "inst-1", game, version_id, defer);
  }

  // Library paths the fake has been asked for, each with its count.
  std::map<std::string, int> library_requests() const {
    std::map<std::string, int> out;
    for (const auto& r : fake.server().requests()) {
      // Cuts the "/libraries/" prefix, so a request for /libraries/a/b.jar is counted under
      // a/b.jar. A second request for the same file raises the count instead of adding a key,
      // which is how repeated downloads show up.
      if (test::FakeMojang::is_library_path(r.path)) ++out[r.path.substr(std::string("/libraries/").size())];
    }
    return out;
  }

  // What a Linux installation of `served` must fetch from /libraries/.
  static std::set<std::string> expected_library_files(const Json& served) {
    const VersionDetail v = deserialize_version_detail(served.dump());
    std::set<std::string> out;
    // The empty root keeps the paths relative to the library folder, and relative_path() drops a
    // leading slash if there is one. Plain libraries and natives go into one set, so a file named
    // by both lists is expected once.
    for (const auto& p : library_paths(v, "")) out.insert(p.relative_path().string());
    for (const auto& p : natives_paths(v, "")) out.insert(p.relative_path().string());
    return out;
  }
};

TEST_F(InstallTest, NewStyleVersionFetchesEachFileOnceThenNothing) {
  const Json served = fake.add_fixture_version("1.20.1");
  fake.publish_manifest();
  const VersionDetail v = install("1.20.1", "1.20.1");
  EXPECT_EQ(v.id, "1.20.1");
  EXPECT_EQ(test::read_text(client_jar_path(data(), "1.20.1")), "client:1.20.1");
  EXPECT_EQ(fake.server().count("/client/1.20.1.jar"), 1u);
  EXPECT_EQ(fake.server().count("/server/1.20.1.jar"), 0u);

  const auto libs = library_requests();
  std::set<std::string> fetched;
  for (const auto& [path, count] : libs) {
    EXPECT_EQ(count, 1) << path;
    fetched.insert(path);
  }
  // Comparing whole sets catches a missing file as well as a surplus one. The loop above has
  // already caught files fetched twice, which a set would hide.
  EXPECT_EQ(fetched, expected_library_files(served));
  EXPECT_TRUE(libs.contains("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
  EXPECT_FALSE(libs.contains("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"));
  EXPECT_TRUE(
      std::filesystem::is_regular_file(data() / "meta/libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"));
  EXPECT_EQ(fake.count_prefix("/indexes/"), 1u);
  // Six objects are requested although the task names below carry a 5, so that number is not the
  // count of objects.
  EXPECT_EQ(fake.count_prefix("/resources/"), 6u);
  const auto names = progress_names();
  // Compared as a set because the branches run at the same time: the order in which their tasks
  // report is not fixed, nor is the number of events per task.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"Minecraft client", "Libraries (1.20.1)", "assets (5)", "Game assets (5)",
                                   "Log configuration"}));
  // The log configuration the version names, checked against its digest.
  EXPECT_EQ(test::read_text(data() / "meta/assets/log_configs/client-1.12.xml"),
            "<Configuration name=\"client-1.12.xml\"/>");
  EXPECT_EQ(fake.count_prefix("/logging/"), 1u);

  // Both records are emptied so that the checks below see the second call alone. Zero requests in
  // total also rules out a new manifest or version file request, so the repeat has to work
  // entirely from what is on disk.
  fake.server().clear_log();
  events->clear();
  const VersionDetail again = install("1.20.1", "1.20.1");
  EXPECT_EQ(again.libraries.size(), v.libraries.size());
  EXPECT_EQ(fake.server().total_requests(), 0u);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(InstallTest, OldStyleVersionFetchesLinuxNativesOnly) {
  const Json served = fake.add_fixture_version("1.8.9");
  fake.publish_manifest();
  install("1.8.9", "1.8.9");
  const auto libs = library_requests();
  EXPECT_TRUE(
      libs.contains("org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                    "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"));
  EXPECT_TRUE(libs.contains("net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"));
  for (const auto& [path, count] : libs) {
    EXPECT_EQ(path.find("natives-windows"), std::string::npos) << path;
    EXPECT_EQ(path.find("natives-osx"), std::string::npos) << path;
    EXPECT_EQ(path.find("twitch-platform"), std::string::npos) << path;  // its rules exclude Linux
  }
  // Compares the number of distinct paths, not their names. Together with the checks above it
  // shows that nothing beyond the expected amount was fetched.
  EXPECT_EQ(libs.size(), expected_library_files(served).size());
}

TEST_F(InstallTest, BranchesRunAtTheSameTime) {
  fake.add_fixture_version("1.16.5");
  fake.publish_manifest();
  // The client, a library and an object each wait until the other two have been asked for.
  auto seen = std::make_shared<std::atomic<int>>(0);
  auto all_in = std::make_shared<Notification>();
  auto overlapped = std::make_shared<std::atomic<int>>(0);
  // Replaces one route with a handler that holds its reply until three gated requests have
  // arrived. If the branches ran one after another, the first two would each time out after 5 s
  // and only the third would find the notification set, leaving overlapped at 1 instead of 3. The
  // time limit turns such a run into a failed check rather than a hang.
  auto gate = [&, seen, all_in, overlapped](const std::string& path, const std::string& body) {
    fake.server().on("GET", path, [=](const httplib::Request&, httplib::Response& res) {
      if (++*seen == 3) all_in->notify();
      if (all_in->wait({}, 5s)) ++*overlapped;
      res.set_header("Connection", "close");
      res.set_content(body, "application/octet-stream");
    });
  };
  gate("/client/1.16.5.jar", "client:1.16.5");
  gate("/libraries/com/mojang/brigadier/1.0.17/brigadier-1.0.17.jar",
       "jar:com/mojang/brigadier/1.0.17/brigadier-1.0.17.jar");
  // Objects are addressed by the SHA-1 of their content: a folder named by the first two hex
  // digits, then the full digest. The body served has to be "stone" itself for the address to fit
  // it.
  const std::string stone = test::sha1_of("stone");
  gate("/resources/" + stone.substr(0, 2) + "/" + stone, "stone");
  install("1.16.5", "1.16.5");
  EXPECT_EQ(*overlapped, 3);
}

TEST_F(InstallTest, FirstFailingBranchAnswersAtOnce) {
  fake.add_fixture_version("1.12.2");
  fake.publish_manifest();
  fake.serve("/client/1.12.2.jar", "gone", 404);
  // Keeps one library reply back, so the library batch is certain to be unfinished when the
  // client's 404 arrives. The 10 s limit in the handler keeps a failing test from blocking for
  // good.
  auto release = std::make_shared<Notification>();
  const std::string held = "/libraries/com/mojang/realms/1.10.22/realms-1.10.22.jar";
  fake.server().on("GET", held, [release](const httplib::Request&, httplib::Response& res) {
    release->wait({}, 10s);
    res.set_header("Connection", "close");
    res.set_content("jar:com/mojang/realms/1.10.22/realms-1.10.22.jar", "x");
  });
  const CommandError e = command_error_of([&] { install("1.12.2", "1.12.2"); });
  EXPECT_NE(e.technical.find("404"), std::string::npos) << e.technical;
  // Shows that install returned while the library was still held. Had it waited for that branch,
  // the handler would have run into its limit, replied, and the file would exist. The 11 is the
  // length of "/libraries/".
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/libraries" / held.substr(11)));
  release->notify();

  // The next call completes what is missing: the library batch ran on, so only the client is fetched.
  ASSERT_TRUE(wait_for_task_end("Libraries (1.12.2)"));
  fake.serve("/client/1.12.2.jar", "client:1.12.2");
  fake.server().clear_log();
  install("1.12.2", "1.12.2");
  EXPECT_EQ(fake.server().count("/client/1.12.2.jar"), 1u);
  // The loop body runs only if a library was requested again, and then reports each such path as a
  // failure.
  for (const auto& [path, count] : library_requests()) ADD_FAILURE() << path;
}

TEST_F(InstallTest, PresentClientAndMissingDownloadsAreNotFetched) {
  fake.add_fixture_version("1.21.1");
  // A version with no client download, no asset index and no libraries. It must install without an
  // error and without asking for a client jar.
  fake.add_version(Json{{"id", "bare"}, {"mainClass", "M"}, {"libraries", Json::array()}});
  fake.publish_manifest();
  std::filesystem::create_directories(client_jar_path(data(), "1.21.1"));  // a folder counts as present
  install("1.21.1", "1.21.1");
  install("bare", "bare");
  EXPECT_EQ(fake.count_prefix("/client/"), 0u);
}

// Covers libraries that carry just a repository address. Their path comes from the Maven name, and
// their digest, where there is one, from a ".sha1" file beside the artifact.
TEST_F(InstallTest, LoaderProfileQueuesBothListsInOneBatchWithRepositoryDigests) {
  fake.add_fixture_version("1.20.1");
  fake.publish_manifest();
  const std::string good = "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
  const std::string bad = "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar";
  const std::string plain = "org/ow2/asm/asm/9.6/asm-9.6.jar";
  fake.serve("/maven/" + good, "loader");
  // The digest is followed by a file name and a newline, so the reader has to take the leading
  // digest alone; comparing the whole text would refuse a good file.
  fake.serve("/maven/" + good + ".sha1", test::sha1_of("loader") + "  fabric-loader-0.15.11.jar\n");
  fake.serve("/maven/" + plain, "asm");
  // One address ends in a slash and the other does not. Both have to lead to the same /maven/
  // folder on the fake.
  const Json profile{{"id", "fabric-loader-0.15.11-1.20.1"},
                     {"inheritsFrom", "1.20.1"},
                     {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                     {"libraries",
                      {{{"name", "net.fabricmc:fabric-loader:0.15.11"}, {"url", fake.base() + "/maven/"}},
                       {{"name", "org.ow2.asm:asm:9.6"}, {"url", fake.base() + "/maven"}}}}};
  save_version_json(service.meta, "fabric-loader-0.15.11-1.20.1", profile.dump());

  const VersionDetail v = install("1.20.1", "fabric-loader-0.15.11-1.20.1");
  EXPECT_EQ(v.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // Index 1 is the profile's second library, which shows that the profile's own list comes before
  // the inherited one.
  EXPECT_EQ(v.libraries.at(1).name, "org.ow2.asm:asm:9.6");
  EXPECT_EQ(test::read_text(data() / "meta/libraries" / good), "loader");
  EXPECT_EQ(test::read_text(data() / "meta/libraries" / plain), "asm");  // no digest published: taken as is
  const auto names = progress_names();
  // Libraries of the profile and of the game share one batch named after the profile. A separate
  // batch for 1.20.1 would mean the lists were queued apart.
  EXPECT_NE(std::find(names.begin(), names.end(), "Libraries (fabric-loader-0.15.11-1.20.1)"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Libraries (1.20.1)"), names.end());

  // A repository digest that does not match the artifact fails the installation and leaves nothing.
  const Json tampered{
      {"id", "tampered"},
      {"inheritsFrom", "1.20.1"},
      {"mainClass", ""},
      {"libraries", {{{"name", "net.fabricmc:intermediary:1.20.1"}, {"url", fake.base() + "/maven/"}}}}};
  fake.serve("/maven/" + bad, "evil");
  fake.serve("/maven/" + bad + ".sha1", test::sha1_of("intermediary"));
  save_version_json(service.meta, "tampered", tampered.dump());
  // The game's own files are already there from the first install, so the one library with the
  // wrong digest decides the outcome.
  const CommandError e = command_error_of([&] { install("1.20.1", "tampered"); });
  EXPECT_EQ(e.message, "Download verification failed.");
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/libraries" / bad));
}

// A Fabric-style profile gives each library's digest beside its repository address, and may ship a newer
// copy of a library the game lists too.
TEST_F(InstallTest, ProfileDigestsAreCheckedAndTheLoadersCopyLeadsTheClassPath) {
  fake.add_fixture_version("1.20.1");
  fake.publish_manifest();
  const std::string gson = "com/google/code/gson/gson/2.11.0/gson-2.11.0.jar";
  fake.serve("/maven/" + gson, "gson 2.11");
  fake.serve("/maven/" + gson + ".sha1", test::sha1_of("something else"));  // not asked: the profile has one
  // The profile's digest and size describe the served bytes: "gson 2.11" is 9 bytes long. The
  // repository's ".sha1" names other content, so asking for it and trusting it would fail this
  // install.
  const Json profile{{"id", "fabric-loader-0.16.0-1.20.1"},
                     {"inheritsFrom", "1.20.1"},
                     {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                     {"libraries",
                      {{{"name", "com.google.code.gson:gson:2.11.0"},
                        {"url", fake.base() + "/maven/"},
                        {"sha1", test::sha1_of("gson 2.11")},
                        {"size", 9}}}}};
  save_version_json(service.meta, "fabric-loader-0.16.0-1.20.1", profile.dump());

  const VersionDetail v = install("1.20.1", "fabric-loader-0.16.0-1.20.1");
  EXPECT_EQ(test::read_text(data() / "meta/libraries" / gson), "gson 2.11");
  EXPECT_EQ(fake.server().count("/maven/" + gson + ".sha1"), 0u);
  const auto entries = launch::library_classpath_entries(v.libraries, data());
  // Finds a class path entry by the end of its path. The leading slash in the arguments makes the
  // whole file name count.
  const auto at = [&](const std::string& file) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const std::string& e) { return e.ends_with(file); });
  };
  // Must hold before the order is compared. Were the game's copy absent, the search would give
  // end(), and the comparison below would pass without proving anything. Both copies stay listed,
  // and Java loads a class from the first entry that has it, so the loader's 2.11.0 has to come
  // first.
  ASSERT_NE(at("/gson-2.10.jar"), entries.end());
  EXPECT_LT(at("/gson-2.11.0.jar"), at("/gson-2.10.jar"));

  // Bytes that contradict the profile's digest are refused, though the repository's own digest matches them.
  const std::string asm_path = "org/ow2/asm/asm/9.7/asm-9.7.jar";
  fake.serve("/maven/" + asm_path, "tampered asm");
  fake.serve("/maven/" + asm_path + ".sha1", test::sha1_of("tampered asm"));
  // No size is given here, so the digest alone has to refuse the file.
  const Json tampered{{"id", "tampered"},
                      {"inheritsFrom", "1.20.1"},
                      {"mainClass", ""},
                      {"libraries",
                       {{{"name", "org.ow2.asm:asm:9.7"},
                         {"url", fake.base() + "/maven/"},
                         {"sha1", test::sha1_of("asm 9.7")}}}}};
  save_version_json(service.meta, "tampered", tampered.dump());
  const CommandError e = command_error_of([&] { install("1.20.1", "tampered"); });
  EXPECT_EQ(e.message, "Download verification failed.");
  EXPECT_FALSE(std::filesystem::exists(data() / "meta/libraries" / asm_path));
}

TEST_F(InstallTest, AlwaysOfflineWithoutTheVersionFileFailsBeforeAnyDownload) {
  *offline = true;
  // Nothing is registered on the fake and no version file is stored. The empty request log and
  // event list show that the call gives up before it starts a task.
  const CommandError e = command_error_of([&] { install("1.20.1", "1.20.1"); });
  EXPECT_EQ(e.message, "This Minecraft version needs to be downloaded first.");
  EXPECT_EQ(fake.server().total_requests(), 0u);
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace tolvar::minecraft
