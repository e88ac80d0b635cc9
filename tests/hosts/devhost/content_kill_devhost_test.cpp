// Content changes of the real tolvar-devhost killed with SIGKILL at chosen moments (a preload library that
// kills the process right after a named rename or unlink, and a test that kills it during a slow download),
// then a restart on the same data folder: record and folders agree, nothing staged is left, and every item
// can still be turned off and on; the options.txt order names the resource packs the records turn on. Also
// the stuck toggle state made by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "kill_run.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::CatalogueVersion;
using test::fabric_jar_bytes;

// Versions from this helper differ only in id, project, date and file. They all name fabric and
// 1.20.1, the loader and game version of the instance made in set_up_instance, so the install and
// update calls have matching versions to work with.
CatalogueVersion jar_version(const std::string& id, const std::string& project, const std::string& date,
                             const std::string& file) {
  return {id, project, date, {"fabric"}, {"1.20.1"}, Json::array(), {{file, fabric_jar_bytes(project, id)}}};
}

// Fixture shared by the tests. set_up_instance fills `id` and `game`, which the request, lookup
// and checking helpers read, so it has to run before them. The usual course is set_up_instance,
// killed_during, a plain start() on the same home, then expect_agreement.
struct KilledContent : ::testing::Test {
  test::FakeHttpServer fake;
  // Holds on to `fake`, so it must stay declared after it.
  test::FakeCatalogue catalogue{fake};
  // Behind a pointer so that a looping test can swap in an empty home for each case. The devhosts
  // of the previous pass are loop locals and are destroyed before the swap.
  std::unique_ptr<test::TempDir> home = std::make_unique<test::TempDir>();
  // Empty until set_up_instance runs, and overwritten by each further run, as `game` is.
  std::string id;
  stdfs::path game;

  // alpha has two versions so that an update from a1 has a2 to go to. gamma is published here but
  // not installed by set_up_instance, which leaves it free for the install cases.
  KilledContent() {
    fake.serve("/v2/tag/category", "[]", "application/json");  // the reachability check
    catalogue.project("alpha", "Alpha");
    catalogue.version(jar_version("a1", "alpha", "2024-01-01T00:00:00Z", "alpha-1.jar"));
    catalogue.version(jar_version("a2", "alpha", "2024-06-01T00:00:00Z", "alpha-2.jar"));
    catalogue.project("beta", "Beta");
    catalogue.version(jar_version("b1", "beta", "2024-01-01T00:00:00Z", "beta-1.jar"));
    catalogue.project("gamma", "Gamma");
    catalogue.version(jar_version("g1", "gamma", "2024-01-01T00:00:00Z", "gamma-1.jar"));
  }

  // A devhost on this HOME; with `kill_after` ("rename:<pattern>" or "unlink:<pattern>") it kills itself
  // right after that call (the `nth` such call).
  std::unique_ptr<test::DevhostProcess> start(const std::string& kill_after = "", int nth = 1) {
    test::DevhostOptions options;
    // With an empty `kill_after` no extra environment is set, so the same helper gives the
    // ordinary devhost used for set-up and for the restart.
    if (!kill_after.empty()) options.extra_env = test::kill_env(kill_after, nth);
    auto host =
        std::make_unique<test::DevhostProcess>(home->path(), Json{{"modrinth", fake.base()}}, options);
    // The function returns a value, so a fatal ASSERT cannot be used here. A devhost that failed
    // to start is still handed back, and callers that depend on it check ready() again.
    EXPECT_TRUE(host->ready());
    if (host->ready()) EXPECT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
    return host;
  }

  // Reads `id` at the time of the call, so a request built before set_up_instance would name no
  // instance. The project type is fixed to "mod"; the resource pack test overwrites that field.
  Json install_request(const std::string& project, const std::string& version) const {
    return Json{{"request",
                 {{"instance_id", id},
                  {"project_id", project},
                  {"version_id", version},
                  {"source", "modrinth"},
                  {"project_type", "mod"},
                  {"world", nullptr}}}};
  }

  // An instance holding alpha 1 and beta 1, alpha turned off when `alpha_off`.
  void set_up_instance(bool alpha_off = false) {
    // A local, so this devhost object is gone before the test starts its own on the same home.
    auto host = start();
    const Json instance = host->value(
        "create_instance",
        {{"request", {{"name", "Killed"}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
    id = instance["id"];
    game = instance["game_dir"].get<std::string>();
    // Installs a1 and not the newer a2, which is what gives update_mod something to do later.
    host->value("install_mod", install_request("alpha", "a1"));
    host->value("install_mod", install_request("beta", "b1"));
    if (alpha_off)
      host->value("set_mod_enabled", {{"instanceId", id}, {"modId", mod_id("alpha")}, {"enabled", false}});
  }

  // Reads the record file straight from disk, so it needs no running devhost and shows what was
  // last saved. An unknown project records a test failure and gives an empty id. Callers look the
  // id up before the kill, while the record is sure to be there.
  std::string mod_id(const std::string& project) const {
    for (const Json& m : json::parse_strict(test::read_text(game / "tolvar_mods.json"))) {
      if (m["project_id"] == project) return m["id"];
    }
    ADD_FAILURE() << "no record of " << project;
    return {};
  }

  // Runs one call in a devhost that kills itself at `moment` and checks that it died of SIGKILL (a run that
  // answers instead is a failure, and is killed here).
  void killed_during(const std::string& moment, const std::string& cmd, const Json& args) {
    // The ASSERTs below leave only this helper, not the calling test, which goes on to its restart
    // checks.
    auto host = start(moment);
    ASSERT_TRUE(host->ready());
    // A process that dies inside the call sends no answer, and the client reports that as
    // "transport failure". Any other reply means the chosen rename or unlink did not happen during
    // the call. The process is then killed by hand, because the waitid below would otherwise block
    // on a living child.
    const Json reply = host->invoke(cmd, args);
    if (reply["error"] != "transport failure") {
      ADD_FAILURE() << moment << " was never reached: " << reply.dump();
      ::kill(host->pid(), SIGKILL);
    }
    siginfo_t info{};
    // WNOWAIT reads how the child ended but leaves it waitable, so the process object can still
    // reap it afterwards.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(host->pid()), &info, WEXITED | WNOWAIT), 0);
    // CLD_KILLED together with SIGKILL tells the intended death from an ordinary exit or a crash
    // on another signal. After the fallback kill above these checks pass too, but the failure has
    // already been recorded.
    EXPECT_EQ(info.si_code, CLD_KILLED) << moment;
    EXPECT_EQ(info.si_status, SIGKILL) << moment;
  }

  // After a restart: each record's file lies where its flag says, each file in mods/ and mods/.disabled/ has
  // a record, no intent or staged file is left, and every item turns off and on again. Answers the records.
  Json expect_agreement(test::DevhostProcess& host) {
    const Json listed = host.value("list_installed_mods", {{"instanceId", id}});
    // Paths relative to the game folder, such as "mods/.disabled/alpha-1.jar", in the same form as
    // the folder walk below builds them. The folder is part of the key, so a jar on the wrong side
    // counts as unrecorded.
    std::set<std::string> recorded;
    for (const Json& m : listed) {
      const std::string place =
          std::string(m["enabled"] == true ? "mods/" : "mods/.disabled/") + m["file_name"].get<std::string>();
      EXPECT_TRUE(stdfs::is_regular_file(game / place)) << place << " is recorded but missing";
      recorded.insert(place);
    }
    for (const std::string folder : {"mods", "mods/.disabled"}) {
      std::error_code ec;
      // The error code keeps a missing folder from throwing: where nothing was ever turned off,
      // .disabled may not exist, and the loop then has no entries.
      for (const auto& entry : stdfs::directory_iterator(game / folder, ec)) {
        // .disabled itself lies inside mods/ and would otherwise be taken for a file without a
        // record. Dot files are not skipped, so a staged ".part" file left in mods/ fails the
        // check.
        if (entry.is_directory()) continue;
        const std::string place = folder + "/" + entry.path().filename().string();
        EXPECT_TRUE(recorded.contains(place)) << place << " lies in the folder without a record";
      }
    }
    EXPECT_FALSE(stdfs::exists(game / "tolvar_content_intent.json"));
    for (const Json& m : listed) {
      const bool on = m["enabled"];
      const std::string file = m["file_name"];
      // Flips the item and then puts it back: one that is on gets false, then true. Ending on the
      // original state keeps `listed`, which is returned to the caller, true to the disk.
      for (const bool wanted : {!on, on}) {
        EXPECT_EQ(
            host.value("set_mod_enabled", {{"instanceId", id}, {"modId", m["id"]}, {"enabled", wanted}}),
            nullptr);
        EXPECT_TRUE(stdfs::exists(game / (wanted ? "mods/" : "mods/.disabled/") / file))
            << file << " " << wanted;
      }
    }
    return listed;
  }

  // The record of `project` in a list answer, or null.
  static Json record_of(const Json& listed, const std::string& project) {
    // Null stands for "no record", which the callers compare with nullptr to show that an item is
    // gone or was never added.
    for (const Json& m : listed) {
      if (m["project_id"] == project) return m;
    }
    return nullptr;
  }
};

// The rule tested is that the jar's place wins over the saved flag: once the move has happened,
// the restart brings the record into line with it and does not move the jar back.
TEST_F(KilledContent, TogglesKilledAfterTheMoveKeepTheStateOfTheFile) {
  struct Case {
    std::string what;
    bool alpha_off;
    std::string moment;
    std::string cmd;
    bool alpha_on_after;
    bool beta_on_after;
  };
  // The rename patterns match the new name, so turning alpha off is caught at its arrival in
  // .disabled and turning it on at its arrival in mods/. In the batch case only alpha has moved
  // when the kill comes, so beta is expected to stay on: the rest of the batch is neither carried
  // out nor is alpha's part undone.
  const std::vector<Case> cases{
      {"off", false, "rename:*/mods/.disabled/alpha-1.jar", "set_mod_enabled", false, true},
      {"on", true, "rename:*/mods/alpha-1.jar", "set_mod_enabled", true, true},
      {"both off, killed after the first move", false, "rename:*/mods/.disabled/alpha-1.jar",
       "set_mods_enabled", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    home = std::make_unique<test::TempDir>();
    set_up_instance(c.alpha_off);
    // For a single toggle the wanted state equals `alpha_off`: an item that starts off is turned
    // on (true), and one that starts on is turned off (false).
    const Json args = c.cmd == "set_mod_enabled"
                          ? Json{{"instanceId", id}, {"modId", mod_id("alpha")}, {"enabled", c.alpha_off}}
                          : Json{{"instanceId", id},
                                 {"changes",
                                  {{{"mod_id", mod_id("alpha")}, {"enabled", false}},
                                   {{"mod_id", mod_id("beta")}, {"enabled", false}}}}};
    killed_during(c.moment, c.cmd, args);
    auto host = start();
    const Json listed = expect_agreement(*host);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(record_of(listed, "alpha")["enabled"], c.alpha_on_after);
    EXPECT_EQ(record_of(listed, "beta")["enabled"], c.beta_on_after);
  }
}

TEST_F(KilledContent, UninstallKilledAtAnyStepIsFinished) {
  // In order: the intent is written, the jar is deleted, the records are saved. Even the earliest
  // kill, with the jar still in place, must end in a finished uninstall. An install or update
  // stopped at its intent is undone instead.
  for (const std::string moment :
       {"rename:*/tolvar_content_intent.json", "unlink:*/mods/alpha-1.jar", "rename:*/tolvar_mods.json"}) {
    SCOPED_TRACE(moment);
    home = std::make_unique<test::TempDir>();
    set_up_instance();
    killed_during(moment, "uninstall_mod", {{"instanceId", id}, {"modId", mod_id("alpha")}});
    auto host = start();
    const Json listed = expect_agreement(*host);
    EXPECT_EQ(record_of(listed, "alpha"), nullptr);
    EXPECT_FALSE(stdfs::exists(game / "mods/alpha-1.jar"));
    EXPECT_NE(record_of(listed, "beta"), nullptr);
  }
}

// The new jar reaching its final name is the turning point. A kill before that, with only a staged
// download or an intent, must restore the old state; a kill from then on must end with the new
// version recorded.
TEST_F(KilledContent, InstallAndUpdateKilledAtEachStepAreUndoneOrFinished) {
  struct Case {
    std::string what;
    bool alpha_off;
    std::string moment;
    std::string project;  // installed (gamma) or updated (alpha, a1 to a2)
    bool done;            // finished after the restart, else undone
  };
  // Both updates of a turned-off alpha are here because its old jar starts in .disabled: stopped
  // at the intent it must still be a1, and once alpha-2.jar is placed it must be a2.
  const std::vector<Case> cases{
      {"install, download staged", false, "rename:*/mods/.*.part", "gamma", false},
      {"install, intent written", false, "rename:*/tolvar_content_intent.json", "gamma", false},
      {"install, file placed", false, "rename:*/mods/gamma-1.jar", "gamma", true},
      {"update, file placed", false, "rename:*/mods/alpha-2.jar", "alpha", true},
      {"update of a turned-off item, file placed", true, "rename:*/mods/alpha-2.jar", "alpha", true},
      {"update, records saved", false, "rename:*/tolvar_mods.json", "alpha", true},
      {"update, intent written", true, "rename:*/tolvar_content_intent.json", "alpha", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    home = std::make_unique<test::TempDir>();
    set_up_instance(c.alpha_off);
    // Taken before the kill, so that the check below can show that an update keeps the record's id
    // whether it was finished or undone.
    const std::string alpha_id = mod_id("alpha");
    if (c.project == "gamma") {
      killed_during(c.moment, "install_mod", install_request("gamma", "g1"));
    } else {
      killed_during(c.moment, "update_mod", {{"instanceId", id}, {"modId", alpha_id}});
    }
    auto host = start();
    const Json listed = expect_agreement(*host);
    const Json record = record_of(listed, c.project);
    if (c.project == "gamma") {
      EXPECT_EQ(record != nullptr, c.done);
      EXPECT_EQ(stdfs::exists(game / "mods/gamma-1.jar"), c.done);
    } else {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record["id"], alpha_id);
      EXPECT_EQ(record["version_id"], c.done ? "a2" : "a1");
      EXPECT_EQ(record["file_name"], c.done ? "alpha-2.jar" : "alpha-1.jar");
      // One item has one file.
      const int files = stdfs::exists(game / "mods/alpha-1.jar") + stdfs::exists(game / "mods/alpha-2.jar") +
                        stdfs::exists(game / "mods/.disabled/alpha-1.jar") +
                        stdfs::exists(game / "mods/.disabled/alpha-2.jar");
      EXPECT_EQ(files, 1);
    }
    // alpha and beta make 2, and a finished install of gamma makes 3. An update replaces a record
    // and adds none.
    EXPECT_EQ(listed.size(), c.project == "gamma" && c.done ? 3u : 2u);
  }
}

TEST_F(KilledContent, InstallKilledDuringASlowDownloadLeavesNothing) {
  // The jar's host sends half of it, then stalls until the test ends.
  const std::string bytes = fabric_jar_bytes("slow", "s1");
  // Set from the fake server's handler and read by the test, while `release` goes the other way;
  // the two run on different threads, hence the atomics.
  std::atomic<bool> half_sent{false};
  std::atomic<bool> release{false};
  fake.on("GET", "/slow/slow-1.jar", [&](const httplib::Request&, httplib::Response& res) {
    // The full size is announced up front, so the half that is sent cannot pass for a complete
    // jar.
    res.set_content_provider(bytes.size(), "application/java-archive",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(bytes.data(), bytes.size() / 2);
                                 half_sent = true;
                                 return true;
                               }
                               // The second call comes with a non-zero offset and waits for
                               // `release`, at most 200 times 50 ms, or 10 seconds. Returning
                               // false then breaks the response off, so the second half is never
                               // sent.
                               for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(50ms);
                               return false;
                             });
  });
  catalogue.project("slow", "Slow");
  CatalogueVersion version = jar_version("s1", "slow", "2024-01-01T00:00:00Z", "slow-1.jar");
  // Has to be set before the version is handed to the catalogue, so that the download goes to the
  // stalling handler.
  version.files[0].url = fake.url("/slow/slow-1.jar");
  catalogue.version(version);
  set_up_instance();

  {
    auto host = start();
    // The call blocks until the devhost answers or dies, so it needs its own thread while this one
    // waits for the first half and sends the kill.
    std::thread call([&] { host->invoke("install_mod", install_request("slow", "s1")); });
    // Gives up after 400 times 25 ms, or 10 seconds. The kill follows in either case, so the join
    // below is not left waiting on a stalled download.
    for (int i = 0; i < 400 && !half_sent; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(half_sent) << "the download never started";
    std::this_thread::sleep_for(200ms);  // the first half reaches the part file
    ::kill(host->pid(), SIGKILL);
    // The thread uses `host` by reference, so it must end before the block destroys it.
    call.join();
    release = true;
  }
  auto host = start();
  // The download's part file goes with the sweep of game folders, beside the first commands.
  const auto part_left = [&] {
    // Recursive, so a part file in .disabled or another subfolder counts as well.
    for (const auto& entry : stdfs::recursive_directory_iterator(game / "mods"))
      if (entry.path().filename().string().ends_with(".part")) return true;
    return false;
  };
  // The sweep may still be running when the devhost reports ready, so the test polls for up to 30
  // seconds. It has to wait before expect_agreement, which would report a remaining part file as
  // one without a record. Running out of time is no failure here; the last loop of the test
  // reports what is left.
  const auto swept_by = std::chrono::steady_clock::now() + 30s;
  while (part_left() && std::chrono::steady_clock::now() < swept_by) std::this_thread::sleep_for(10ms);
  const Json listed = expect_agreement(*host);
  EXPECT_EQ(record_of(listed, "slow"), nullptr);
  EXPECT_EQ(listed.size(), 2u);
  for (const auto& entry : stdfs::recursive_directory_iterator(game / "mods"))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

// The resourcePacks entries of options.txt that name a file.
std::set<std::string> ordered_files(const stdfs::path& game) {
  // A set, so the order and any repeats in the line are dropped and only membership is compared. A
  // missing options.txt or a missing resourcePacks line gives the empty set, which agrees with
  // records that have no pack turned on.
  std::set<std::string> files;
  std::error_code ec;
  if (!stdfs::exists(game / "options.txt", ec)) return files;
  const std::string text = test::read_text(game / "options.txt");
  const auto line = text.find("resourcePacks:");
  if (line == std::string::npos) return files;
  // When the line is the last one and has no newline, find gives npos; the count is then larger
  // than the rest of the text and substr stops at its end.
  const std::string value = text.substr(line, text.find('\n', line) - line);
  // The opening quote and "file/" are 6 characters, so the name starts at `at + 6` and runs to the
  // next quote. ["vanilla","file/look-1.zip"] gives look-1.zip, and entries without the file/
  // prefix are passed over.
  for (auto at = value.find("\"file/"); at != std::string::npos; at = value.find("\"file/", at + 1))
    files.insert(value.substr(at + 6, value.find('"', at + 6) - at - 6));
  return files;
}

TEST_F(KilledContent, ResourcePackOrderFollowsTheRecordsAfterAKillAtAnyStep) {
  catalogue.project("look", "Look", "resourcepack");
  catalogue.version({"l1",
                     "look",
                     "2024-01-01T00:00:00Z",
                     {"minecraft"},
                     {"1.20.1"},
                     Json::array(),
                     {{"look-1.zip", "look one"}}});
  catalogue.version({"l2",
                     "look",
                     "2024-06-01T00:00:00Z",
                     {"minecraft"},
                     {"1.20.1"},
                     Json::array(),
                     {{"look-2.zip", "look two"}}});
  // The instance of each case: look 1 installed, then turned off, then uninstalled again.
  test::TempDir with_look, with_look_off, bare;
  set_up_instance();
  Json look_request = install_request("look", "l1");
  look_request["request"]["project_type"] = "resourcepack";
  {
    auto host = start();
    host->value("install_mod", look_request);
    // Each copy holds the whole home and is taken once the call before it has answered, so the
    // cases can start from it without repeating the installs.
    stdfs::copy(home->path(), with_look.path(), stdfs::copy_options::recursive);
    host->value("set_mod_enabled", {{"instanceId", id}, {"modId", mod_id("look")}, {"enabled", false}});
    stdfs::copy(home->path(), with_look_off.path(), stdfs::copy_options::recursive);
    host->value("uninstall_mod", {{"instanceId", id}, {"modId", mod_id("look")}});
    stdfs::copy(home->path(), bare.path(), stdfs::copy_options::recursive);
  }
  // This test refills one home in place and does not make new ones, because `id` and the path in
  // `game` come from the single set_up_instance above and must stay valid for every restored copy.
  const stdfs::path home_path = home->path();

  struct Case {
    std::string what;
    const test::TempDir* from;
    // A function and not a ready-made request, because mod_id reads the records on disk and must
    // do so after the case's copy has been put back.
    std::function<std::pair<std::string, Json>()> call;
  };
  const std::vector<Case> cases{
      {"install", &bare,
       [&] {
         return std::pair{std::string("install_mod"), look_request};
       }},
      {"update", &with_look,
       [&] {
         return std::pair{std::string("update_mod"), Json{{"instanceId", id}, {"modId", mod_id("look")}}};
       }},
      {"off", &with_look,
       [&] {
         return std::pair{std::string("set_mod_enabled"),
                          Json{{"instanceId", id}, {"modId", mod_id("look")}, {"enabled", false}}};
       }},
      {"on", &with_look_off,
       [&] {
         return std::pair{std::string("set_mod_enabled"),
                          Json{{"instanceId", id}, {"modId", mod_id("look")}, {"enabled", true}}};
       }},
      {"off with another", &with_look,
       [&] {
         return std::pair{std::string("set_mods_enabled"),
                          Json{{"instanceId", id},
                               {"changes",
                                {{{"mod_id", mod_id("alpha")}, {"enabled", false}},
                                 {{"mod_id", mod_id("look")}, {"enabled", false}}}}}};
       }},
      {"uninstall", &with_look,
       [&] {
         return std::pair{std::string("uninstall_mod"), Json{{"instanceId", id}, {"modId", mod_id("look")}}};
       }},
  };
  int kills = 0;
  int apart = 0;
  for (const Case& c : cases) {
    for (const std::string call : {"rename", "unlink"}) {
      // Walks through the kill points without knowing their number. If a call makes three matching
      // renames, nth 1 to 3 each kill it, and with nth 4 it answers and the loop breaks. The bound
      // of 50 only stops a run that never gets to answer.
      for (int nth = 1; nth < 50; ++nth) {
        SCOPED_TRACE(c.what + ", " + call + " " + std::to_string(nth));
        for (const auto& entry : stdfs::directory_iterator(home_path)) stdfs::remove_all(entry.path());
        stdfs::copy(c.from->path(), home_path, stdfs::copy_options::recursive);
        const auto [cmd, args] = c.call();
        // The pattern covers everything under the game folder, so the jars, the records, the
        // intent and options.txt all count as moments, whatever order they are written in.
        auto host = start(call + ":" + game.string() + "/*", nth);
        ASSERT_TRUE(host->ready());
        if (host->invoke(cmd, args)["error"] != "transport failure") break;
        ++kills;
        // The armed process is already dead here. Its object is released only when the new devhost
        // is assigned.
        host = start();
        const Json listed = host->value("list_installed_mods", {{"instanceId", id}});
        std::set<std::string> on;
        for (const Json& m : listed) {
          if (m["project_type"] == "resourcepack" && m["enabled"] == true) on.insert(m["file_name"]);
        }
        const std::set<std::string> ordered = ordered_files(game);
        // Whether the call was finished or undone does not matter here, only that the order and
        // the records tell the same story.
        EXPECT_EQ(ordered, on) << "the order names the packs turned on";
        apart += ordered != on;
      }
    }
  }
  // Guards against a hollow pass: if the kills stopped taking effect, each inner loop would break
  // at once and nothing above would be checked. There are 12 pairs of case and call, so this asks
  // for more than one kill per pair on average.
  EXPECT_GT(kills, 12);
  std::cout << "resource packs: " << kills << " kills, " << apart << " orders apart from the records\n";
}

TEST_F(KilledContent, AStuckToggleMadeByHandFollowsTheFile) {
  set_up_instance();
  const std::string alpha = mod_id("alpha");
  const std::string beta = mod_id("beta");
  // alpha: the record says off, the jar lies in mods/; beta: the record says on, the jar lies in .disabled.
  Json records = json::parse_strict(test::read_text(game / "tolvar_mods.json"));
  // The comparison gives the flag: false for alpha, true for beta. `records` keeps this stuck
  // state and is written back twice below to set it up again.
  for (Json& m : records) m["enabled"] = m["project_id"] == "beta";
  test::write_text(game / "tolvar_mods.json", json::dump_pretty(records));
  // Nothing was turned off in this instance, so the folder may not exist yet, and the rename below
  // needs it.
  stdfs::create_directories(game / "mods/.disabled");
  stdfs::rename(game / "mods/beta-1.jar", game / "mods/.disabled/beta-1.jar");

  auto host = start();
  const Json listed = host->value("list_installed_mods", {{"instanceId", id}});
  EXPECT_EQ(record_of(listed, "alpha")["enabled"], true);
  EXPECT_EQ(record_of(listed, "beta")["enabled"], false);
  // Reads the file again to show that the correction was saved and is not just part of the answer.
  EXPECT_EQ(record_of(json::parse_strict(test::read_text(game / "tolvar_mods.json")), "alpha")["enabled"],
            true);

  // Already in place: only the record changes; the other way the file moves.
  test::write_text(game / "tolvar_mods.json", json::dump_pretty(records));
  // The jar already lies in mods/, so the call must succeed with no file to move.
  EXPECT_EQ(host->value("set_mod_enabled", {{"instanceId", id}, {"modId", alpha}, {"enabled", true}}),
            nullptr);
  EXPECT_TRUE(stdfs::exists(game / "mods/alpha-1.jar"));
  test::write_text(game / "tolvar_mods.json", json::dump_pretty(records));
  // The record written back already says off while the jar is in mods/. The request must still
  // move the jar and not stop because the flag seems to match.
  EXPECT_EQ(host->value("set_mod_enabled", {{"instanceId", id}, {"modId", alpha}, {"enabled", false}}),
            nullptr);
  EXPECT_TRUE(stdfs::exists(game / "mods/.disabled/alpha-1.jar"));
  EXPECT_FALSE(stdfs::exists(game / "mods/alpha-1.jar"));
  // The same for the other direction: the test last wrote beta as on while its jar lies in
  // .disabled, and turning it on must bring the jar back.
  EXPECT_EQ(host->value("set_mod_enabled", {{"instanceId", id}, {"modId", beta}, {"enabled", true}}),
            nullptr);
  EXPECT_TRUE(stdfs::exists(game / "mods/beta-1.jar"));
  expect_agreement(*host);
}

}  // namespace
}  // namespace tolvar
