/*
 * Checks how instance records turn into JSON and back, how the list file is loaded, and how the
 * store keeps its list in memory and on disk in step. Most store tests change one store through
 * the free functions, then open a second store on the same folder to see what really reached the
 * disk. The middle part covers a store that blocks its callers until it is opened, and the
 * deletion tests check that a stale copy can't bring a record back. The last tests cover folder
 * names, default memory and the install stage event.
 */
#include "services/instance/instance_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "services/instance/instance_service.hpp"
#include "support/sandbox.hpp"
#include "support/stored_layouts.hpp"
#include "util/command_error.hpp"

namespace tolvar::instance {
namespace {

using test::TempDir;

// Gives the optional fields real values, so a field lost on the way to JSON and back makes the
// whole-record comparisons below fail.
MinecraftInstance full_instance() {
  MinecraftInstance i;
  i.id = "7d1c1b8e-0000-4000-8000-000000000001";
  i.name = "Survival";
  i.minecraft_version = "1.20.1";
  i.loader = LoaderKind::neoforge;
  i.loader_version = "47.1.3";
  i.game_dir = "/data/instances/Survival";
  i.java_path = "/usr/bin/java";
  i.java_args = "-XX:+UseG1GC";
  i.memory_mb = 4096;
  i.window_width = 1280;
  i.window_height = 720;
  i.icon = "data:image/png;base64,AA==";
  i.created_at = 1700000000;
  i.last_played = 1700000500;
  // Larger than 4294967295, so the round trip also fails if the playtime ever passes through 32
  // bits.
  i.total_playtime_secs = 12345678901ULL;
  i.imported = true;
  i.modpack_source = ModpackSource::curseforge;
  i.modpack_project_id = "123";
  i.modpack_version_id = "456";
  i.auto_update_content = true;
  i.group = "Modded";
  i.notes = "n";
  i.pre_launch_command = "echo pre";
  i.post_exit_command = "echo post";
  i.favorite = true;
  return i;
}

using test::keys_of;
const std::vector<std::string>& kKeys = test::kInstanceRecordKeys;

TEST(InstanceRecord, SerializesTwentyFiveKeysInOrderAndReadsThemBack) {
  Json j = serialize_instance(full_instance());
  EXPECT_EQ(keys_of(j), kKeys);
  EXPECT_EQ(j["loader"], "neoforge");
  EXPECT_EQ(j["modpack_source"], "curseforge");
  EXPECT_EQ(deserialize_instance(j), full_instance());

  // A record with only an id still writes the full key list: unset optionals become null instead
  // of being left out.
  MinecraftInstance bare;
  bare.id = "x";
  Json b = serialize_instance(bare);
  EXPECT_EQ(keys_of(b), kKeys);
  EXPECT_TRUE(b["loader_version"].is_null());
  EXPECT_TRUE(b["last_played"].is_null());
  EXPECT_EQ(deserialize_instance(b), bare);
}

TEST(InstanceRecord, ReadsLeniencyAndRefusals) {
  // The loader is given here as an object with one key and a null value, which must read the same
  // as the plain string "fabric". The unknown key is ignored, and absent optional keys take their
  // defaults.
  Json minimal = {
      {"id", "a"},        {"name", "n"},     {"minecraft_version", "1.21"}, {"loader", {{"fabric", nullptr}}},
      {"game_dir", "/g"}, {"unknown_key", 5}};
  MinecraftInstance m = deserialize_instance(minimal);
  EXPECT_EQ(m.loader, LoaderKind::fabric);
  EXPECT_FALSE(m.memory_mb);
  EXPECT_FALSE(m.favorite);

  struct Case {
    const char* key;
    Json value;
    // Null means that only the refusal itself is checked, not its text.
    const char* error;
  };
  // Each row replaces one value in the valid minimal record, so a refusal can only come from that
  // value.
  const Case bad[] = {
      {"loader", "liteloader",
       "unknown variant `liteloader`, expected one of `vanilla`, `fabric`, `forge`, `neoforge`, `quilt`"},
      {"loader", 3, "invalid type: integer `3`, expected enum LoaderKind"},
      {"memory_mb", -1, nullptr},
      {"memory_mb", 1.5, nullptr},
      {"created_at", "1", nullptr},
      {"favorite", 1, nullptr},
      {"modpack_source", "ftb", nullptr},
      {"game_dir", nullptr, nullptr},
  };
  for (const auto& c : bad) {
    Json j = minimal;
    j[c.key] = c.value;
    try {
      deserialize_instance(j);
      ADD_FAILURE() << c.key << " accepted";
    } catch (const JsonError& e) {
      if (c.error) {
        // The reader adds the field to the description: the value 3 gives "invalid type: integer
        // `3`, expected enum LoaderKind for field `loader`".
        EXPECT_EQ(e.description(), std::string(c.error) + " for field `" + c.key + "`");
      }
    }
  }
  // A required key must be there: leaving out game_dir is refused just as a null one is, while a
  // missing memory_mb was accepted above.
  Json missing = minimal;
  missing.erase("game_dir");
  EXPECT_THROW(deserialize_instance(missing), JsonError);
}

TEST(InstanceStoreLoad, TakesTheFileAllOrNothing) {
  TempDir dir;
  const auto file = dir / "instances.json";
  Json good = Json::array({serialize_instance(full_instance())});
  Json with_bad = good;
  // The second record lacks its required keys. The good one before it must not be kept alone,
  // because the next save would then drop the bad one from the file for good.
  with_bad.push_back(Json{{"id", "only"}});

  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::size_t count;
    // Tells a missing file from one that can't be used. Both load as zero records, but only the
    // second has content that must be kept aside before a save replaces it.
    bool unusable;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 0, false},
      {"empty array", "[]", 0, false},
      {"one record", good.dump(), 1, false},
      {"object", "{}", 0, true},
      {"blank", "  \n", 0, true},
      {"trailing byte", good.dump() + " x", 0, true},
      {"one bad record", with_bad.dump(), 0, true},
      {"duplicate key", R"([{"id":"a","id":"b"}])", 0, true},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file; otherwise a row without text would load that one instead of
    // finding nothing.
    std::filesystem::remove(file);
    if (c.text) test::write_text(file, *c.text);
    LoadedInstances loaded = load_instances(file);
    EXPECT_EQ(loaded.instances.size(), c.count) << c.what;
    EXPECT_EQ(loaded.unusable_file, c.unusable) << c.what;
  }
}

TEST(InstanceStore, KeepsAnUnusableFileAsideBeforeTheFirstSave) {
  TempDir dir;
  test::write_text(dir / "instances.json", "[{\"id\": broken");
  auto store = open_instance_store(dir.path());
  EXPECT_TRUE(store->all().empty());
  EXPECT_EQ(test::read_text(dir / "instances.json"), "[{\"id\": broken");  // nothing written at start

  // Opening wrote nothing; this first save is what moves the broken text to a new name and then
  // writes a fresh list.
  upsert_instance(*store, full_instance());
  ASSERT_TRUE(store->kept_aside_as());
  EXPECT_EQ(test::read_text(*store->kept_aside_as()), "[{\"id\": broken");
  EXPECT_EQ(store->kept_aside_as()->parent_path(), dir.path());

  std::string text = test::read_text(dir / "instances.json");
  EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");  // two-space pretty JSON
  // Reading the new file back shows that it holds just the saved record, with nothing salvaged
  // from the broken text.
  auto reloaded = open_instance_store(dir.path());
  EXPECT_EQ(reloaded->all(), std::vector<MinecraftInstance>{full_instance()});
}

TEST(InstanceStore, FindUpsertRemove) {
  TempDir dir;
  auto store = open_instance_store(dir.path());
  try {
    find_instance(*store, "nope");
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "This instance could not be found.");
    EXPECT_EQ(e.technical, "404: This instance");
  }
  MinecraftInstance a = full_instance();
  MinecraftInstance b = full_instance();
  b.id = "b";
  upsert_instance(*store, a);
  upsert_instance(*store, b);
  a.name = "Renamed";
  // The id decides between adding and replacing: `a` is already stored, so the list stays at two
  // records.
  upsert_instance(*store, a);
  auto all = get_all_instances(*store);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "Renamed");  // replaced in place, order kept
  // Removing returns the record that was taken out, and an empty result once the id is gone, so a
  // second removal is no error.
  EXPECT_EQ(remove_instance(*store, "b")->id, "b");
  EXPECT_FALSE(remove_instance(*store, "b"));
  EXPECT_EQ(open_instance_store(dir.path())->all().size(), 1u);
}

TEST(InstanceStore, FailedWriteLeavesTheListUnchanged) {
  TempDir dir;
  auto store = open_instance_store(dir.path());
  upsert_instance(*store, full_instance());
  // A non-empty folder where the file should be: the rename over it fails, also for root.
  std::filesystem::remove(dir / "instances.json");
  test::write_text(dir / "instances.json" / "blocker", "x");
  MinecraftInstance renamed = full_instance();
  renamed.name = "Renamed";
  try {
    save_instance(*store, renamed);
    FAIL() << "write into a folder succeeded";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "A file operation failed.");
  }
  // The list in memory must change only when the write succeeds; otherwise callers would see a
  // name that is lost at the next start.
  EXPECT_EQ(store->all(), std::vector<MinecraftInstance>{full_instance()});
  // With the obstacle gone the same save goes through, so the failure left the store usable.
  std::filesystem::remove_all(dir / "instances.json");
  save_instance(*store, renamed);
  EXPECT_EQ(open_instance_store(dir.path())->all(), std::vector<MinecraftInstance>{renamed});
}

// A store made before its file is read holds each reader and writer until it is filled; the work before its
// first use sees the records while nothing else can.
TEST(InstanceStore, AnUnreadStoreHoldsReadsAndWritesUntilItIsOpened) {
  TempDir dir;
  // Built without records, so the store starts closed and waits for open().
  InstanceStore store(dir / "instances.json", dir.path());
  MinecraftInstance added = full_instance();
  added.id = "added";
  std::atomic<int> done{0};
  // Written by the reader thread and looked at here only after its join, so it needs no lock.
  std::vector<MinecraftInstance> read;
  std::jthread reader([&] {
    read = store.all();
    ++done;
  });
  std::jthread writer([&] {
    upsert_instance(store, added);
    ++done;
  });
  // Gives both threads time to reach the store. A thread that starts late can't fail the check; it
  // only makes it less strict.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "instances.json"));

  std::vector<std::string> seen_first;
  // The callback gets the loaded records before the waiting threads are let in.
  store.open({{full_instance()}, false}, [&](const std::vector<MinecraftInstance>& list) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others are still held here
    for (const auto& i : list) seen_first.push_back(i.id);
    EXPECT_EQ(done.load(), 0);
  });
  reader.join();
  writer.join();
  EXPECT_EQ(seen_first, std::vector<std::string>{full_instance().id});
  ASSERT_FALSE(read.empty());
  // Reader and writer may be let in in either order, so `read` holds one or two records. Only the
  // first is certain.
  EXPECT_EQ(read.front(), full_instance());
  EXPECT_EQ(open_instance_store(dir.path())->all(), (std::vector<MinecraftInstance>{full_instance(), added}));

  // The records read from an unusable file are none, and that file is kept aside at the first save.
  TempDir broken;
  test::write_text(broken / "instances.json", "[{");
  InstanceStore later(broken / "instances.json", broken.path());
  // The unusable mark from load_instances travels through open(), which is how the later save
  // knows to keep the file aside.
  later.open(load_instances(later.file()), [](const std::vector<MinecraftInstance>&) {
    throw std::runtime_error("the work before the first use failed");  // logged; the store still opens
  });
  upsert_instance(later, added);
  ASSERT_TRUE(later.kept_aside_as());
  EXPECT_EQ(test::read_text(*later.kept_aside_as()), "[{");
}

// Passes only if the call throws a CommandError of the not_found kind. An exception of another
// type escapes and fails the calling test.
void expect_not_found(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind, ErrorKind::not_found);
    EXPECT_EQ(e.message, "This instance could not be found.");
  }
}

TEST(DeletedInstances, AreNeverStoredAgainByAnUpdateOrASave) {
  TempDir dir;
  auto store = open_instance_store(dir.path());
  const MinecraftInstance made = add_instance(*store, {"Gone", "1.20.1", LoaderKind::vanilla}, "127.0.0.1:1");
  delete_instance(*store, made.id, true);
  // Taken after the delete, so the comparison below shows that the refused calls did not write the
  // list again.
  const std::string stored = test::read_text(dir / "instances.json");

  MinecraftInstance page = made;  // what the page still holds
  page.name = "Edited";
  expect_not_found([&] { update_instance(*store, page); });
  expect_not_found([&] { save_instance(*store, page); });
  EXPECT_TRUE(store->all().empty());
  EXPECT_EQ(test::read_text(dir / "instances.json"), stored);
  EXPECT_TRUE(open_instance_store(dir.path())->all().empty());
  EXPECT_FALSE(std::filesystem::exists(made.game_dir));
}

TEST(DeletedInstances, AnUpdateRacingTheDeleteNeverBringsItBack) {
  TempDir dir;
  auto store = open_instance_store(dir.path());
  std::vector<MinecraftInstance> made;
  for (int i = 0; i < 40; ++i)
    made.push_back(
        add_instance(*store, {"Race " + std::to_string(i), "1.20.1", LoaderKind::vanilla}, "127.0.0.1:1"));
  std::vector<std::thread> threads;
  // Two threads per instance, 80 in all. If the update comes first, the delete removes the updated
  // record; if the delete comes first, the update is refused. Both orders end with nothing stored.
  for (const auto& instance : made) {
    threads.emplace_back([&store, instance] {
      // An exception leaving a thread's function ends the whole process, so the expected refusal
      // has to be caught inside it.
      try {
        update_instance(*store, instance);
      } catch (const CommandError&) {
        // Not found once the delete came first.
      }
    });
    threads.emplace_back([&store, id = instance.id] { delete_instance(*store, id, true); });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(store->all().empty());
  EXPECT_TRUE(open_instance_store(dir.path())->all().empty());
  // An update that comes late must not leave a game folder behind either. The instances folder
  // itself has to exist, since is_empty throws for a missing path.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "instances"));
}

TEST(DeletedInstances, TheStoredGameFolderLockRefusesOnceTheRecordIsGone) {
  TempDir dir;
  auto store = open_instance_store(dir.path());
  const MinecraftInstance made = add_instance(*store, {"Held", "1.20.1", LoaderKind::vanilla}, "127.0.0.1:1");
  const FolderHold hold = stored_game_dir_hold(*store, made);
  // The returned lock is a temporary, released at the end of this statement; the next line can
  // therefore lock the same folder again.
  EXPECT_TRUE(lock_stored_game_dir(*store, made).owns_lock());
  EXPECT_TRUE(hold().owns_lock());

  MinecraftInstance elsewhere = made;  // a copy naming another folder is not the stored instance
  elsewhere.game_dir = (dir / "other").string();
  expect_not_found([&] { lock_stored_game_dir(*store, elsewhere); });

  remove_instance(*store, made.id);
  expect_not_found([&] { lock_stored_game_dir(*store, made); });
  // The hold was made while the record existed and still refuses: it looks the record up when
  // called, not when created.
  expect_not_found([&] { hold(); });
}

TEST(InstanceFolders, UniqueDirAddsCounters) {
  TempDir dir;
  // Characters such as the colon and question mark become underscores, while the space stays.
  EXPECT_EQ(unique_instance_dir(dir.path(), "My: World?"), dir / "instances" / "My_ World_");
  std::filesystem::create_directories(dir / "instances" / "Pack");
  test::write_text(dir / "instances" / "Pack (2)", "a file counts too");
  // "Pack" and "Pack (2)" are both taken, so counting from 2 gives the first free name, "Pack
  // (3)".
  EXPECT_EQ(unique_instance_dir(dir.path(), "Pack"), dir / "instances" / "Pack (3)");
}

TEST(InstanceDefaults, MemoryIsAQuarterClamped) {
  // A quarter of the bytes in whole MiB, held between 1024 and 8192. 4299161600 / 4 is exactly
  // 1025 MiB, and one byte less rounds down to 1024; 64 GiB would give 16384 and is cut to 8192.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {0, 1024}, {4'299'161'599ULL, 1024}, {4'299'161'600ULL, 1025}, {16ULL << 30, 4096}, {64ULL << 30, 8192},
  };
  for (auto [bytes, mb] : cases) EXPECT_EQ(default_memory_mb_for(bytes), mb) << bytes;
  EXPECT_EQ(parse_meminfo_total("MemTotal:       16318208 kB\nMemFree: 1 kB\n"), 16318208ULL * 1024);
  // Without a MemTotal line the total is 0, which the table above turns into the minimum of 1024.
  EXPECT_EQ(parse_meminfo_total("nothing"), 0u);
  std::uint32_t here = default_memory_mb();
  EXPECT_GE(here, 1024u);
  EXPECT_LE(here, 8192u);
}

TEST(InstanceEvents, InstallStageCarriesInstanceAndStageInOrder) {
  test::EventRecorder events;
  emit_install_stage(events, "abc", "Starting downloads...");
  auto sent = events.named("install://stage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::dump_compact(sent[0].payload), R"({"instance_id":"abc","stage":"Starting downloads..."})");

  // A sink that throws must not stop an install over a stage notice, so the sender has to swallow
  // the exception.
  struct Failing : EventSink {
    void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
  } failing;
  EXPECT_NO_THROW(emit_install_stage(failing, "abc", "x"));
}

}  // namespace
}  // namespace tolvar::instance
