// Snapshots, rollback and recovery end to end: the real tolvar-devhost with a temporary HOME, the archive
// checked with unzip.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/archive_builder.hpp"
#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"
#include "support/zip_listing.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

Json create_request(const std::string& name, const std::string& version) {
  return Json{{"request",
               {{"name", name},
                {"minecraft_version", version},
                {"loader", "vanilla"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", nullptr}}}};
}

std::vector<std::string> files_below(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).generic_string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EvolutionThroughDevhost, SnapshotRollbackDeleteAndCraftedArchives) {
  test::TempDir home;
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  const Json made = host.value("create_instance", create_request("Evo", "1.20.1"));
  const std::string id = made["id"];
  const Json ids{{"instanceId", id}};
  const stdfs::path game = made["game_dir"].get<std::string>();
  test::write_text(game / "options.txt", "fov:70");
  test::write_text(game / "saves" / "World" / "level.dat", "old world");
  stdfs::create_directories(game / "config" / "empty");

  EXPECT_EQ(host.value("list_instance_snapshots", ids), Json::array());
  EXPECT_EQ(host.value("list_instance_snapshots", {{"instanceId", "nobody"}}), Json::array());
  EXPECT_FALSE(stdfs::exists(host.data_dir() / "evolution" / "nobody"));

  const Json snap = host.value("create_instance_snapshot", ids);
  EXPECT_EQ(snap["reason"], "Manual backup");
  EXPECT_EQ(snap["loader"], "vanilla");
  EXPECT_TRUE(snap["loader_version"].is_null());
  EXPECT_EQ(host.value("list_instance_snapshots", ids), Json::array({snap}));
  const stdfs::path zip = snap["zip_path"].get<std::string>();
  EXPECT_EQ(zip.parent_path().parent_path(), host.data_dir() / "evolution");
  EXPECT_EQ(test::run_quietly("unzip -tq '" + zip.string() + "'"), 0);
  bool has_world = false;
  for (const auto& e : test::read_zip_listing(zip)) has_world |= e.name == "saves/World/level.dat";
  EXPECT_TRUE(has_world);

  // Change files, add a world, then roll back.
  test::write_text(game / "options.txt", "fov:110");
  stdfs::remove_all(game / "config");
  test::write_text(game / "screenshots" / "shot.png", "png");
  test::write_text(game / "saves" / "New" / "level.dat", "new world");
  Json edited = host.value("get_instance", {{"id", id}});
  edited["notes"] = "keep me";
  host.value("update_instance", {{"instance", edited}});
  const Json rolled =
      host.value("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", snap["id"]}});
  EXPECT_EQ(rolled["minecraft_version"], "1.20.1");
  EXPECT_EQ(rolled["notes"], "keep me");
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:70");
  EXPECT_TRUE(stdfs::is_directory(game / "config" / "empty"));
  EXPECT_FALSE(stdfs::exists(game / "screenshots"));
  EXPECT_EQ(test::read_text(game / "saves" / "New" / "level.dat"), "new world");

  // Crafted archives listed under the instance: only safe entries land, a broken one changes nothing.
  const stdfs::path evo = zip.parent_path();
  const std::string list_file = (evo / "snapshots.json").string();
  auto add_record = [&](const std::string& snapshot_id, const stdfs::path& archive) {
    Json list = json::parse_strict(test::read_text(list_file));
    Json record = snap;
    record["id"] = snapshot_id;
    record["zip_path"] = archive.string();
    list.push_back(record);
    test::write_text(list_file, json::dump_pretty(list));
  };
  test::write_zip(evo / "traversal.zip", {{"../../escaped.txt", "x"},
                                          {"C:x", "x"},
                                          {"a/../b.txt", "b"},
                                          {"\\abs.txt", "x"},
                                          {"nul#.txt", "x"},
                                          {"fine/", ""}});
  std::string bytes = test::read_text(evo / "traversal.zip");
  for (std::size_t at; (at = bytes.find("nul#")) != std::string::npos;) bytes[at + 3] = '\0';
  test::write_text(evo / "traversal.zip", bytes);
  add_record("traversal", evo / "traversal.zip");
  host.value("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", "traversal"}});
  EXPECT_EQ(files_below(game),
            (std::vector<std::string>{"b.txt", "fine/", "saves/", "saves/New/", "saves/New/level.dat",
                                      "saves/World/", "saves/World/level.dat"}));
  for (const auto& e : stdfs::recursive_directory_iterator(home.path()))
    EXPECT_NE(e.path().filename(), "escaped.txt") << e.path();

  const auto before = files_below(game);
  test::write_text(evo / "broken.zip", "not a zip at all");
  add_record("broken", evo / "broken.zip");
  test::write_zip(home / "planted.zip", {{"planted.txt", "x"}});
  add_record("tampered", home / "planted.zip");
  EXPECT_EQ(
      host.error("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", "broken"}})["message"],
      "Couldn't read this snapshot archive.");
  EXPECT_EQ(
      host.error("rollback_instance_snapshot", {{"instanceId", id}, {"snapshotId", "tampered"}})["message"],
      "A file operation failed.");
  EXPECT_EQ(files_below(game), before);
  host.value("delete_instance_snapshot", {{"instanceId", id}, {"snapshotId", "tampered"}});
  EXPECT_TRUE(stdfs::exists(home / "planted.zip"));

  EXPECT_TRUE(
      host.value("delete_instance_snapshot", {{"instanceId", id}, {"snapshotId", snap["id"]}}).is_null());
  EXPECT_FALSE(stdfs::exists(zip));
  EXPECT_EQ(
      host.error("delete_instance_snapshot", {{"instanceId", id}, {"snapshotId", snap["id"]}})["message"],
      "This snapshot could not be found.");
}

}  // namespace
}  // namespace tolvar
