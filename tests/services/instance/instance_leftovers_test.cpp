// What a killed or failed run leaves of instances: unstored skeleton folders, exports' temporary folders, and
// what a failed duplicate or export leaves on a full disk.
#include "services/instance/instance_leftovers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/paths.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "support/command_errors.hpp"
#include "support/full_disk.hpp"
#include "support/sandbox.hpp"
#include "util/fs.hpp"

namespace tolvar::instance {
namespace {

namespace stdfs = std::filesystem;

struct Fixture {
  test::TempDir tmp;
  stdfs::path data = tmp / "data";
  stdfs::path instances = data / "instances";
  InstanceStore store{data / "instances.json", {}, data};

  void store_game_dir(const std::string& id, const std::string& game_dir) {
    MinecraftInstance inst;
    inst.id = id;
    inst.name = id;
    inst.minecraft_version = "1.20.1";
    inst.game_dir = game_dir;
    upsert_instance(store, inst);
  }
  void skeleton(const std::string& name) {
    for (auto sub : kInstanceSkeletonFolders) stdfs::create_directories(instances / name / sub);
  }
  std::vector<std::string> names_in(const stdfs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A skeleton folder is in use when it is a stored game folder in any spelling or through a link, or holds
// one, or lies inside one; only the others go.
TEST(UnstoredInstanceFolders, OnlyFoldersNoStoredGameFolderUsesAreRemoved) {
  Fixture f;
  for (const char* name : {"Plain", "Spelled", "Holder", "Aliased", "Real", "Unused", "Unused 2"})
    f.skeleton(name);
  f.store_game_dir("plain", (f.instances / "Plain").string());
  f.store_game_dir("spelled", (f.instances / "." / "Spelled" / "mods" / ".." / "").string());
  f.store_game_dir("holder", (f.instances / "Holder" / "game").string());
  stdfs::create_directory_symlink(f.data, f.tmp / "data-link");
  f.store_game_dir("aliased", (f.tmp / "data-link" / "instances" / "Aliased").string());
  stdfs::create_directory_symlink(f.instances / "Real", f.tmp / "real-link");
  f.store_game_dir("real", (f.tmp / "real-link").string());

  EXPECT_EQ(remove_unstored_instance_folders(f.store), 2u);
  EXPECT_EQ(f.names_in(f.instances),
            (std::vector<std::string>{"Aliased", "Holder", "Plain", "Real", "Spelled"}));

  // A stored folder above the instances folder uses every folder in it.
  f.skeleton("Unused");
  f.store_game_dir("top", f.data.string() + "/");
  EXPECT_EQ(remove_unstored_instance_folders(f.store), 0u);
  EXPECT_TRUE(stdfs::exists(f.instances / "Unused"));
}

// The archive and the writer's unfinished files go from the folder a record names, then the folder and the
// record; anything else in it, anything a record names that is no export folder of that record's own
// (its name holding the record's UUID), and any record not named by a UUID is left alone.
TEST(UnfinishedExports, RemovesExactlyWhatARecordNames) {
  Fixture f;
  const stdfs::path records = unfinished_exports_dir(f.data);
  const stdfs::path out = f.tmp / "Desktop";
  const auto uuid = [](int n) { return "0f8fad5b-d9cb-469f-a165-7086772895" + std::to_string(10 + n); };
  const stdfs::path whole = out / (".Pack.zip." + uuid(0) + ".tmp");
  test::write_text(whole / "Pack.zip.a1b2c3", "half");
  test::write_text(whole / "Pack.zip", "finished, not yet moved");
  const stdfs::path shared = out / (".Other.zip." + uuid(1) + ".tmp");
  test::write_text(shared / "Other.zip.zz9zz9", "half");
  test::write_text(shared / "notes.txt", "mine");
  stdfs::create_symlink(out / "Other.zip", shared / "Other.zip");
  test::write_text(out / "Other.zip", "an earlier export");
  const stdfs::path linked = out / (".Linked.zip." + uuid(2) + ".tmp");
  test::write_text(out / "elsewhere" / "Linked.zip.a1b2c3", "not ours");
  stdfs::create_directory_symlink(out / "elsewhere", linked);
  test::write_text(out / "Desk" / "Pack.zip.a1b2c3", "not an export folder");
  // The user's folders of the export's form that are not this record's: another UUID, a middle that is
  // no UUID, a record of another name.
  const stdfs::path other_uuid = out / (".Mine.zip." + uuid(9) + ".tmp");
  test::write_text(other_uuid / "Mine.zip", "mine");
  const stdfs::path no_uuid = out / ".Mine.zip.0f8fad5b-d9cb-469f-a165-70867728950X.tmp";
  test::write_text(no_uuid / "Mine.zip", "mine");
  const stdfs::path hand_made = out / (".Hand.zip." + uuid(8) + ".tmp");
  test::write_text(hand_made / "Hand.zip", "mine");

  stdfs::create_directories(records);
  fs::write_atomic(records / uuid(0), whole.native());
  fs::write_atomic(records / uuid(1), shared.native());
  fs::write_atomic(records / uuid(2), linked.native());
  fs::write_atomic(records / uuid(3), (out / "Desk").native());
  fs::write_atomic(records / uuid(4), (out / (".Gone.zip." + uuid(4) + ".tmp")).native());
  fs::write_atomic(records / uuid(5), "relative/.Pack.zip." + uuid(5) + ".tmp");
  fs::write_atomic(records / uuid(6), other_uuid.native());
  fs::write_atomic(records / uuid(7), no_uuid.native());
  fs::write_atomic(records / "notes", hand_made.native());

  EXPECT_EQ(remove_unfinished_exports(f.data), 8u);
  EXPECT_EQ(f.names_in(records), std::vector<std::string>{"notes"});
  EXPECT_FALSE(stdfs::exists(whole));
  EXPECT_EQ(f.names_in(shared), (std::vector<std::string>{"Other.zip", "notes.txt"}));
  EXPECT_EQ(test::read_text(out / "Other.zip"), "an earlier export");
  EXPECT_TRUE(stdfs::is_symlink(linked));
  EXPECT_EQ(test::read_text(out / "elsewhere" / "Linked.zip.a1b2c3"), "not ours");
  EXPECT_EQ(test::read_text(out / "Desk" / "Pack.zip.a1b2c3"), "not an export folder");
  for (const auto& mine : {other_uuid / "Mine.zip", no_uuid / "Mine.zip", hand_made / "Hand.zip"})
    EXPECT_EQ(test::read_text(mine), "mine") << mine;
  EXPECT_EQ(remove_unfinished_exports(f.data), 0u);
}

// A failed export leaves nothing beside its destination and no record.
TEST(UnfinishedExports, AFailedExportLeavesNoFolderAndNoRecord) {
  Fixture f;
  CreateInstanceRequest request;
  request.name = "Big";
  request.minecraft_version = "1.20.1";
  const auto made = add_instance(f.store, request);
  { std::ofstream(stdfs::path(made.game_dir) / "huge.bin"); }
  stdfs::resize_file(stdfs::path(made.game_dir) / "huge.bin", std::uint64_t{1} << 32);  // sparse
  const stdfs::path out = f.tmp / "Desktop";
  stdfs::create_directories(out);
  const auto error = test::command_error_of([&] { export_instance(f.store, made.id, out / "Big.zip"); });
  EXPECT_EQ(error.technical, "Large file option has not been set");
  EXPECT_TRUE(f.names_in(out).empty());
  EXPECT_TRUE(f.names_in(unfinished_exports_dir(f.data)).empty());

  stdfs::remove(stdfs::path(made.game_dir) / "huge.bin");
  export_instance(f.store, made.id, out / "Big.zip");
  EXPECT_EQ(f.names_in(out), std::vector<std::string>{"Big.zip"});
  EXPECT_TRUE(f.names_in(unfinished_exports_dir(f.data)).empty());
}

// A duplicate onto a full disk says so, and leaves no half copy.
TEST(DuplicateInstance, AFullDiskIsReportedAsNoSpace) {
  Fixture f;
  CreateInstanceRequest request;
  request.name = "Source";
  request.minecraft_version = "1.20.1";
  request.existing_game_dir = (f.tmp / "game").string();
  stdfs::create_directories(f.data);
  test::write_text(f.tmp / "game" / "saves" / "World" / "region.mca", std::string(1 << 20, 'r'));
  const auto made = add_instance(f.store, request);
  stdfs::create_directories(f.instances);
  const auto code = test::on_full_disk(f.instances, 256 * 1024, [&] {
    try {
      duplicate_instance(f.store, made.id, "Copy");
      return 2;
    } catch (const CommandError& e) {
      std::fprintf(stderr, "duplicate failed: %s / %s\n", e.message.c_str(), e.technical.c_str());
      if (e.message != "Couldn't duplicate this instance.") return 3;
      if (e.technical != "No space left on device (os error 28)") return 4;
    }
    return stdfs::is_empty(f.instances) ? 0 : 5;
  });
  if (!code) GTEST_SKIP() << "no user namespaces here for a small file system";
  EXPECT_EQ(*code, 0)
      << "2: no failure, 3: another message, 4: another technical text, 5: a half copy stayed";
}

}  // namespace
}  // namespace tolvar::instance
