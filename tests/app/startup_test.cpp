/*
 * Runs start-up against temporary folders: setup_hook builds the application state, connects the
 * listeners for launches and join links to the event bus, and clears what killed runs left behind.
 * SetupFixture supplies the environment; tests emit events on its bus and read the effects from
 * the recorded pages, the host and the flags. The leftover tests plant files and look-alikes, run
 * the clean-up, and check both what went and what stayed. Time matters there: a leftover goes only
 * if it last changed before the start of the run, so the tests wait for the file clock or pass a
 * start time of their own.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/endpoints.hpp"
#include "base/paths.hpp"
#include "commands/command_table.hpp"
#include "services/instance/instance_leftovers.hpp"
#include "services/instance/instance_service.hpp"
#include "services/servers/server_list_file.hpp"
#include "support/sandbox.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace tolvar {
namespace {

// Keeps the levels in call order with repeats, so a level applied again can be told from one that
// was skipped. Hiding and updating do nothing, as no test here looks at them.
struct RecordingHost : WindowHost {
  std::vector<MemoryLevel> levels;
  void apply_memory_level(MemoryLevel level) override { levels.push_back(level); }
  void hide_webview_windows() override {}
  void spawn_update_on_exit() override {}
  void raise_main_window() override { ++raised; }
  int raised = 0;
};

// Waits until the file system's clock has passed the last change of `path`, so a start from now on finds it
// changed before the run.
void wait_past_change_of(const std::filesystem::path& path) {
  // File times move in steps, so a file written just before a start can carry the same time as the
  // start and would then not count as older. Polling until the clock has moved on makes the result
  // certain.
  while (!fs::status_changed_before(path, fs::file_clock_now()))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs a command through the dispatcher with no arguments and reads `value` from its JSON
// envelope. The name must be in the command table, because the result of find is dereferenced at
// once.
Json call_value(AppState& state, const std::string& name) {
  const auto answer = Dispatcher::run(*command_table().find(name), &state, name, Json::object());
  return json::parse_strict(envelope(answer))["value"];
}

// The environment points into this object and its callback captures `this`, so the fixture has to
// outlive the state. The tests declare it first for that reason, as locals are destroyed in
// reverse order. Likewise `pages` stands before `bus`, which is built from it.
struct SetupFixture {
  test::TempDir home;
  std::shared_ptr<test::EventRecorder> pages = std::make_shared<test::EventRecorder>();
  std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(pages);
  DeepLinks links{{"/usr/bin/tolvar"}};
  RecordingHost host;
  ProcessFlags flags;
  int registrations = 0;

  SetupEnv env(std::filesystem::path data_dir) {
    SetupEnv env;
    env.deep_links = &links;
    // Counts the call and then fails, so each start-up through this environment also shows that a
    // failed registration does not stop it.
    env.register_link_scheme = [this] {
      ++registrations;
      throw std::runtime_error("read-only applications folder");
    };
    env.events = bus;
    env.window_host = &host;
    env.flags = &flags;
    env.options.data_dir = std::move(data_dir);
    return env;
  }
};

TEST(SetupHook, BuildsTheStateDespiteAFailedSchemeRegistrationAndWiresTheLaunchListeners) {
  SetupFixture f;
  auto state = setup_hook(f.env(f.home / "data"));
  ASSERT_TRUE(state);
  EXPECT_EQ(f.registrations, 1);
  EXPECT_TRUE(std::filesystem::is_directory(f.home / "data"));
  EXPECT_EQ(state->events, f.bus);

  std::vector<std::uint64_t> counts;
  for (const char* name :
       {"launch://started", "launch://started", "launch://exit", "launch://exit", "launch://exit"}) {
    state->events->emit(name, Json{{"instance_id", "abc"}});
    // The counter is read straight after emit, so the listener must have done its work before emit
    // returns.
    counts.push_back(f.flags.running_game_count);
  }
  // Two starts give 1 and 2, three exits give 1, 0 and 0: the surplus exit leaves the count at
  // zero. The level is applied on every event, even if unchanged, so the counts 1, 2, 1 give low
  // three times and both zeros give normal.
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 1, 0, 0}));
  EXPECT_EQ(f.host.levels, (std::vector<MemoryLevel>{MemoryLevel::low, MemoryLevel::low, MemoryLevel::low,
                                                     MemoryLevel::normal, MemoryLevel::normal}));
  // The pages see the launch events too.
  EXPECT_EQ(f.pages->named("launch://exit").size(), 3u);
}

TEST(SetupHook, CopiesTheStoredInstallOnClosePreference) {
  struct Case {
    const char* settings;  // nullptr: no settings.json
    bool flag;
  };
  // Only a stored false turns the flag off. A missing file, a missing key and broken JSON all end
  // in true.
  for (const auto& c : {Case{nullptr, true}, Case{R"({"updates": {"install_on_close": false}})", false},
                        Case{R"({"updates": {"mode": "off"}})", true}, Case{"{broken", true}}) {
    SetupFixture f;
    if (c.settings) test::write_text(f.home / "data" / "settings.json", c.settings);
    // Starts from the opposite of the expected value, so the check passes only if setup_hook
    // really writes the flag.
    f.flags.install_on_close_flag = !c.flag;
    auto state = setup_hook(f.env(f.home / "data"));
    ASSERT_TRUE(state);
    EXPECT_EQ(f.flags.install_on_close_flag.load(), c.flag) << (c.settings ? c.settings : "no file");
  }
}

TEST(SetupHook, KeepsTheFirstStartUpJoinLinkAndEmitsLaterOnes) {
  SetupFixture f;
  // The first link is no join link and the third comes too late, so a.net is the one to be kept.
  DeepLinks links(DeepLinks::StartLinks{{"tolvar://other", "tolvar://join?server=a.net&mc=1.21&loader=Fabric",
                                         "tolvar://join?server=b.net&mc=1.21&loader=forge"}});
  auto env = f.env(f.home / "data");
  env.deep_links = &links;
  auto state = setup_hook(std::move(env));
  const Json first = call_value(*state, "take_pending_join");
  // `mc` comes back as minecraft_version, and the loader in lower case: Fabric becomes fabric.
  EXPECT_EQ(first.dump(),
            R"({"server":"a.net","minecraft_version":"1.21","loader":"fabric","via_link":true})");
  // Taking the link empties the slot, so a second call gets null.
  EXPECT_TRUE(call_value(*state, "take_pending_join").is_null());

  // Neither of these two events may reach the pages: the first has a numeric address as its
  // server, the second a number beside its link.
  state->events->emit(kNewUrlEvent, Json::array({"tolvar://join?server=10.0.0.1&mc=1&loader=forge"}));
  state->events->emit(kNewUrlEvent, Json::array({"tolvar://join?server=c.net&mc=1&loader=forge", 5}));
  EXPECT_TRUE(f.pages->named("discord://join").empty());
  // The unrelated link is passed over, c.net is taken and d.net dropped, so one event goes out and
  // the window is raised once.
  state->events->emit(kNewUrlEvent, Json::array({"tolvar://x", "tolvar://join?server=c.net&mc=1&loader=quilt",
                                                 "tolvar://join?server=d.net&mc=1&loader=quilt"}));
  const auto joins = f.pages->named("discord://join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].payload["server"], "c.net");
  EXPECT_EQ(f.host.raised, 1);
  // A link that arrives while the app runs goes out as an event only and is not stored for a later
  // take_pending_join.
  EXPECT_TRUE(call_value(*state, "take_pending_join").is_null());
}

TEST(SetupHook, AStateThatCannotBeBuiltIsFatal) {
  SetupFixture f;
  // A plain file where a parent folder is needed makes creating the data folder fail whatever
  // rights the test runs with.
  test::write_text(f.home / "file", "not a folder");
  try {
    setup_hook(f.env(f.home / "file" / "data"));
    FAIL() << "expected a fatal start-up error";
  } catch (const StartupError& e) {
    // With position 0, rfind can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(std::string(e.what()).rfind("failed to initialize application state: ", 0), 0u) << e.what();
  }
}

// What a killed run leaves is cleared at start; what a user made is not.
TEST(SetupHook, RemovesCrashLeftoversButNeverUserFiles) {
  namespace stdfs = std::filesystem;
  SetupFixture f;
  const auto data = f.home / "data";
  const auto instances = data / "instances";
  // The folder is opened up to 0755 here, so the 0700 found further down must come from
  // setup_hook.
  stdfs::create_directories(data / "meta/versions/1.0");
  ::chmod(data.c_str(), 0755);
  // A leftover is named with a dot, the target's name, twelve hex digits and .tmp. The two user
  // files lack parts of that: notes.tmp has no dot in front, and neither has the digits.
  test::write_text(data / ".settings.json.0123456789ab.tmp", "half");
  test::write_text(data / "meta/versions/1.0/.1.0.json.aaaaaaaaaaaa.tmp", "half");
  test::write_text(data / "notes.tmp", "mine");
  test::write_text(data / ".draft.tmp", "mine");
  // What the runtime, installer, pack and update downloads leave in downloads/temp, beside look-alikes.
  const auto temp = data / "downloads/temp";
  const std::vector<std::string> temp_leftovers = {
      "0f8fad5b-d9cb-469f-a165-70867728950e.tar.gz", "0f8fad5b-d9cb-469f-a165-70867728950e.zip",
      "0f8fad5b-d9cb-469f-a165-70867728950e.jar", "0f8fad5b-d9cb-469f-a165-70867728950e.mrpack",
      "update-0123456789abcdef.package"};
  // Each name misses the pattern by a little: a shortened id, no id at all, capital hex digits, or
  // one more ending after .package.
  const std::vector<std::string> temp_kept = {"0f8fad5b.jar", "pack.mrpack",
                                              "update-0123456789ABCDEF.package",
                                              "update-0123456789abcdef.package.txt", "jdk.tar.gz"};
  for (const auto& name : temp_leftovers) test::write_text(temp / name, "half");
  for (const auto& name : temp_kept) test::write_text(temp / name, "mine");
  // Makes an instance folder that holds nothing of the user's: the skeleton folders and a server
  // list with just the featured server. Below, a saved world or one added server is enough to keep
  // such a folder, while a leftover temporary file is not.
  auto skeleton = [&](const char* name) {
    for (auto sub : instance::kInstanceSkeletonFolders) stdfs::create_directories(instances / name / sub);
    servers::add_server_entry(instances / name, servers::kFeaturedServerName, Endpoints{}.featured_server);
  };
  skeleton("Claimed");
  test::write_text(instances / "Claimed/.servers.dat.0123456789ab.tmp", "half");
  stdfs::create_directories(instances / "Bare");
  skeleton("World");
  test::write_text(instances / "World/saves/Mine/level.dat", "a world");
  skeleton("Listed");
  servers::add_server_entry(instances / "Listed", "Friends", "friends.example:25565");
  // Without the wait, Listed could survive merely for having changed too close to the start. Now
  // the added server has to be what keeps it.
  wait_past_change_of(instances / "Listed");

  auto state = setup_hook(f.env(data));
  state->instance_store->all();  // the leftovers go before the store opens
  EXPECT_FALSE(stdfs::exists(data / ".settings.json.0123456789ab.tmp"));
  EXPECT_FALSE(stdfs::exists(data / "meta/versions/1.0/.1.0.json.aaaaaaaaaaaa.tmp"));
  EXPECT_FALSE(stdfs::exists(instances / "Claimed"));
  EXPECT_FALSE(stdfs::exists(instances / "Bare"));
  EXPECT_EQ(test::read_text(data / "notes.tmp"), "mine");
  EXPECT_EQ(test::read_text(data / ".draft.tmp"), "mine");
  for (const auto& name : temp_leftovers) EXPECT_FALSE(stdfs::exists(temp / name)) << name;
  for (const auto& name : temp_kept) EXPECT_EQ(test::read_text(temp / name), "mine") << name;
  EXPECT_EQ(test::read_text(instances / "World/saves/Mine/level.dat"), "a world");
  EXPECT_TRUE(stdfs::exists(instances / "Listed/servers.dat"));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A stored instance's folder is kept even while it holds only the skeleton.
  instance::CreateInstanceRequest request;
  request.name = "Stored";
  request.minecraft_version = "1.20.1";
  const auto made = instance::add_instance(*state->instance_store, request);
  remove_crash_leftovers(*state);
  EXPECT_TRUE(stdfs::is_directory(made.game_dir));

  // A restore killed after moving the game folder's entries aside: they come back, nothing is removed.
  const stdfs::path game = made.game_dir;
  // After the rename the game folder is missing altogether, so the clean-up must find this sibling
  // by its name, a dot, the folder's name and .replaced- with twelve hex digits, and move it back.
  const auto aside = game.parent_path() / ("." + game.filename().string() + ".replaced-0123456789ab");
  stdfs::rename(game, aside);
  test::write_text(aside / "options.txt", "mine");
  remove_crash_leftovers(*state);
  EXPECT_FALSE(stdfs::exists(aside));
  EXPECT_EQ(test::read_text(game / "options.txt"), "mine");
}

// The unfinished files of every archive writer go at start, with a folder they alone filled; finished
// archives and the user's look-alikes stay.
TEST(SetupHook, RemovesWhatKilledArchiveWritersLeft) {
  namespace stdfs = std::filesystem;
  SetupFixture f;
  const auto data = f.home / "data";
  auto state = setup_hook(f.env(data));
  instance::CreateInstanceRequest request;
  request.name = "Stored";
  request.minecraft_version = "1.20.1";
  const stdfs::path game = instance::add_instance(*state->instance_store, request).game_dir;
  const stdfs::path backups = game / "backups";
  test::write_text(game / "saves" / "W" / "level.dat", "a world");
  // Unfinished backups end in .part, with or without a six-character suffix, or are the temporary
  // file of a .part. The names to keep are near misses: a finished archive, a suffix without
  // .part, and .part.old.
  for (const char* name : {"W-1700000000.zip.part", "W-1700000000.zip.part.a1b2c3", "W-1700000000-2.zip.part",
                           ".W-1700000000.zip.part.0123456789ab.tmp"})
    test::write_text(backups / name, "half");
  for (const char* name : {"W-1700000000.zip", "notes.zip.a1b2c3", "W-1700000000.zip.part.old"})
    test::write_text(backups / name, "mine");
  const std::string id = "0123456789abcdef0123456789abcdef";
  const stdfs::path kept = data / "evolution" / "kept";
  test::write_text(kept / ("1700000000-" + id + ".zip.x9y8z7"), "half");
  test::write_text(kept / ("1700000000-" + id + ".zip"), "a snapshot");
  // Published, then killed before its record was saved: no record lists it.
  test::write_text(kept / ("1700000002-" + id + ".zip"), "an unlisted snapshot");
  // Lists only the snapshot of 1700000000. The finished archive of 1700000002 has no record and is
  // therefore expected to go along with the half-written files.
  const Json listed = Json::array({Json{{"id", id},
                                        {"created_at", 1700000000},
                                        {"reason", "manual"},
                                        {"minecraft_version", "1.20.1"},
                                        {"loader", "vanilla"},
                                        {"loader_version", nullptr},
                                        {"zip_path", (kept / ("1700000000-" + id + ".zip")).string()},
                                        {"size_bytes", 10}}});
  test::write_text(kept / "snapshots.json", json::dump_pretty(listed));
  // The only file in `first`, so the folder goes with it, while `kept` still holds a snapshot and
  // its records.
  test::write_text(data / "evolution" / "first" / ("1700000001-" + id + ".zip.a1b2c3"), "half");
  const stdfs::path out = f.home / "Desktop";
  const stdfs::path export_temp = out / ".Stored.zip.0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  test::write_text(export_temp / "Stored.zip.q1w2e3", "half");
  test::write_text(out / "Stored.zip.q1w2e3", "mine");
  // An export is written outside the data folder, so a marker inside it holds the path of the
  // temporary folder. The clean-up goes by that path: the look-alike next to the folder stays, and
  // the marker is removed afterwards.
  test::write_text(unfinished_exports_dir(data) / "0f8fad5b-d9cb-469f-a165-70867728950e",
                   export_temp.string());

  // This call cleans the data folder and returns the game folders with the start time, for
  // sweep_game_folders to work through later.
  auto sweep = remove_crash_leftovers(*state);
  ASSERT_EQ(sweep.game_dirs, std::vector<stdfs::path>{game});
  // The before-commands part leaves the game folders to the sweep, which takes what changed before the start.
  EXPECT_TRUE(stdfs::exists(backups / "W-1700000000.zip.part"));
  const std::timespec started = sweep.started;
  // This time lies in 2001, before any file here was written, so the sweep must leave them all.
  sweep.started = {1'000'000'000, 0};  // files changed since the run started are this run's own
  sweep_game_folders(sweep);
  EXPECT_TRUE(stdfs::exists(backups / "W-1700000000.zip.part"));
  // The backups were written after the state was built and so are newer than the recorded start.
  // Moving it two seconds on makes them older, and the same sweep now takes them.
  sweep.started = {started.tv_sec + 2, 0};
  sweep_game_folders(sweep);
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(backups)) left.push_back(e.path().filename());
  // A directory iterator promises no order. Sorting is by character code, which puts the capital W
  // before the small n.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"W-1700000000.zip", "W-1700000000.zip.part.old", "notes.zip.a1b2c3"}));
  left.clear();
  for (const auto& e : stdfs::directory_iterator(kept)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1700000000-" + id + ".zip", "snapshots.json"}));
  EXPECT_FALSE(stdfs::exists(data / "evolution" / "first"));
  EXPECT_FALSE(stdfs::exists(export_temp));
  EXPECT_EQ(test::read_text(out / "Stored.zip.q1w2e3"), "mine");
  EXPECT_TRUE(stdfs::is_empty(unfinished_exports_dir(data)));
}

// Beside the first commands only what changed before the start goes: what this run's commands write stays.
TEST(SetupHook, LeftoversChangedSinceTheStartAreThisRunsOwn) {
  namespace stdfs = std::filesystem;
  test::TempDir home;
  const auto data = home / "data";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string id = "0123456789abcdef0123456789abcdef";
  // One path for each place and name pattern the clean-up knows here, so that every one is tried
  // on both sides of the start time.
  const std::vector<stdfs::path> made = {
      data / ".settings.json.0123456789ab.tmp",
      data / "meta" / ("." + uuid + ".part"),
      data / "skins" / ".manifest.json.0123456789ab.tmp",
      data / "java" / (".unpack-" + uuid),
      data / "evolution" / "some" / ("1700000000-" + id + ".zip.a1b2c3"),
      data / "instances" / "Claimed",
      unfinished_copies_dir(data) / uuid,
      data / "instances" / (".copy-" + uuid),
  };
  auto make_all = [&] {
    for (const auto& path : made) {
      // Gives each path the shape its kind of leftover has: bare skeleton folders for Claimed, a
      // folder with content for .unpack- and .copy-, a JSON note for an unfinished copy, and a
      // half-written file for the rest.
      if (path.filename() == "Claimed") {
        for (auto sub : instance::kInstanceSkeletonFolders) stdfs::create_directories(path / sub);
      } else if (path.filename().string().starts_with(".unpack-") ||
                 path.filename().string().starts_with(".copy-")) {
        test::write_text(path / "bin" / "java", "half");
      } else if (path.parent_path() == unfinished_copies_dir(data)) {
        test::write_text(path, R"({"instance_id": "gone"})");
      } else {
        test::write_text(path, "half");
      }
    }
    // The second clean-up uses the clock's reading at that moment as the start, so each path must
    // already be older than it.
    for (const auto& path : made) wait_past_change_of(path);
  };
  make_all();
  // Without this check, a path that was never created would pass as removed at the end.
  for (const auto& path : made) ASSERT_TRUE(stdfs::exists(path)) << path;

  const std::timespec before_them{1'000'000'000, 0};
  remove_crash_leftovers(data, {}, before_them);
  for (const auto& path : made) EXPECT_TRUE(stdfs::exists(path)) << path << " made after the start";

  // The first call removed nothing, so the same files serve again. Only the start time differs,
  // which makes it the sole reason for the other outcome.
  remove_crash_leftovers(data, {}, fs::file_clock_now());
  for (const auto& path : made) EXPECT_FALSE(stdfs::exists(path)) << path << " left by a killed run";
}

}  // namespace
}  // namespace tolvar
