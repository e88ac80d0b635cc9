// A kill -9 of the real tolvar-devhost while it writes a snapshot, a world backup, an export and a
// migration's snapshot: each leaves its unfinished archive, and the next start removes it (the export's
// outside the data folder included) while the user's files stay.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/paths.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

Json create_request(const std::string& name) {
  return Json{{"request",
               {{"name", name},
                {"minecraft_version", "1.20.1"},
                {"loader", "vanilla"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", nullptr}}}};
}

Json bare_version(const std::string& id) {
  return Json{{"id", id},
              {"type", "release"},
              {"mainClass", "M"},
              {"libraries", Json::array()},
              {"downloads", {{"client", Json::object()}}},
              {"assetIndex", {{"id", "kill"}}}};
}

// The first file below `dir` (at any depth) whose name `unfinished` accepts.
std::optional<stdfs::path> find_below(const stdfs::path& dir,
                                      const std::function<bool(const std::string&)>& unfinished) {
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && unfinished(it->path().filename().string())) return it->path();
  }
  return std::nullopt;
}

// Sends `cmd` and kills the devhost with SIGKILL as soon as a file `unfinished` accepts appears below `dir`;
// answers that file (nothing when none appeared within a minute).
std::optional<stdfs::path> kill_while_writing(test::DevhostProcess& host, const std::string& cmd,
                                              const Json& args, const stdfs::path& dir,
                                              const std::function<bool(const std::string&)>& unfinished) {
  std::thread call([&] { host.invoke(cmd, args); });
  std::optional<stdfs::path> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = find_below(dir, unfinished);
    if (!seen) std::this_thread::sleep_for(1ms);
  }
  ::kill(host.pid(), SIGKILL);
  call.join();
  return seen;
}

bool ends_with_writer_suffix(const std::string& name, const std::string& archive_tail) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && name.size() - dot == 7 &&
         std::string_view(name).substr(0, dot).ends_with(archive_tail);
}

TEST(LeftoversThroughDevhost, AKillDuringEachArchiveWriteLeavesNothingAfterTheNextStart) {
  test::FakeMojang mojang;
  mojang.set_assets("kill", {{"a/b.txt", "asset"}});
  mojang.add_version(bare_version("1.20.1"), "2023-06-12T00:00:00+00:00");
  mojang.add_version(bare_version("1.21"), "2024-06-13T00:00:00+00:00");
  mojang.publish_manifest();
  test::FakeHttpServer modrinth;
  modrinth.serve("/v2/tag/category", "[]", "application/json");
  modrinth.serve_status("/generate_204", 204);
  const Endpoints e = mojang.endpoints();
  const Json endpoints{{"mojang_meta", e.mojang_meta},
                       {"mojang_resources", e.mojang_resources},
                       {"modrinth", modrinth.base()},
                       {"connectivity_check", modrinth.base()}};

  test::TempDir home;
  auto host = std::make_unique<test::DevhostProcess>(home.path(), endpoints);
  ASSERT_TRUE(host->ready());
  const stdfs::path data = host->data_dir();
  const Json made = host->value("create_instance", create_request("Killed"));
  const std::string id = made["id"];
  const stdfs::path game = made["game_dir"].get<std::string>();
  // Enough noise that each archive takes a while to write.
  test::write_text(game / "saves" / "World" / "region.mca", test::incompressible_bytes(48 << 20));
  test::write_text(game / "options.txt", "fov:70");
  const stdfs::path out = home / "Desktop";
  stdfs::create_directories(out);
  test::write_text(out / "Killed.zip.a1b2c3", "the user's own file");

  auto restart = [&] {
    host.reset();
    host = std::make_unique<test::DevhostProcess>(home.path(), endpoints);
    ASSERT_TRUE(host->ready());
    // A command of an instance answers once the store is read and the leftovers beside it are gone.
    host->value("list_instances");
  };
  const auto snapshot_temp = [](const std::string& name) { return ends_with_writer_suffix(name, ".zip"); };

  // A snapshot.
  const auto snapshot = kill_while_writing(*host, "create_instance_snapshot", {{"instanceId", id}},
                                           data / "evolution", snapshot_temp);
  ASSERT_TRUE(snapshot) << "no unfinished snapshot seen";
  restart();
  EXPECT_FALSE(stdfs::exists(*snapshot));
  EXPECT_FALSE(stdfs::exists(snapshot->parent_path())) << "the evolution folder only the snapshot made";

  // A world backup.
  const auto backup = kill_while_writing(
      *host, "backup_world", {{"instanceId", id}, {"folderName", "World"}}, game / "backups",
      [](const std::string& name) { return ends_with_writer_suffix(name, ".zip.part"); });
  ASSERT_TRUE(backup) << "no unfinished backup seen";
  EXPECT_TRUE(stdfs::exists(backup->parent_path() / backup->stem()));  // the claimed part file
  restart();
  // Game folders are swept beside the first commands.
  const auto swept_by = std::chrono::steady_clock::now() + 30s;
  while (stdfs::exists(game / "backups") && std::chrono::steady_clock::now() < swept_by)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(stdfs::exists(game / "backups")) << "still there 30 s after the start";

  // An export outside the data folder.
  const auto exported =
      kill_while_writing(*host, "export_instance", {{"id", id}, {"destPath", (out / "Killed.zip").string()}},
                         out, [](const std::string& name) {
                           return name != "Killed.zip.a1b2c3" && ends_with_writer_suffix(name, "Killed.zip");
                         });
  ASSERT_TRUE(exported) << "no unfinished export seen";
  EXPECT_FALSE(stdfs::is_empty(unfinished_exports_dir(data)));
  restart();
  EXPECT_FALSE(stdfs::exists(exported->parent_path()));
  std::vector<std::string> beside;
  for (const auto& entry : stdfs::directory_iterator(out)) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Killed.zip.a1b2c3"});
  EXPECT_EQ(test::read_text(out / "Killed.zip.a1b2c3"), "the user's own file");
  EXPECT_TRUE(stdfs::is_empty(unfinished_exports_dir(data)));

  // A migration's snapshot.
  ASSERT_EQ(host->value("force_network_check")["modrinth_reachable"], true);
  const Json plan = host->value("scan_instance_migration", {{"instanceId", id},
                                                            {"targetVersion", "1.21"},
                                                            {"targetLoader", "vanilla"},
                                                            {"targetLoaderVersion", nullptr}});
  const auto migration =
      kill_while_writing(*host, "execute_instance_migration", {{"instanceId", id}, {"plan", plan}},
                         data / "evolution", snapshot_temp);
  ASSERT_TRUE(migration) << "no unfinished migration snapshot seen";
  restart();
  EXPECT_FALSE(stdfs::exists(*migration));
  EXPECT_TRUE(host->value("list_instance_snapshots", {{"instanceId", id}}).empty());
  EXPECT_EQ(host->value("get_instance", {{"id", id}})["minecraft_version"], "1.20.1");

  // Every archive still works after the restarts.
  EXPECT_EQ(host->value("create_instance_snapshot", {{"instanceId", id}})["reason"], "Manual backup");
  EXPECT_TRUE(stdfs::exists(
      host->value("backup_world", {{"instanceId", id}, {"folderName", "World"}}).get<std::string>()));
  host->value("export_instance", {{"id", id}, {"destPath", (out / "Killed.zip").string()}});
  EXPECT_TRUE(stdfs::exists(out / "Killed.zip"));
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:70");
}

}  // namespace
}  // namespace tolvar
