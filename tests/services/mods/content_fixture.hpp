// A test app with a fake Modrinth catalogue and one fabric 1.20.1 instance, for the content install, update
// and compatibility tests.
#pragma once

#include <gtest/gtest.h>

#include "services/instance/instance_store.hpp"
#include "services/mods/content_install.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/uuid.hpp"

namespace tolvar::test {

using instance::LoaderKind;
using instance::MinecraftInstance;

// Tests reach the code in two ways: install calls the service directly, while install_error and
// app->call go through the command layer with JSON. Both act on inst, so a test that assigns a new
// instance to it redirects all the helpers.
struct ContentInstall : ::testing::Test {
  void SetUp() override {
    // Served before the app is created, so the route exists by the time anything can ask for it.
    fake.serve("/v2/tag/category", "[]", "application/json");
    Endpoints endpoints;
    endpoints.modrinth = fake.base();
    app = std::make_unique<TestApp>(endpoints);
    // A failed ASSERT here makes gtest skip the test body, so an unreachable fake server shows up
    // once, at its cause.
    ASSERT_EQ(app->call("force_network_check")["value"]["modrinth_reachable"], true);
    inst = make_instance(instance::LoaderKind::fabric, "1.20.1");
  }

  // Needs app, whose home holds the game folder. Each call makes a new id and with it a separate
  // folder, so instances within one test do not share files or records.
  instance::MinecraftInstance make_instance(instance::LoaderKind loader, const std::string& game_version) {
    instance::MinecraftInstance i;
    i.id = random_uuid_v4();
    i.name = "Test";
    i.minecraft_version = game_version;
    i.loader = loader;
    i.game_dir = (app->home / ("game-" + i.id)).string();
    instance::upsert_instance(*app->state->instance_store, i);
    return i;
  }

  // A project with one listed version holding one file named `file` (bytes derived from the version id).
  void simple(const std::string& project, const std::string& version, const std::string& file,
              const std::string& date = "2024-01-01T00:00:00Z", Json dependencies = Json::array()) {
    catalogue.project(project, "Title " + project);
    add_version(project, version, file, date, std::move(dependencies));
  }
  // Leaves the project entry alone, so it can add further versions to a project that simple or
  // catalogue.project has already registered.
  void add_version(const std::string& project, const std::string& version, const std::string& file,
                   const std::string& date = "2024-01-01T00:00:00Z", Json dependencies = Json::array()) {
    // The file's content follows from the version id: "s1" is served as "bytes of s1". Tests can
    // thus tell which version ended up on disk even when the file names are equal.
    catalogue.version({version,
                       project,
                       date,
                       {"fabric"},
                       {"1.20.1"},
                       std::move(dependencies),
                       {{file, "bytes of " + version}}});
  }

  // A null version leaves the choice to the installer. The instance id is read at the time of the
  // call, so a request built earlier keeps pointing at the earlier instance.
  Json request(const std::string& project, const Json& version = nullptr, const std::string& type = "mod",
               const Json& world = nullptr) const {
    return Json{{"instance_id", inst.id}, {"project_id", project}, {"version_id", version},
                {"source", "modrinth"},   {"project_type", type},  {"world", world}};
  }
  // Sets neither type nor world, so the request's own defaults apply.
  mods::InstallResult install(const std::string& project, std::optional<std::string> version = {},
                              bool dependencies = true) {
    mods::InstallModRequest r;
    r.instance_id = inst.id;
    r.project_id = project;
    r.version_id = std::move(version);
    return mods::install_content(app->state->content, r, dependencies);
  }
  Json install_error(const Json& req) {
    const Json answer = app->call("install_mod", {{"request", req}});
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    return answer["error"];
  }
  std::filesystem::path game() const { return inst.game_dir; }
  std::vector<mods::InstalledMod> records() const { return mods::load_installed_mods(inst); }
  std::size_t count(const std::string& path) const { return fake.count(path); }

  // The order of these members matters: catalogue is built from fake, and since members are
  // destroyed in reverse, the app goes before the server it talks to.
  FakeHttpServer fake;
  FakeCatalogue catalogue{fake};
  std::unique_ptr<TestApp> app;
  instance::MinecraftInstance inst;
};

}  // namespace tolvar::test
