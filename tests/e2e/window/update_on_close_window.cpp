// Install on close in the window app under Xvfb, run from a copy in a temporary folder against a loopback
// feed: with a downloaded update and no game, the first close hides the window and is refused, a second is
// refused too, and the process then exits 0 with its executable replaced by the package; with a game running
// the window closes normally and nothing is installed.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support/fake_http_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Tolvar Launcher";

// The first line x11_probe prints for `args`, or "" when it fails.
std::string probe(const std::string& args) {
  const std::string cmd = std::string(TOLVAR_X11_PROBE) + " " + args + " 2>/dev/null";
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) return "";
  char line[256] = "";
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  const int status = ::pclose(out);
  if (!read || status != 0) return "";
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Asks the window to close as a window manager's close button does.
bool request_close() {
  return std::system((std::string(TOLVAR_X11_PROBE) + " close '" + kTitle + "'").c_str()) == 0;
}

std::string window_state() {
  const std::string found = probe(std::string("find '") + kTitle + "'");
  return found.substr(0, found.find(' '));
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return done();
}

class UpdateOnClose : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(bin.path());
    stdfs::copy_file(TOLVAR_UPDATE_WINDOW_HOST, exe);
    stdfs::permissions(exe, stdfs::perms(0755));
    original = test::read_text(exe);
    // Installing on close runs nothing, so a small package keeps the disk use low.
    package = "update 0.2.3\n";
    server.serve("/pkg/0.2.3", package);
    server.serve("/latest.json",
                 test::release_record("0.2.3", server.url("/pkg/0.2.3"), key.signature_field(package)).dump(),
                 "application/json");
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
    Json endpoints = Json::object();
    for (const char* name : {"mojang_meta", "minecraft_services", "modrinth", "curseforge",
                             "connectivity_check", "launcher_site", "player_heads", "discord_cdn"})
      endpoints[name] = refused;
    endpoints["update_feed"] = server.base();
    test::write_text(home / "endpoints.json", endpoints.dump());
    stdfs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  // Starts the copy; answers its first output line ("update ready" once the update is downloaded).
  std::string start(bool game_running) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env_text = {"HOME=" + home.path().string(),
                                         "XDG_RUNTIME_DIR=" + (home / "run").string(), "PATH=/usr/bin:/bin"};
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"})
      if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    std::vector<std::string> args = {
        exe.string(),          "--endpoints",         (home / "endpoints.json").string(),
        "--update-public-key", key.public_key_line(), "--hold",
        hold.string()};
    if (game_running) args.push_back("--game-running");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    std::string line;
    char c;
    while (pid > 0 && ::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  bool running() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

  // Waits for the process to end; answers its exit code (-1 for a signal or a time-out).
  int exit_code(std::chrono::seconds limit = 30s) {
    int status = 0;
    pid_t done = 0;
    for (const auto end = std::chrono::steady_clock::now() + limit;
         done == 0 && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
      done = ::waitpid(pid, &status, WNOHANG);
    if (done != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test::TempDir home;
  test::TempDir bin;
  stdfs::path exe = bin / "tolvar";
  stdfs::path hold = home / "release-the-install";
  std::string original;
  std::string package;
  test::TestSigningKey key;
  test::FakeHttpServer server;
  pid_t pid = -1;
  int out = -1;
};

TEST_F(UpdateOnClose, TwoClosesAreRefusedThenTheUpdateIsInstalledAndTheProcessExits) {
  ASSERT_EQ(start(false), "update ready");
  ASSERT_TRUE(eventually([] { return window_state() == "mapped"; }, 30s));

  ASSERT_TRUE(request_close());
  ASSERT_TRUE(eventually([] { return window_state() == "unmapped"; }, 10s)) << window_state();
  // The install waits for the updater lock the host holds: a second close is refused meanwhile.
  ASSERT_TRUE(request_close());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(running());
  EXPECT_EQ(window_state(), "unmapped");
  EXPECT_EQ(test::read_text(exe), original);

  test::write_text(hold, "");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(test::read_text(exe) == package) << "the executable was not replaced by the package";
  EXPECT_EQ(stdfs::status(exe).permissions() & stdfs::perms::all, stdfs::perms(0755));
  EXPECT_TRUE(test::read_text(bin / "tolvar.previous") == original);
}

TEST_F(UpdateOnClose, WithAGameRunningTheWindowClosesNormally) {
  ASSERT_EQ(start(true), "update ready");
  ASSERT_TRUE(eventually([] { return window_state() == "mapped"; }, 30s));
  ASSERT_TRUE(request_close());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(test::read_text(exe) == original) << "an update was installed although a game runs";
  EXPECT_FALSE(stdfs::exists(bin / "tolvar.previous"));
}

}  // namespace
}  // namespace tolvar
