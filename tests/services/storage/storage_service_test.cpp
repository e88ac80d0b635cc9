/*
 * Tests the storage report, the cleanup scan and the cleaning call on files in temporary folders.
 * A test fills a Tree with a data folder and instances, writes files whose ages are measured from
 * one fixed time, and compares the results with exact sizes, labels and ids. Item ids tie the
 * calls together: the scan hands them out, and cleaning takes a list of them and answers the bytes
 * it freed. Symlinks to an outside folder check that a link's target survives.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/paths.hpp"
#include "services/storage/storage_service.hpp"
#include "support/sandbox.hpp"

namespace tolvar::storage {
namespace {

using namespace std::chrono;
using test::TempDir;
using test::write_text;

// A data folder and instance folders with a fixed "now".
struct Tree {
  // Must stay above data, which is built from it: members are initialised in the order they are
  // declared.
  TempDir home;
  std::filesystem::path data = home / "data";
  // One value serves both the file times and the scan options, so ages can be tested to the
  // nanosecond without depending on the real clock.
  system_clock::time_point now = system_clock::time_point(seconds(1'700'000'000));
  std::vector<StorageInstance> instances;

  Tree() { ensure_data_dirs(data); }

  // Nothing is created on disk here; the game folder appears when a test writes a file in it. The
  // returned reference points into the vector, so the next add may invalidate it.
  StorageInstance& add(const std::string& id, const std::string& name, const std::string& version) {
    instances.push_back({id, name, version, (home / ("games/" + id)).string()});
    return instances.back();
  }
  std::filesystem::path game(const std::string& id) const { return home / ("games/" + id); }

  // A file of `size` bytes last written `age` before now.
  void file(const std::filesystem::path& p, std::size_t size, nanoseconds age = nanoseconds(0)) {
    // The write comes first because it sets the modification time itself and would undo the one
    // set below.
    write_text(p, std::string(size, 'x'));
    const auto t = duration_cast<nanoseconds>((now - age).time_since_epoch()).count();
    // Access and modification time get the same value, split into seconds and leftover
    // nanoseconds. With an age of one week less 1 ns the pair is {1699395200, 1}. A negative age
    // puts the file in the future.
    timespec times[2] = {{t / 1'000'000'000, t % 1'000'000'000}, {t / 1'000'000'000, t % 1'000'000'000}};
    // A failed ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  ScanOptions options(bool downloads = false) const { return {now, downloads}; }
  std::vector<CleanupItem> scan(bool downloads = false) const {
    return scan_cleanup_items(data, instances, options(downloads));
  }
  // Keeps the order of the scan, so comparing this list checks the order of the items as well as
  // their ids.
  std::vector<std::string> ids(bool downloads = false) const {
    std::vector<std::string> out;
    for (const auto& i : scan(downloads)) out.push_back(i.id);
    return out;
  }
};

constexpr auto kWeek = seconds(604800);

// Comparing the whole text also fixes the order of the categories and of their keys. Other tests
// index report.categories by this order: 0 is mods, 2 shaders, 5 cache and 6 backups.
TEST(StorageReport, EmptyDataFolderListsSevenZeroCategories) {
  Tree t;
  Json report = storage_report_to_json(build_storage_report(t.data, {}, t.options()));
  EXPECT_EQ(
      json::dump_compact(report),
      R"({"categories":[)"
      R"({"id":"mods","label":"Mods","size_bytes":0,"cleanable_bytes":0,"item_count":0},)"
      R"({"id":"resourcepacks","label":"Resource Packs","size_bytes":0,"cleanable_bytes":0,"item_count":0},)"
      R"({"id":"shaders","label":"Shaders","size_bytes":0,"cleanable_bytes":0,"item_count":0},)"
      R"({"id":"old_versions","label":"Old Versions","size_bytes":0,"cleanable_bytes":0,"item_count":0},)"
      R"({"id":"logs","label":"Logs","size_bytes":0,"cleanable_bytes":0,"item_count":0},)"
      R"({"id":"cache","label":"Cache","size_bytes":0,"cleanable_bytes":0,"item_count":0},)"
      R"({"id":"backups","label":"Backups","size_bytes":0,"cleanable_bytes":0,"item_count":0}],)"
      R"("total_bytes":0,"cleanable_bytes":0})");
}

// The total is 60 + 5 + 7 + 3 = 75 bytes, with the jar under mods/.disabled counted among the
// mods. Only the backup and the cache file can be cleaned, which gives 7 + 3 = 10.
TEST(StorageReport, SumsContentAndCleanableItems) {
  Tree t;
  t.add("a", "Alpha", "1.20.1");
  t.file(t.game("a") / "mods/one.jar", 10);
  t.file(t.game("a") / "mods/two.jar", 20);
  t.file(t.game("a") / "mods/.disabled/three.jar", 30);
  t.file(t.game("a") / "shaderpacks/pack", 5);
  t.file(t.game("a") / "backups/w.zip", 7);
  t.file(t.data / "cache/modrinth/x.json", 3);
  const auto report = build_storage_report(t.data, t.instances, t.options());
  EXPECT_EQ(report.categories[0].size_bytes, 60u);
  EXPECT_EQ(report.categories[0].item_count, 3u);
  EXPECT_EQ(report.categories[0].cleanable_bytes, 0u);
  EXPECT_EQ(report.categories[2].size_bytes, 5u);
  EXPECT_EQ(report.categories[5].size_bytes, 3u);
  EXPECT_EQ(report.categories[6].cleanable_bytes, 7u);
  EXPECT_EQ(report.total_bytes, 75u);
  EXPECT_EQ(report.cleanable_bytes, 10u);
}

TEST(CleanupScan, VersionsThatNoInstanceUses) {
  Tree t;
  t.add("a", "Alpha", "1.20.1");
  t.file(t.data / "meta/versions/1.20.1/client.jar", 100);  // used
  t.file(t.data / "meta/versions/1.19.4/client.jar", 100);  // unused
  t.file(t.data / "meta/versions/1.19.4/1.19.4.json", 5);
  t.file(t.data / "meta/versions/fabric-loader/x.json", 9);  // no client.jar
  t.file(t.data / "meta/versions/1.8/client.jar", 0);        // nothing to free
  // A version folder may itself be a link. It is offered like a real one, at the 4 bytes of the
  // client.jar behind it.
  TempDir outside;
  t.file(outside / "client.jar", 4);
  std::filesystem::create_directory_symlink(outside.path(), t.data / "meta/versions/linked");

  auto items = t.scan();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "old_version:1.19.4");
  EXPECT_EQ(items[0].label, "Minecraft 1.19.4 (unused)");
  EXPECT_EQ(items[0].size_bytes, 105u);
  EXPECT_TRUE(items[0].is_dir);
  EXPECT_TRUE(items[0].default_selected);
  EXPECT_EQ(items[1].id, "old_version:linked");

  // The ids are passed in the opposite order to the scan's. The sum is 105 for 1.19.4 plus 4 for
  // the link.
  EXPECT_EQ(
      clean_storage_items(t.data, t.instances, {"old_version:linked", "old_version:1.19.4"}, t.options()),
      109u);
  EXPECT_FALSE(std::filesystem::exists(t.data / "meta/versions/1.19.4"));
  // is_symlink looks at the entry itself, whereas exists would follow the link and could not tell
  // a removed link from a dangling one.
  EXPECT_FALSE(std::filesystem::is_symlink(t.data / "meta/versions/linked"));
  EXPECT_TRUE(std::filesystem::exists(outside / "client.jar"))
      << "a link is removed, never what it points to";
  EXPECT_TRUE(std::filesystem::exists(t.data / "meta/versions/1.20.1/client.jar"));
}

TEST(CleanupScan, OldLogsByAgeNameAndCount) {
  struct Case {
    std::vector<std::pair<std::string, nanoseconds>> files;  // name under the game folder, age
    std::string label;                                       // empty: no item
  };
  // A file exactly one week old counts, one that is a nanosecond younger does not, and neither
  // does one dated in the future. The second case adds two logs and a crash report into one item
  // of 3. latest.log, debug.log and files in a subfolder of logs are left out at any age tried
  // here.
  const Case cases[] = {
      {{{"logs/2024-01-01-1.log.gz", kWeek}}, "Alpha \u2014 1 old log file"},
      {{{"logs/a.log.gz", kWeek}, {"logs/b.log.gz", kWeek * 3}, {"crash-reports/crash.txt", kWeek}},
       "Alpha \u2014 3 old log files"},
      {{{"logs/a.log.gz", kWeek - seconds(1)}}, ""},
      {{{"logs/a.log.gz", kWeek - nanoseconds(1)}}, ""},
      {{{"logs/a.log.gz", -seconds(60)}}, ""},
      {{{"logs/latest.log", kWeek * 2}, {"logs/debug.log", kWeek * 2}}, ""},
      {{{"logs/sub/a.log.gz", kWeek * 2}}, ""},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so files from the case before cannot add to the count.
    Tree t;
    t.add("a", "Alpha", "1.20.1");
    for (const auto& [name, age] : c.files) t.file(t.game("a") / name, 10, age);
    auto items = t.scan();
    if (c.label.empty()) {
      EXPECT_TRUE(items.empty()) << c.files[0].first;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.label;
    EXPECT_EQ(items[0].label, c.label);
    EXPECT_EQ(items[0].id, "logs:a");
    // One item stands for several files, so its path holds the instance id instead of a location
    // on disk.
    EXPECT_EQ(items[0].path, "a");
    EXPECT_EQ(items[0].size_bytes, 10u * c.files.size());
    EXPECT_FALSE(items[0].is_dir);
  }
  Tree empty_logs;
  empty_logs.add("a", "Alpha", "1.20.1");
  empty_logs.file(empty_logs.game("a") / "logs/a.log.gz", 0, kWeek * 2);
  EXPECT_TRUE(empty_logs.scan().empty()) << "old files that are all empty free nothing";
}

TEST(CleanupScan, CachesAndBackups) {
  Tree t;
  t.add("a", "Alpha", "1.20.1");
  t.file(t.data / "cache/curseforge/x", 4);
  t.file(t.data / "downloads/temp/.f.part", 6);
  // A cache folder that does not exist must be passed over without an error or an item.
  std::filesystem::remove_all(t.data / "cache/images");
  // Just world.zip, empty.zip and a.b.zip are expected back. The extension is matched by case, and
  // a file named only ".zip" has no extension in std::filesystem.
  for (const char* name : {"world.zip", "world.ZIP", ".zip", "empty.zip", "a.b.zip", "world.zip.bak"}) {
    t.file(t.game("a") / "backups" / name, std::string(name) == "empty.zip" ? 0 : 8);
  }
  // A folder is not a backup, even with a matching name.
  std::filesystem::create_directories(t.game("a") / "backups/folder.zip");
  EXPECT_EQ(t.ids(),
            (std::vector<std::string>{"cache:CurseForge cache", "cache:Download temp files",
                                      "backup:a:a.b.zip", "backup:a:empty.zip", "backup:a:world.zip"}));
  auto items = t.scan();
  EXPECT_EQ(items[1].label, "Download temp files");
  // An empty backup is still listed, unlike empty logs or an empty version, and backups are not
  // selected by default.
  EXPECT_EQ(items[3].size_bytes, 0u);
  EXPECT_EQ(items[3].label, "Alpha \u2014 empty.zip");
  EXPECT_FALSE(items[3].default_selected);
}

TEST(CleanupScan, EvolutionFoldersOfDeletedInstancesAreBackups) {
  Tree t;
  t.add("a", "Alpha", "1.20.1");
  t.add("b/c", "Odd id", "1.20.1");  // its folder is named by the sanitised id
  t.file(t.data / "evolution/a/1-x.zip", 5);
  t.file(t.data / "evolution/b_c/1-y.zip", 5);
  t.file(t.data / "evolution/gone/1-x.zip", 7);
  t.file(t.data / "evolution/gone/2-y.zip", 9);
  // Counts towards the size but not the number of snapshots: 7 + 9 + 2 = 18 bytes, 2 snapshots.
  t.file(t.data / "evolution/gone/snapshots.json", 2);
  t.file(t.data / "evolution/history-only/history.json", 3);
  t.file(t.data / "evolution/stray.zip", 4);  // not a folder
  TempDir outside;
  t.file(outside / "keep.zip", 5);
  std::filesystem::create_symlink(outside.path(), t.data / "evolution/link");
  t.file(t.game("a") / "backups/w.zip", 8);

  EXPECT_EQ(t.ids(),
            (std::vector<std::string>{"backup:a:w.zip", "snapshots:gone", "snapshots:history-only"}));
  const auto items = t.scan();
  EXPECT_EQ(items[1].label, "Deleted instance \u2014 2 snapshots");
  EXPECT_EQ(items[1].category, "backups");
  EXPECT_EQ(items[1].size_bytes, 18u);
  EXPECT_TRUE(items[1].is_dir);
  EXPECT_FALSE(items[1].default_selected);
  EXPECT_EQ(items[2].label, "Deleted instance \u2014 0 snapshots");
  const auto report = build_storage_report(t.data, t.instances, t.options());
  // The folders of the two living instances, 5 bytes each, are not part of the backups total.
  EXPECT_EQ(report.categories[6].size_bytes, 8u + 18u + 3u);
  EXPECT_EQ(report.categories[6].item_count, 3u);

  // snapshots:a belongs to a living instance and snapshots:link is a symlink. The scan offers
  // neither, so both ids are ignored and just the 18 bytes of "gone" are freed.
  EXPECT_EQ(clean_storage_items(t.data, t.instances, {"snapshots:gone", "snapshots:a", "snapshots:link"},
                                t.options()),
            18u);
  EXPECT_FALSE(std::filesystem::exists(t.data / "evolution/gone"));
  EXPECT_TRUE(std::filesystem::exists(t.data / "evolution/a/1-x.zip"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.zip"));
}

TEST(CleanupScan, DownloadFilesAreLeftAloneWhileADownloadRuns) {
  Tree t;
  t.file(t.data / "downloads/temp/.f.part", 6);
  t.file(t.data / "downloads/cache/abc", 6);
  t.file(t.data / "cache/modrinth/x", 6);
  auto items = t.scan(/*downloads=*/true);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].id, "cache:Download temp files");
  // The label gains a note while a download runs, but the id stays the same, so a selection made
  // earlier still matches.
  EXPECT_EQ(items[1].label, "Download temp files (skipped while a download is running)");
  EXPECT_FALSE(items[1].default_selected);
  // Asks for all three items, 18 bytes, to show that cleaning itself holds back the two download
  // folders and does not rely on the selection.
  const std::vector<std::string> all = {items[0].id, items[1].id, items[2].id};
  EXPECT_EQ(clean_storage_items(t.data, {}, all, t.options(true)), 6u);
  EXPECT_TRUE(std::filesystem::exists(t.data / "downloads/temp/.f.part"));
  EXPECT_TRUE(std::filesystem::exists(t.data / "downloads/cache/abc"));
  EXPECT_FALSE(std::filesystem::exists(t.data / "cache/modrinth/x"));
  EXPECT_TRUE(std::filesystem::is_directory(t.data / "cache/modrinth")) << "made again for its writers";
}

TEST(CleanStorage, RemovesOnlyWhatAFreshScanOffers) {
  Tree t;
  t.add("a", "Alpha", "1.20.1");
  t.add("b", "Beta", "1.20.1").game_dir = t.game("a").string();  // shares Alpha's folder
  t.file(t.game("a") / "logs/old.log.gz", 10, kWeek);
  t.file(t.game("a") / "logs/latest.log", 10, kWeek);
  t.file(t.game("a") / "backups/w.zip", 8);
  TempDir outside;
  t.file(outside / "keep", 5);
  std::filesystem::create_symlink(outside / "keep", t.data / "cache/images/link");
  EXPECT_EQ(clean_storage_items(t.data, t.instances, {}, t.options()), 0u);
  // Ids are matched against scanned items, not turned into paths, so one that climbs out of the
  // folder matches nothing.
  EXPECT_EQ(clean_storage_items(t.data, t.instances, {"backup:a:../../../keep", "logs:zzz"}, t.options()),
            0u);

  // Read before cleaning removes the link. A link inside a cache counts as its own size, the
  // length of its target path, and not the 5 bytes it leads to.
  const auto link_size = std::filesystem::read_symlink(t.data / "cache/images/link").native().size();
  // The repeated backup id counts once. logs:a and logs:b name the same file through the shared
  // folder, so its 10 bytes count once too.
  EXPECT_EQ(clean_storage_items(t.data, t.instances,
                                {"backup:a:w.zip", "backup:a:w.zip", "logs:a", "logs:b", "cache:Image cache"},
                                t.options()),
            8u + 10u + link_size);
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
  EXPECT_TRUE(std::filesystem::exists(t.game("a") / "logs/latest.log"));
  EXPECT_FALSE(std::filesystem::exists(t.game("a") / "logs/old.log.gz"));
  EXPECT_TRUE(t.scan().empty());
}

TEST(CleanStorage, NamesThatAreNotUnicodeCannotBeRemoved) {
  Tree t;
  t.add("a", "Alpha", "1.20.1");
  // The byte 0xff is never valid in UTF-8. The id carries the replacement character U+FFFD in its
  // place, so it no longer spells the real name and cleaning frees 0 bytes.
  t.file(t.game("a") / "backups/w\xff.zip", 8);
  auto items = t.scan();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "backup:a:w\xEF\xBF\xBD.zip");
  EXPECT_EQ(clean_storage_items(t.data, t.instances, {items[0].id}, t.options()), 0u);
  EXPECT_TRUE(std::filesystem::exists(t.game("a") / "backups/w\xff.zip"));
}

}  // namespace
}  // namespace tolvar::storage
