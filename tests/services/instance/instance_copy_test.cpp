// A new instance folder that appears only whole: what a failed copy leaves, and how the next start settles
// each state a kill can leave a copy in.
#include "services/instance/instance_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/paths.hpp"
#include "support/sandbox.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace tolvar::instance {
namespace {

namespace stdfs = std::filesystem;

struct CopyFixture {
  test::TempDir tmp;
  stdfs::path data = tmp / "data";
  stdfs::path instances = data / "instances";
  stdfs::path records = unfinished_copies_dir(data);
  InstanceStore store{data / "instances.json", {}, data};

  std::vector<std::string> names_in(const stdfs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

MinecraftInstance record_of(const std::string& id, const stdfs::path& game_dir) {
  MinecraftInstance instance;
  instance.id = id;
  instance.name = "Copy";
  instance.minecraft_version = "1.20.1";
  instance.game_dir = game_dir.string();
  return instance;
}

TEST(UnfinishedCopy, AppearsOnlyWholeAndAFailureLeavesNothing) {
  CopyFixture f;
  {
    UnfinishedCopy copy(f.store, "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(copy.folder().parent_path(), f.instances);
    EXPECT_EQ(f.names_in(f.records).size(), 1u);
    test::write_text(copy.folder() / "options.txt", "fov:70");
    const stdfs::path placed = copy.place("Copy");
    EXPECT_EQ(placed, f.instances / "Copy");
    EXPECT_EQ(test::read_text(placed / "options.txt"), "fov:70");
    copy.store(f.store, record_of("11111111-1111-4111-8111-111111111111", placed));
  }
  EXPECT_EQ(f.names_in(f.instances), std::vector<std::string>{"Copy"});
  EXPECT_TRUE(f.names_in(f.records).empty());
  EXPECT_EQ(f.store.all().size(), 1u);

  // Dropped before it was stored, placed or not: nothing of it stays.
  { UnfinishedCopy copy(f.store, "22222222-2222-4222-8222-222222222222"); }
  {
    UnfinishedCopy copy(f.store, "33333333-3333-4333-8333-333333333333");
    test::write_text(copy.folder() / "mods" / "a.jar", "PK");
    EXPECT_EQ(copy.place("Copy"), f.instances / "Copy (2)");
  }
  EXPECT_EQ(f.names_in(f.instances), std::vector<std::string>{"Copy"});
  EXPECT_TRUE(f.names_in(f.records).empty());
}

// Each state a kill can leave, settled: wholly done when the instance was stored, else wholly undone; only
// the copy's own folders go, and a record that is no copy's is left alone.
TEST(UnfinishedCopy, TheNextStartSettlesEveryStateAKillLeaves) {
  CopyFixture f;
  struct Case {
    const char* step;
    bool made_folder;  // the copy's folder was made
    bool claimed;      // a folder was claimed for it
    bool moved;        // the copy was moved onto the claimed folder
    bool stored;       // the instance is in instances.json
  };
  const Case cases[] = {
      {"record written", false, false, false, false},
      {"folder made", true, false, false, false},
      {"target claimed", true, true, false, false},
      {"moved into place", false, true, true, false},
      {"stored", false, true, true, true},
  };
  std::vector<MinecraftInstance> stored;
  int n = 0;
  for (const auto& c : cases) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-7086772895" + std::to_string(10 + n);
    const std::string id = "instance-" + std::to_string(n);
    const stdfs::path folder = unfinished_copy_folder(f.data, uuid);
    const stdfs::path target = f.instances / ("Target " + std::to_string(n++));
    stdfs::create_directories(folder / "saves" / "World");
    test::write_text(folder / "saves" / "World" / "level.dat", "copied");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    Json record{{"instance_id", id}};
    if (c.claimed) {
      record["target"] = target.string();
      record["device"] = static_cast<std::uint64_t>(st.st_dev);
      record["inode"] = static_cast<std::uint64_t>(st.st_ino);
      if (c.moved) {
        stdfs::rename(folder, target);
      } else {
        stdfs::create_directories(target);
      }
    }
    if (!c.made_folder && !c.moved) stdfs::remove_all(folder);
    fs::create_dirs(f.records);
    fs::write_atomic(f.records / uuid, json::dump_pretty(record));
    if (c.stored) stored.push_back(record_of(id, target));
  }
  // Look-alikes: a folder of the copy's form that no record names, a record that names someone's folder
  // with another identity, an unreadable record, and a record not named by a UUID.
  test::write_text(f.instances / ".copy-0f8fad5b-d9cb-469f-a165-708677289599" / "mine.txt", "mine");
  test::write_text(f.instances / "Mine" / "mine.txt", "mine");
  fs::write_atomic(
      f.records / "0f8fad5b-d9cb-469f-a165-708677289598",
      json::dump_pretty(Json{
          {"instance_id", "x"}, {"target", (f.instances / "Mine").string()}, {"device", 1}, {"inode", 1}}));
  const std::string unreadable = "0f8fad5b-d9cb-469f-a165-708677289597";
  test::write_text(f.instances / (".copy-" + unreadable) / "half.txt", "half");
  fs::write_atomic(f.records / unreadable, "{");
  test::write_text(f.instances / ".copy-notes" / "mine.txt", "mine");
  fs::write_atomic(f.records / "notes", json::dump_pretty(Json{{"instance_id", "x"}}));

  EXPECT_EQ(settle_unfinished_copies(f.data, stored), 6u);
  EXPECT_EQ(f.names_in(f.instances), (std::vector<std::string>{".copy-0f8fad5b-d9cb-469f-a165-708677289599",
                                                               ".copy-notes", "Mine", "Target 4"}));
  EXPECT_EQ(test::read_text(f.instances / "Target 4" / "saves" / "World" / "level.dat"), "copied");
  EXPECT_EQ(test::read_text(f.instances / "Mine" / "mine.txt"), "mine");
  EXPECT_EQ(f.names_in(f.records), (std::vector<std::string>{unreadable, "notes"}));
  EXPECT_EQ(settle_unfinished_copies(f.data, stored), 0u);
}

// place() claims its folder directly in the instances folder: a record naming any other folder, with that
// folder's own identity or empty, names no copy of the launcher's. The folder stays, the record is kept, and
// only the record's copy folder goes.
TEST(UnfinishedCopy, ARecordNamingAFolderOutsideTheInstancesFolderRemovesNothingThere) {
  CopyFixture f;
  test::write_text(f.instances / "World" / "options.txt", "mine");
  test::write_text(f.tmp / "elsewhere" / "Full" / "keep.txt", "mine");
  stdfs::create_directories(f.tmp / "elsewhere" / "Empty");
  const std::vector<stdfs::path> targets = {f.tmp / "elsewhere" / "Full", f.tmp / "elsewhere" / "Empty",
                                            f.instances, f.instances / "World" / ".."};
  std::vector<std::string> kept;
  for (std::size_t n = 0; n < targets.size(); ++n) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(n);
    test::write_text(unfinished_copy_folder(f.data, uuid) / "half.txt", "half");
    struct stat st {};
    ASSERT_EQ(::lstat(targets[n].c_str(), &st), 0);
    fs::create_dirs(f.records);
    fs::write_atomic(f.records / uuid,
                     json::dump_pretty(Json{{"instance_id", "gone"},
                                            {"target", targets[n].string()},
                                            {"device", static_cast<std::uint64_t>(st.st_dev)},
                                            {"inode", static_cast<std::uint64_t>(st.st_ino)}}));
    kept.push_back(uuid);
  }
  EXPECT_EQ(settle_unfinished_copies(f.data, {}), 0u);
  EXPECT_EQ(f.names_in(f.instances), std::vector<std::string>{"World"});
  EXPECT_EQ(test::read_text(f.instances / "World" / "options.txt"), "mine");
  EXPECT_EQ(test::read_text(f.tmp / "elsewhere" / "Full" / "keep.txt"), "mine");
  EXPECT_TRUE(stdfs::is_directory(f.tmp / "elsewhere" / "Empty"));
  EXPECT_EQ(f.names_in(f.records), kept);
}

}  // namespace
}  // namespace tolvar::instance
