// What the user made and what is not the launcher's, end to end through the real tolvar-devhost: pipes in a
// game folder or at a chosen path answer at once, links out of another launcher's folder or out of the saves
// folder are never followed into a copy or an archive, and the leftovers of a killed run go at the next
// start while look-alike user files stay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/devhost_process.hpp"
#include "support/level_dat_builder.hpp"
#include "support/sandbox.hpp"
#include "support/zip_listing.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

Json user_files_create_request(const std::string& name) {
  return Json{{"request",
               {{"name", name},
                {"minecraft_version", "1.20.1"},
                {"loader", "vanilla"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", nullptr}}}};
}

void make_fifo(const stdfs::path& path) {
  stdfs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

std::vector<std::string> names_below(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UserFilesThroughDevhost, PipesAndLinkedWorldsAnswerAtOnceAndPackNothingOutside) {
  test::TempDir home;
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  const Json made = host.value("create_instance", user_files_create_request("Pipes"));
  const std::string id = made["id"];
  const stdfs::path game = made["game_dir"].get<std::string>();
  make_fifo(game / "saves" / "Piped" / "level.dat");
  make_fifo(game / "saves" / "Piped" / "icon.png");
  test::write_text(game / "saves" / "Piped" / "region" / "r.0.0.mca", "region");
  test::write_text(game / "saves" / "Fine" / "level.dat",
                   test::level_dat_with_version("Fine World", "1.20.1"));
  test::write_text(home / "outside" / "secret.txt", "not the launcher's");
  stdfs::create_directory_symlink(home / "outside", game / "saves" / "Linked");

  // Every pool thread reading a FIFO would wait for a writer that never comes; the answers come at once.
  Json names = Json::array();
  for (const auto& w : host.value("list_worlds", {{"instanceId", id}})) names.push_back(w["display_name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, Json::array({"Fine World", "Linked", "Piped"}));

  make_fifo(home / "skin.png");
  for (const stdfs::path& chosen : {home / "skin.png", stdfs::path("/dev/zero")}) {
    const Json e = host.error("add_saved_skin", {{"profileId", "069a79f444e94726a5befca90e38aaf5"},
                                                 {"filePath", chosen.string()},
                                                 {"variant", "classic"}});
    EXPECT_EQ(e["message"], "Couldn't read that image file.") << chosen;
  }

  // A world that is a link is not backed up by packing what it points to.
  const Json linked = host.error("backup_world", {{"instanceId", id}, {"folderName", "Linked"}});
  EXPECT_EQ(linked["message"], "This world is a link to a folder elsewhere, so it can't be backed up here.");
  EXPECT_FALSE(stdfs::exists(game / "backups") && !stdfs::is_empty(game / "backups"));
  // A FIFO inside a world is left out of its backup rather than read.
  const stdfs::path piped =
      host.value("backup_world", {{"instanceId", id}, {"folderName", "Piped"}}).get<std::string>();
  EXPECT_EQ(test::run_quietly("unzip -tq '" + piped.string() + "'"), 0);
}

TEST(UserFilesThroughDevhost, ForeignInstancesLinkedOutOfTheirLauncherAreNeitherListedNorCopied) {
  test::TempDir home;
  const stdfs::path root = home / ".local/share/PrismLauncher";
  const std::string pack = R"({"components":[{"uid":"net.minecraft","version":"1.20.1"}],"formatVersion":1})";
  // A `minecraft` folder that is a link to a home folder holding a private key.
  test::write_text(home / "private" / ".ssh" / "id_rsa", "PRIVATE KEY");
  test::write_text(root / "instances" / "Linked" / "mmc-pack.json", pack);
  stdfs::create_directory_symlink(home / "private", root / "instances" / "Linked" / "minecraft");
  // An instance folder that is itself a link out.
  test::write_text(home / "elsewhere" / "mmc-pack.json", pack);
  test::write_text(home / "elsewhere" / "minecraft" / "options.txt", "elsewhere");
  stdfs::create_directory_symlink(home / "elsewhere", root / "instances" / "Hop");
  // Links that stay inside the launcher's folder are followed as before.
  test::write_text(root / "instances" / "Inside" / "mmc-pack.json", pack);
  test::write_text(root / "shared" / "options.txt", "shared");
  stdfs::create_directory_symlink("../../shared", root / "instances" / "Inside" / "minecraft");

  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  const Json found = host.value("scan_for_instances", {{"source", "prismlauncher"}, {"rootPath", nullptr}});
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["name"], "Inside");

  const auto record = [&](const stdfs::path& instance_dir) {
    return Json{{"source", "prismlauncher"},         {"name", "Crafted"},
                {"minecraft_version", "1.20.1"},     {"loader", "vanilla"},
                {"loader_version", nullptr},         {"game_dir", (instance_dir / "minecraft").string()},
                {"root_path", instance_dir.string()}};
  };
  for (const char* name : {"Linked", "Hop"}) {
    const Json e =
        host.error("import_discovered_instance", {{"discovered", record(root / "instances" / name)}});
    EXPECT_EQ(
        e["message"],
        "This instance's folder links to a place outside its launcher's folder, so it can't be imported.")
        << name;
  }
  EXPECT_EQ(host.value("list_instances"), Json::array());
  const Json imported = host.value("import_discovered_instance", {{"discovered", found[0]}});
  EXPECT_EQ(test::read_text(stdfs::path(imported["game_dir"].get<std::string>()) / "options.txt"), "shared");
  for (const auto& e : stdfs::recursive_directory_iterator(host.data_dir()))
    EXPECT_NE(e.path().filename(), "id_rsa") << e.path();
}

TEST(UserFilesThroughDevhost, LeftoversOfAKillGoAtTheNextStartAndLookAlikesStay) {
  test::TempDir home;
  stdfs::path game, data;
  {
    test::DevhostProcess host(home.path());
    ASSERT_TRUE(host.ready());
    game = host.value("create_instance", user_files_create_request("Killed"))["game_dir"].get<std::string>();
    data = host.data_dir();
  }
  const std::string uuid = "0b7e9a52-3c1d-4f6e-9a8b-1c2d3e4f5a6b";
  const std::vector<stdfs::path> leftovers{
      data / "java" / (".unpack-" + uuid),
      data / "java" / (".old-" + uuid),
      data / "meta" / "libraries" / "org" / "a" / "b" / "c" / "1.0" / ("." + uuid + ".part"),
      data / "meta" / "a" / "b" / "c" / "d" / "e" / ".x.json.0123456789ab.tmp",
      game / "mods" / ("." + uuid + ".part"),
      game / "saves" / "W" / "datapacks" / ("." + uuid + ".part"),
      game / "backups" / "W-1700000000.zip.part",
      game / "backups" / "W-1700000000-2.zip.part",
  };
  const std::vector<stdfs::path> kept{
      data / "java" / "17" / "bin" / "java",
      data / "java" / ".unpack-mine",
      data / "notes.tmp",
      game / "mods" / "download.part",
      game / "mods" / ".0b7e9a52.part",
      game / "saves" / "W" / "region" / ("." + uuid + ".part"),
      // No writer of the launcher stages or writes atomically below config/ of an instance not made by a
      // pack.
      game / "config" / "deep" / "er" / ("." + uuid + ".part"),
      game / "config" / "deep" / "er" / ".options.json.0123456789ab.tmp",
      data / "libraries" / ("." + uuid + ".part"),
      game / "backups" / "W-1700000000.zip",
      game / "backups" / "holiday.zip.part",
  };
  for (const auto& path : leftovers)
    test::write_text(
        path.filename().string().starts_with(".unpack-") || path.filename().string().starts_with(".old-")
            ? path / "bin" / "java"
            : path,
        std::string(4096, 'x'));
  for (const auto& path : kept) test::write_text(path, "mine");

  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  // Game folders are swept beside the first commands.
  const auto any_left = [&] {
    return std::any_of(leftovers.begin(), leftovers.end(),
                       [](const stdfs::path& p) { return stdfs::exists(p); });
  };
  const auto swept_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (any_left() && std::chrono::steady_clock::now() < swept_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& path : leftovers) EXPECT_FALSE(stdfs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_EQ(test::read_text(path), "mine") << path;
  EXPECT_EQ(names_below(data / "java"),
            (std::vector<std::string>{".unpack-mine", "17", "17/bin", "17/bin/java"}));
}

}  // namespace
}  // namespace tolvar
