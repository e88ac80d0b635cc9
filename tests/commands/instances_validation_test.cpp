#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "services/instance/instance_store.hpp"
#include "services/launch/instance_validation.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/version_store.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

struct InstanceValidation : ::testing::Test {
  test::FakeMojang fake;
  std::unique_ptr<test::TestApp> app;

  void SetUp() override {
    fake.add_fixture_version("1.20.1");
    fake.publish_manifest();
    app = std::make_unique<test::TestApp>(fake.endpoints());
  }

  stdfs::path data() const { return app->state->data_dir; }

  Json ok(const std::string& name, const Json& args) {
    Json answer = app->call(name, args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    return answer["value"];
  }

  Json create(const std::string& loader = "vanilla", Json java = nullptr) {
    return ok("create_instance", {{"request",
                                   {{"name", "Checked"},
                                    {"minecraft_version", "1.20.1"},
                                    {"loader", loader},
                                    {"loader_version", nullptr},
                                    {"java_path", std::move(java)},
                                    {"existing_game_dir", nullptr}}}});
  }

  static std::vector<std::string> codes(const Json& report) {
    std::vector<std::string> out;
    for (const auto& i : report["issues"])
      out.push_back(i["code"].get<std::string>() + "/" + i["severity"].get<std::string>());
    return out;
  }
};

TEST_F(InstanceValidation, FreshInstanceIsNotReadyAndFixFetchesWhatIsMissing) {
  Json made = create();
  Json report = ok("validate_instance", {{"id", made["id"]}});
  EXPECT_EQ(report["ready"], false);
  EXPECT_EQ(codes(report), (std::vector<std::string>{"missing_version_metadata/error", "missing_client/error",
                                                     "no_java/warning"}));
  EXPECT_EQ(
      report["issues"][0],
      (Json{{"code", "missing_version_metadata"},
            {"message", "Version metadata is missing. Connect to the internet to repair this installation."},
            {"severity", "error"}}));
  EXPECT_EQ(report["issues"][1]["message"], "The Minecraft client hasn't been downloaded yet.");
  EXPECT_EQ(fake.server().total_requests(), 0u);  // checking fetches nothing

  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(fixed["ready"], true) << fixed.dump();
  EXPECT_EQ(codes(fixed), std::vector<std::string>{"no_java/warning"});
  EXPECT_GT(fake.server().count("/client/1.20.1.jar"), 0u);
  EXPECT_TRUE(stdfs::is_regular_file(minecraft::client_jar_path(data(), "1.20.1")));

  // Break the installation piece by piece.
  auto version = minecraft::load_local_version(app->state->minecraft_service.meta, "1.20.1");
  ASSERT_TRUE(version);
  auto libraries = minecraft::library_paths(*version, libraries_dir(data()));
  ASSERT_GE(libraries.size(), 2u);
  stdfs::remove(libraries[0]);
  test::write_text(libraries[1], "");  // an empty file counts as missing
  stdfs::remove_all(data() / "meta" / "assets" / "objects");
  stdfs::remove_all(made["game_dir"].get<std::string>());
  report = ok("validate_instance", {{"id", made["id"]}});
  EXPECT_EQ(codes(report), (std::vector<std::string>{"missing_game_dir/error", "missing_libraries/error",
                                                     "missing_assets/warning", "no_java/warning"}));
  EXPECT_EQ(report["issues"][0]["message"], "This instance's folder no longer exists.");
  EXPECT_EQ(report["issues"][1]["message"], "2 required library file(s) are missing.");
  EXPECT_EQ(report["issues"][2]["message"], "Game assets haven't been downloaded yet.");

  fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(codes(fixed), std::vector<std::string>{"no_java/warning"});
  EXPECT_TRUE(stdfs::is_directory(stdfs::path(made["game_dir"].get<std::string>()) / "mods"));
}

TEST_F(InstanceValidation, FixWithoutTheServiceLeavesTheIssues) {
  Json made = create();
  fake.server().stop();
  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(fixed["ready"], false);
  EXPECT_EQ(codes(fixed)[0], "missing_version_metadata/error");
  Json answer = app->call("validate_instance", {{"id", "nope"}});
  EXPECT_EQ(answer["error"]["message"], "This instance could not be found.");
  EXPECT_EQ(app->call("fix_instance", {{"instanceId", "nope"}})["error"]["technical"], "404: This instance");
}

TEST_F(InstanceValidation, JavaIsCheckedByStartingIt) {
  Json broken = create("vanilla", (data() / "no-java").string());
  Json report = ok("validate_instance", {{"id", broken["id"]}});
  EXPECT_EQ(report["issues"].back(), (Json{{"code", "invalid_java"},
                                           {"message", "The configured Java runtime couldn't be started."},
                                           {"severity", "error"}}));

  std::optional<std::string> java;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/lib/jvm/default-java/bin"})
    if (stdfs::exists(stdfs::path(dir) / "java")) java = (stdfs::path(dir) / "java").string();
  if (!java) GTEST_SKIP() << "no java on this machine";
  Json real = create("vanilla", *java);
  ok("fix_instance", {{"instanceId", real["id"]}});
  report = ok("validate_instance", {{"id", real["id"]}});
  EXPECT_EQ(report, (Json{{"ready", true}, {"issues", Json::array()}}));
}

TEST_F(InstanceValidation, LoaderInstanceWithoutItsVersionFileStillGetsTheGameFiles) {
  Endpoints endpoints = fake.endpoints();
  endpoints.fabric_meta = "http://127.0.0.1:" + std::to_string(test::closed_port());
  app = std::make_unique<test::TestApp>(endpoints);
  Json made = create("fabric");
  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_TRUE(stdfs::is_regular_file(minecraft::client_jar_path(data(), "1.20.1")));
  EXPECT_EQ(codes(fixed), (std::vector<std::string>{"missing_version_metadata/error", "no_java/warning"}));
}

TEST_F(InstanceValidation, FixFetchesTheLoaderAndStoresItsVersion) {
  test::FakeHttpServer fabric;
  fabric.serve("/v2/versions/loader/1.20.1", R"([{"loader":{"version":"0.15.11","stable":true}}])");
  fabric.serve(
      "/v2/versions/loader/1.20.1/0.15.11/profile/json",
      R"({"id":"fabric-loader-0.15.11-1.20.1","inheritsFrom":"1.20.1","mainClass":"K","libraries":[]})");
  Endpoints endpoints = fake.endpoints();
  endpoints.fabric_meta = fabric.base();
  app = std::make_unique<test::TestApp>(endpoints);
  Json made = create("fabric");
  Json fixed = ok("fix_instance", {{"instanceId", made["id"]}});
  EXPECT_EQ(codes(fixed), std::vector<std::string>{"no_java/warning"});
  EXPECT_EQ(ok("get_instance", {{"id", made["id"]}})["loader_version"], "0.15.11");
  EXPECT_TRUE(stdfs::is_regular_file(data() / "meta/versions/fabric-loader-0.15.11-1.20.1/version.json"));
}

}  // namespace
}  // namespace tolvar
