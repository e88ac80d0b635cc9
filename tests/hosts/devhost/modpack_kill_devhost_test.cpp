// A pack install and a pack update of the real tolvar-devhost killed with SIGKILL after each file creation,
// rename and removal they make in the game folder in turn (the kill hook's n-th call), then a restart and a
// read: each record names a file that lies where its flag says and has the recorded digest, each content
// file has a record, a project has one file, nothing staged or journalled is left, and the same update run
// again ends as a whole one does.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "kill_run.hpp"
#include "support/archive_builder.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct Listed {
  std::string path;
  std::string data;
  std::string url_path;  // on the file host
};

// The two versions: V2 supersedes alpha and the resource pack under new names, replaces `same.jar` under its
// own name, keeps beta, adds gamma, changes a listed config file and the overrides, and adds a file to a
// world (a folder the start-up sweep leaves alone).
const std::vector<Listed> kV1{{"mods/alpha.jar", "alpha 1", "/data/PA/versions/VA1/alpha.jar"},
                              {"mods/beta.jar", "beta 1", "/data/PB/versions/VB1/beta.jar"},
                              {"mods/same.jar", "same 1", "/data/PS/versions/VS1/same.jar"},
                              {"resourcepacks/look.zip", "look 1", "/data/PR/versions/VR1/look.zip"},
                              {"config/listed.txt", "listed 1", "/files/listed-1.txt"}};
const std::vector<Listed> kV2{{"mods/alpha-2.jar", "alpha 2", "/data/PA/versions/VA2/alpha-2.jar"},
                              {"mods/beta.jar", "beta 1", "/data/PB/versions/VB1/beta.jar"},
                              {"mods/same.jar", "same 2", "/data/PS/versions/VS2/same.jar"},
                              {"mods/gamma.jar", "gamma 1", "/data/PG/versions/VG1/gamma.jar"},
                              {"resourcepacks/look-2.zip", "look 2", "/data/PR/versions/VR2/look-2.zip"},
                              {"config/listed.txt", "listed 2", "/files/listed-2.txt"},
                              {"saves/Pack World/level.dat", "world 2", "/files/level-2.dat"}};

struct KilledPack : ::testing::Test {
  test::FakeHttpServer api;
  test::FakeHttpServer cdn;
  std::unique_ptr<test::TempDir> home = std::make_unique<test::TempDir>();
  test::TempDir packs;

  KilledPack() {
    api.serve("/v2/tag/category", "[]", "application/json");
    api.serve("/v2/project/PACK",
              R"({"id":"PACK","slug":"pack","title":"Pack","description":"d","downloads":0,"followers":0})",
              "application/json");
    publish("V1", kV1, {{"overrides/config/o.txt", "o 1"}});
    publish("V2", kV2, {{"overrides/config/o.txt", "o 2"}, {"overrides/config/new/p.txt", "p 2"}});
  }

  void publish(const std::string& version_id, const std::vector<Listed>& files,
               std::vector<test::ZipEntry> overrides) {
    Json listed = Json::array();
    for (const Listed& f : files) {
      cdn.serve(f.url_path, f.data);
      listed.push_back({{"path", f.path},
                        {"hashes", {{"sha1", sha1_hex(f.data)}, {"sha512", sha512_hex(f.data)}}},
                        {"downloads", {cdn.url(f.url_path)}},
                        {"fileSize", f.data.size()}});
    }
    const Json index = {
        {"formatVersion", 1},      {"game", "minecraft"},
        {"versionId", version_id}, {"name", "Pack"},
        {"files", listed},         {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}}};
    overrides.insert(overrides.begin(), {"modrinth.index.json", index.dump(2)});
    const stdfs::path file = packs / (version_id + ".mrpack");
    test::write_zip(file, overrides);
    const std::string bytes = test::read_text(file);
    cdn.serve("/packs/" + version_id + ".mrpack", bytes);
    const Json version = {{"id", version_id},
                          {"project_id", "PACK"},
                          {"name", "Version " + version_id},
                          {"version_number", version_id},
                          {"version_type", "release"},
                          {"downloads", 0},
                          {"date_published", "2024-01-01T00:00:00Z"},
                          {"loaders", {"fabric"}},
                          {"game_versions", {"1.20.1"}},
                          {"dependencies", Json::array()},
                          {"files",
                           {{{"hashes", {{"sha1", sha1_hex(bytes)}, {"sha512", sha512_hex(bytes)}}},
                             {"url", cdn.url("/packs/" + version_id + ".mrpack")},
                             {"filename", version_id + ".mrpack"},
                             {"primary", true},
                             {"size", bytes.size()}}}}};
    api.serve("/v2/version/" + version_id, version.dump(), "application/json");
  }

  // A devhost on this HOME; with `kill_after` ("<call>:<pattern>", a call of the kill hook) it kills itself
  // right after the `nth` such call.
  std::unique_ptr<test::DevhostProcess> start(const std::string& kill_after = "", int nth = 1) {
    test::DevhostOptions options;
    if (!kill_after.empty()) options.extra_env = test::kill_env(kill_after, nth);
    auto host = std::make_unique<test::DevhostProcess>(
        home->path(), Json{{"modrinth", api.base()}, {"modrinth_cdn", cdn.base()}}, options);
    EXPECT_TRUE(host->ready());
    if (host->ready()) EXPECT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
    return host;
  }

  static Json install_args(const std::string& version_id) {
    return {{"source", "modrinth"}, {"projectId", "PACK"}, {"versionId", version_id}};
  }

  // Runs one call in a devhost that kills itself after the `nth` call `moment` names. False when the call
  // answered instead (the run has fewer such steps).
  bool killed_during(const std::string& moment, int nth, const std::string& cmd, const Json& args) {
    auto host = start(moment, nth);
    if (!host->ready()) return false;
    return test::killed_before_answering(*host, cmd, args, moment + " " + std::to_string(nth));
  }

  // Copies the data of `from` over this HOME, so every run starts from the same folders at the same paths.
  void restore(const stdfs::path& from) {
    for (const auto& entry : stdfs::directory_iterator(home->path())) stdfs::remove_all(entry.path());
    stdfs::copy(from, home->path(), stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }

  static bool is_leftover(const std::string& name) {
    return name.ends_with(".part") || name.ends_with(".tmp") || name.starts_with("tolvar_content_intent") ||
           name.starts_with("tolvar_staging");
  }
  static std::vector<std::string> leftovers(const stdfs::path& game) {
    std::vector<std::string> found;
    for (const auto& entry : stdfs::recursive_directory_iterator(game)) {
      if (is_leftover(entry.path().filename().string()))
        found.push_back(entry.path().lexically_relative(game).string());
    }
    return found;
  }

  // After a restart and a read: records and files agree. Answers the number of faults found (each also a
  // test failure).
  static int expect_agreement(test::DevhostProcess& host, const std::string& id, const stdfs::path& game) {
    const int failures_before =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    const Json listed = host.value("list_installed_mods", {{"instanceId", id}});
    // Leftovers a read does not take go with the start-up sweep beside it.
    const auto swept_by = std::chrono::steady_clock::now() + 30s;
    while (!leftovers(game).empty() && std::chrono::steady_clock::now() < swept_by)
      std::this_thread::sleep_for(20ms);
    for (const auto& name : leftovers(game)) ADD_FAILURE() << name << " is left";

    std::set<std::string> recorded;
    std::map<std::string, int> files_of;
    for (const Json& m : listed) {
      const std::string folder = m["project_type"] == "resourcepack" ? "resourcepacks" : "mods";
      const std::string place =
          folder + (m["enabled"] == true ? "/" : "/.disabled/") + m["file_name"].get<std::string>();
      recorded.insert(place);
      ++files_of[m["project_id"]];
      if (!stdfs::is_regular_file(game / place)) {
        ADD_FAILURE() << place << " is recorded but missing";
      } else {
        EXPECT_EQ(sha1_hex(test::read_text(game / place)), m["sha1"]) << place << " is not the recorded file";
      }
    }
    for (const auto& [project, count] : files_of)
      EXPECT_EQ(count, 1) << project << " has more than one record";
    for (const std::string folder : {"mods", "mods/.disabled", "resourcepacks", "resourcepacks/.disabled"}) {
      std::error_code ec;
      for (const auto& entry : stdfs::directory_iterator(game / folder, ec)) {
        const std::string place = folder + "/" + entry.path().filename().string();
        if (entry.is_regular_file() && !is_leftover(entry.path().filename().string()))
          EXPECT_TRUE(recorded.contains(place)) << place << " lies in the folder without a record";
      }
    }
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() -
           failures_before;
  }

  // The whole of a version: its files and no file of a superseded entry.
  static void expect_version(const stdfs::path& game, const std::vector<Listed>& files) {
    for (const Listed& f : files) EXPECT_EQ(test::read_text(game / f.path), f.data) << f.path;
    if (&files == &kV2) {
      EXPECT_FALSE(stdfs::exists(game / "mods/alpha.jar"));
      EXPECT_FALSE(stdfs::exists(game / "resourcepacks/look.zip"));
      EXPECT_EQ(test::read_text(game / "config/o.txt"), "o 2");
      EXPECT_EQ(test::read_text(game / "config/new/p.txt"), "p 2");
    } else {
      EXPECT_EQ(test::read_text(game / "config/o.txt"), "o 1");
    }
    const auto recorded = std::count_if(files.begin(), files.end(), [](const Listed& f) {
      return f.path.starts_with("mods/") || f.path.starts_with("resourcepacks/");
    });
    EXPECT_EQ(json::parse_strict(test::read_text(game / "tolvar_mods.json")).size(), recorded);
  }
};

TEST_F(KilledPack, UpdateKilledAfterAnyStepIsWholeForEachFile) {
  std::string id;
  stdfs::path game;
  {
    auto host = start();
    const Json instance = host->value("install_modpack", install_args("V1"));
    id = instance["id"];
    game = instance["game_dir"].get<std::string>();
    expect_version(game, kV1);
  }
  test::TempDir before;
  stdfs::copy(home->path(), before.path(),
              stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);

  int kills = 0;
  int faulty = 0;
  for (const std::string call : {"create", "rename", "unlink"}) {
    for (int nth = 1; nth < 200; ++nth) {
      SCOPED_TRACE(call + " " + std::to_string(nth));
      restore(before.path());
      const std::string moment = call + ":" + game.string() + "/*";
      if (!killed_during(moment, nth, "update_modpack", {{"instanceId", id}, {"versionId", "V2"}})) break;
      ++kills;
      auto host = start();
      faulty += expect_agreement(*host, id, game) > 0;
      // The update run again is whole.
      host->value("update_modpack", {{"instanceId", id}, {"versionId", "V2"}});
      expect_version(game, kV2);
      expect_agreement(*host, id, game);
    }
  }
  EXPECT_GT(kills, 10);
  std::cout << "update: " << kills << " kills, " << faulty << " left records and files apart\n";
}

// Killed while the world's file is half downloaded: its temporary file lies in a world folder, which the
// start-up sweep does not enter; the next read removes it.
TEST_F(KilledPack, UpdateKilledDuringASlowDownloadLeavesNothingStaged) {
  std::string id;
  stdfs::path game;
  {
    auto host = start();
    const Json instance = host->value("install_modpack", install_args("V1"));
    id = instance["id"];
    game = instance["game_dir"].get<std::string>();
  }
  const std::string bytes(256 * 1024, 'w');
  std::atomic<bool> half_sent{false};
  std::atomic<bool> release{false};
  cdn.on("GET", "/files/level-2.dat", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(bytes.data(), bytes.size() / 2);
                                 half_sent = true;
                                 return true;
                               }
                               for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(50ms);
                               return false;
                             });
  });
  {
    auto host = start();
    std::thread call([&] { host->invoke("update_modpack", {{"instanceId", id}, {"versionId", "V2"}}); });
    for (int i = 0; i < 400 && !half_sent; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(half_sent) << "the download never started";
    std::this_thread::sleep_for(200ms);  // the first half reaches the temporary file
    bool part = false;
    for (const auto& entry : stdfs::directory_iterator(game / "saves/Pack World"))
      part = part || entry.path().extension() == ".part";
    EXPECT_TRUE(part) << "no temporary file in the world folder";
    ::kill(host->pid(), SIGKILL);
    call.join();
    release = true;
  }
  auto host = start();
  expect_agreement(*host, id, game);
}

TEST_F(KilledPack, FirstInstallKilledAfterAnyStepIsWholeForEachFile) {
  stdfs::path instances;
  {
    auto host = start();
    instances = host->data_dir() / "instances";
  }
  test::TempDir before;
  stdfs::copy(home->path(), before.path(),
              stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);

  int kills = 0;
  int faulty = 0;
  for (const std::string call : {"create", "rename", "unlink"}) {
    for (int nth = 1; nth < 200; ++nth) {
      SCOPED_TRACE(call + " " + std::to_string(nth));
      restore(before.path());
      const std::string moment = call + ":" + instances.string() + "/*";
      if (!killed_during(moment, nth, "install_modpack", install_args("V1"))) break;
      ++kills;
      auto host = start();
      const Json stored = host->value("list_instances");
      if (stored.empty()) continue;  // killed before the instance was stored
      ASSERT_EQ(stored.size(), 1u);
      const std::string id = stored[0]["id"];
      const stdfs::path game = stored[0]["game_dir"].get<std::string>();
      faulty += expect_agreement(*host, id, game) > 0;
      // The pack's version installed again over it is whole.
      host->value("update_modpack", {{"instanceId", id}, {"versionId", "V1"}});
      expect_version(game, kV1);
      expect_agreement(*host, id, game);
    }
  }
  EXPECT_GT(kills, 5);
  std::cout << "first install: " << kills << " kills, " << faulty << " left records and files apart\n";
}

// Killed at each write of the instance list: after a restart, an instance made from the pack is stored with
// its pack, never as a plain instance named after it, and no folder of it is left unlisted.
TEST_F(KilledPack, FirstInstallKilledAtEachStoreIsStoredWithItsPackOrNotAtAll) {
  stdfs::path data;
  {
    auto host = start();
    data = host->data_dir();
  }
  test::TempDir before;
  stdfs::copy(home->path(), before.path(),
              stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  int kills = 0, plain = 0, stored_with_pack = 0;
  for (int nth = 1; nth < 20; ++nth) {
    restore(before.path());
    if (!killed_during("rename:" + (data / "instances.json").string(), nth, "install_modpack",
                       install_args("V1")))
      break;
    ++kills;
    auto host = start();
    std::set<std::string> listed_dirs;
    for (const Json& i : host->value("list_instances")) {
      listed_dirs.insert(stdfs::path(i["game_dir"].get<std::string>()).filename());
      const bool with_pack = i["modpack_project_id"] == "PACK" && i["modpack_version_id"] == "V1";
      EXPECT_TRUE(with_pack) << "kill " << nth << ": " << i["name"] << " stored without its pack";
      plain += !with_pack;
      stored_with_pack += with_pack;
    }
    std::set<std::string> folders;
    for (const auto& e : stdfs::directory_iterator(data / "instances")) folders.insert(e.path().filename());
    EXPECT_EQ(folders, listed_dirs) << "kill " << nth;
  }
  EXPECT_GT(kills, 0);
  std::cout << "first install, store writes: " << kills << " kills, " << stored_with_pack
            << " stored with the pack, " << plain << " plain\n";
}

}  // namespace
}  // namespace tolvar
