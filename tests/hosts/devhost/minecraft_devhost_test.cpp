// The game-metadata commands through the real tolvar-devhost process, against a loopback fake of Mojang.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "support/fake_mojang.hpp"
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

TEST(MinecraftThroughDevhost, ListsFromTheFakeThenFromTheCache) {
  test::FakeMojang fake;
  fake.add_fixture_version("1.20.1", "2023-06-12T13:25:51+00:00");
  fake.add_fixture_version("1.8.9", "2015-12-03T09:24:39+00:00");
  fake.publish_manifest();
  test::TempDir home;
  test::ScopedEnv env_home("HOME", home.path().string());
  test::ScopedEnv env_data("XDG_DATA_HOME", (home.path() / "share").string());
  const Endpoints e = fake.endpoints();
  test::write_text(
      home / "endpoints.json",
      json::dump_compact(Json{{"mojang_meta", e.mojang_meta}, {"mojang_resources", e.mojang_resources}}));
  DevhostProcess devhost(home / "endpoints.json");
  ASSERT_TRUE(devhost.ready());

  const Json listed = devhost.invoke("list_minecraft_versions");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 2u);
  EXPECT_EQ(listed["value"][0]["id"], "1.8.9");
  EXPECT_EQ(fake.count_prefix("/mc/game/version_manifest_v2.json"), 1u);

  fake.server().stop();
  EXPECT_EQ(devhost.invoke("list_minecraft_versions"), listed);
  EXPECT_EQ(fake.server().total_requests(), 1u);
}

}  // namespace
}  // namespace tolvar
