// Deleting instances through the real tolvar-devhost with real files: the snapshots go with the files, an
// update of a deleted instance is refused, an install that the delete overtakes (before its download and in
// the middle of it, against a loopback fake that holds its answers) writes nothing, and after a restart
// nothing of them is listed or left on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/devhost_process.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Held answers wait until it opens, or 20 s pass, so a failing test never hangs.
struct Gate {
  std::atomic<bool> open{false};
  void wait() const {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!open && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(2ms);
  }
};

template <typename F>
bool eventually(F predicate) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool holds_part_file(const stdfs::path& folder) {
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".part") return true;
  return false;
}

std::vector<std::string> entries_of(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

TEST(InstanceDeleteDevhost, DeletedInstancesStayDeletedAcrossARestart) {
  test::FakeHttpServer fake;
  fake.serve("/v2/tag/category", "[]", "application/json");
  test::FakeCatalogue catalogue(fake);
  const std::string early_jar = test::fabric_jar_bytes("early", "e1");
  const std::string mid_jar = test::fabric_jar_bytes("mid", "m1") + std::string(256 * 1024, 'p');
  const test::CatalogueVersion early{"e1",       "early",       "2024-01-01T00:00:00Z",    {"fabric"},
                                     {"1.20.1"}, Json::array(), {{"early.jar", early_jar}}};
  const test::CatalogueVersion mid{"m1",       "mid",         "2024-01-01T00:00:00Z", {"fabric"},
                                   {"1.20.1"}, Json::array(), {{"mid.jar", mid_jar}}};
  catalogue.project("early", "Early");
  catalogue.version(early);
  catalogue.project("mid", "Mid");
  catalogue.version(mid);
  // The version of "early" is answered only once the gate opens: the delete comes before any download.
  auto early_gate = std::make_shared<Gate>();
  const std::string early_version = json::dump_compact(catalogue.version_json(early));
  fake.on("GET", "/v2/version/e1",
          [early_gate, early_version](const httplib::Request&, httplib::Response& res) {
            early_gate->wait();
            res.set_content(early_version, "application/json");
          });
  // The file of "mid" stops half way until the gate opens: the delete comes in the middle of the download.
  auto mid_gate = std::make_shared<Gate>();
  fake.on("GET", "/files/m1/mid.jar", [mid_gate, mid_jar](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(mid_jar.size(), "application/java-archive",
                             [mid_gate, mid_jar](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t half = mid_jar.size() / 2;
                               if (offset >= half) mid_gate->wait();
                               const std::size_t end = offset < half ? half : mid_jar.size();
                               return sink.write(mid_jar.data() + offset, end - offset);
                             });
  });

  test::TempDir home;
  stdfs::path data;
  {
    test::DevhostProcess host(home.path(), Json{{"modrinth", fake.base()}});
    ASSERT_TRUE(host.ready());
    data = host.data_dir();
    const auto create = [&](const std::string& name) {
      return host.value(
          "create_instance",
          {{"request", {{"name", name}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
    };
    const auto install = [&](const Json& instance, const std::string& project, const std::string& version) {
      return std::async(std::launch::async, [&host, id = instance["id"], project, version] {
        return host.invoke("install_mod", {{"request",
                                            {{"instance_id", id},
                                             {"project_id", project},
                                             {"version_id", version},
                                             {"source", "modrinth"},
                                             {"project_type", "mod"},
                                             {"world", nullptr}}}});
      });
    };
    const auto remove = [&](const Json& instance) {
      host.value("delete_instance", {{"id", instance["id"]}, {"deleteFiles", true}});
    };
    const auto folder = [](const Json& instance) {
      return stdfs::path(instance["game_dir"].get<std::string>());
    };

    // Snapshots go with the files.
    const Json snap = create("Snap");
    test::write_text(folder(snap) / "options.txt", "fov:1.0\n");
    host.value("create_instance_snapshot", {{"instanceId", snap["id"]}});
    const stdfs::path evolution = data / "evolution" / snap["id"].get<std::string>();
    ASSERT_EQ(entries_of(evolution).size(), 2u);  // the archive and snapshots.json
    remove(snap);
    EXPECT_FALSE(stdfs::exists(evolution));
    EXPECT_FALSE(stdfs::exists(folder(snap)));

    // The page's copy of a deleted instance is not stored again.
    Json page = snap;
    page["name"] = "Edited";
    EXPECT_EQ(host.error("update_instance", {{"instance", page}})["message"],
              "This instance could not be found.");
    EXPECT_EQ(host.error("create_instance_snapshot", {{"instanceId", snap["id"]}})["message"],
              "This instance could not be found.");

    // Deleted while the install still asks for the version.
    const Json first = create("Early");
    auto early_install = install(first, "early", "e1");
    ASSERT_TRUE(eventually([&] { return fake.count("/v2/version/e1") > 0; }));
    remove(first);
    early_gate->open = true;
    const Json early_answer = early_install.get();
    EXPECT_EQ(early_answer["ok"], false) << early_answer.dump();
    EXPECT_EQ(early_answer["error"]["message"], "This instance could not be found.");
    EXPECT_FALSE(stdfs::exists(folder(first)));

    // Deleted while the jar is half downloaded beside its place.
    const Json second = create("Mid");
    auto mid_install = install(second, "mid", "m1");
    ASSERT_TRUE(eventually([&] { return holds_part_file(folder(second) / "mods"); }));
    remove(second);
    EXPECT_FALSE(stdfs::exists(folder(second)));
    mid_gate->open = true;
    const Json mid_answer = mid_install.get();
    EXPECT_EQ(mid_answer["ok"], false) << mid_answer.dump();
    EXPECT_EQ(mid_answer["error"]["message"], "This instance could not be found.");
    EXPECT_FALSE(stdfs::exists(folder(second)));

    EXPECT_EQ(host.value("list_instances"), Json::array());
  }

  test::DevhostProcess again(home.path(), Json{{"modrinth", fake.base()}});
  ASSERT_TRUE(again.ready());
  EXPECT_EQ(again.value("list_instances"), Json::array());
  EXPECT_EQ(entries_of(data / "instances"), std::vector<std::string>{});
  EXPECT_EQ(entries_of(data / "evolution"), std::vector<std::string>{});
}

// A file added from the Installed list while the instance is deleted: the lookup of its project is held until
// the delete is done, then the file would be stored and recorded.
TEST(InstanceDeleteDevhost, AFileAddedWhileTheInstanceIsDeletedMakesNoFolder) {
  test::FakeHttpServer fake;
  fake.serve("/v2/tag/category", "[]", "application/json");
  test::FakeCatalogue catalogue(fake);
  const std::string jar = test::fabric_jar_bytes("loose", "l1");
  catalogue.version(
      {"l1", "loose", "2024-01-01T00:00:00Z", {"fabric"}, {"1.20.1"}, Json::array(), {{"loose.jar", jar}}});
  auto gate = std::make_shared<Gate>();
  fake.on("GET", "/v2/project/loose", [gate](const httplib::Request&, httplib::Response& res) {
    gate->wait();
    res.set_content(R"({"id":"loose","slug":"loose","project_type":"mod","title":"Loose"})",
                    "application/json");
  });

  test::TempDir home;
  test::DevhostProcess host(home.path(), Json{{"modrinth", fake.base()}});
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(host.value("force_network_check")["modrinth_reachable"], true);
  const Json instance =
      host.value("create_instance",
                 {{"request", {{"name", "Loose"}, {"minecraft_version", "1.20.1"}, {"loader", "fabric"}}}});
  const stdfs::path game = instance["game_dir"].get<std::string>();
  auto added = std::async(std::launch::async, [&host, id = instance["id"], &jar] {
    return host.invoke("identify_mod_bytes",
                       {{"instanceId", id}, {"bytes", std::vector<std::uint8_t>(jar.begin(), jar.end())}});
  });
  ASSERT_TRUE(eventually([&] { return fake.count("/v2/project/loose") > 0; }));
  host.value("delete_instance", {{"id", instance["id"]}, {"deleteFiles", true}});
  EXPECT_FALSE(stdfs::exists(game));
  gate->open = true;
  const Json answer = added.get();
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["error"]["message"], "This instance could not be found.");
  EXPECT_FALSE(stdfs::exists(game));
}

}  // namespace
}  // namespace tolvar
