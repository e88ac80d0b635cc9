// list_loader_versions through the real tolvar-devhost process, against a loopback Fabric metadata service.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace tolvar {
namespace {

// Starts tolvar-devhost with an endpoints file and reads its "listening" line; stops it on destruction.
class DevhostProcess {
 public:
  explicit DevhostProcess(const std::filesystem::path& endpoints_file) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string binary = std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost";
    const std::string file = endpoints_file.string();
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--endpoints"),
                    const_cast<char*>(file.c_str()), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[512] = {};
    if (pid_ > 0 && stream && fgets(line, sizeof line, stream)) {
      std::smatch m;
      const std::string text = line;
      if (std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=(\w+))"))) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
      }
    }
    if (stream) fclose(stream);
  }
  ~DevhostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return port_ > 0; }

  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", token_}},
                           json::dump_compact(Json{{"cmd", cmd}, {"args", args}}), "application/json");
    if (!res) return Json{{"transport", "failed"}};
    return json::parse_strict(res->body);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

TEST(LoadersThroughDevhost, FabricVersionsInTheServicesOrder) {
  test::FakeHttpServer fabric;
  fabric.serve(
      "/v2/versions/loader/1.21.1",
      R"([{"loader":{"version":"0.16.9","stable":true}},{"loader":{"version":"0.17.0-beta.1","stable":false}},)"
      R"({"loader":{"version":"0.16.10","stable":true}},{"loader":{"version":"0.15.11","stable":true}}])",
      "application/json");
  test::TempDir home;
  test::ScopedEnv env_home("HOME", home.path().string());
  test::ScopedEnv env_data("XDG_DATA_HOME", (home.path() / "share").string());
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  test::write_text(home / "endpoints.json", json::dump_compact(Json{{"fabric_meta", fabric.base()},
                                                                    {"quilt_meta", closed},
                                                                    {"mojang_meta", closed},
                                                                    {"modrinth", closed},
                                                                    {"connectivity_check", closed}}));
  DevhostProcess devhost(home / "endpoints.json");
  ASSERT_TRUE(devhost.ready());

  EXPECT_EQ(devhost.invoke("list_loader_versions", {{"loader", "fabric"}, {"minecraftVersion", "1.21.1"}}),
            (Json{{"ok", true}, {"value", {"0.16.9", "0.17.0-beta.1", "0.16.10", "0.15.11"}}}));
  EXPECT_EQ(fabric.count("/v2/versions/loader/1.21.1"), 1u);
  EXPECT_EQ(fabric.requests().at(0).header("User-Agent"), "TolvarLauncher/0.1");

  const Json refused =
      devhost.invoke("list_loader_versions", {{"loader", "quilt"}, {"minecraftVersion", "1.21.1"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["message"], "Couldn't reach the server. Check your connection.");
}

}  // namespace
}  // namespace tolvar
