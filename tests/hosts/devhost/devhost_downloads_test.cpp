// The download commands through the real tolvar-devhost executable.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/sandbox.hpp"

extern char** environ;

namespace tolvar {
namespace {

// Spawns the executable with its standard output in a pipe and keeps the first line it prints,
// from which port() and token() are cut. The destructor ends the child and waits for it, so no
// process outlives its test.
class RunningDevhost {
 public:
  explicit RunningDevhost(const std::filesystem::path& data_home) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string exe = std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost";
    // The child is given this process's environ, so the variable has to be set before the spawn.
    test::ScopedEnv data("XDG_DATA_HOME", data_home.string());
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that exits without printing gives end of
    // file here and leaves first_line_ empty instead of blocking the read.
    FILE* stream = ::fdopen(out[0], "r");
    char line[512] = {};
    if (stream && std::fgets(line, sizeof line, stream)) first_line_ = line;
    if (stream) std::fclose(stream);
  }
  ~RunningDevhost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& first_line() const { return first_line_; }
  // Digits are read from the last colon up to the first other character, so a tail of `:4123/`
  // gives 4123. Without digits there stoi throws, so check first_line() before calling this.
  int port() const { return std::stoi(first_line_.substr(first_line_.rfind(':') + 1)); }
  std::string token() const { return first_line_.substr(first_line_.find("token=") + 6, 48); }

  std::string invoke(const std::string& body) const {
    httplib::Client client("127.0.0.1", port());
    auto res = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", token()}}, body, "application/json");
    return res ? res->body : "no answer";
  }

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

TEST(DevhostDownloads, ListIsEmptyWhenIdleAndTaskIdIsValidated) {
  test::TempDir home;
  RunningDevhost devhost(home.path());
  ASSERT_EQ(devhost.first_line().rfind("listening http://127.0.0.1:", 0), 0u) << devhost.first_line();
  EXPECT_EQ(devhost.invoke(R"({"cmd":"list_downloads","args":{}})"), R"({"ok":true,"value":[]})");
  EXPECT_EQ(devhost.invoke(R"({"cmd":"cancel_download","args":{"taskId":"not-a-task"}})"),
            R"({"ok":true,"value":null})");
  // A missing id and one of the wrong type fail with the same prefix, unlike the unknown string id
  // above, which is accepted.
  for (const char* name : {"pause_download", "resume_download", "cancel_download"}) {
    const auto missing = devhost.invoke(std::string(R"({"cmd":")") + name + R"(","args":{}})");
    EXPECT_EQ(missing.rfind(R"({"ok":false,"error":"invalid args `taskId`)", 0), 0u) << missing;
    const auto number = devhost.invoke(std::string(R"({"cmd":")") + name + R"(","args":{"taskId":1}})");
    EXPECT_EQ(number.rfind(R"({"ok":false,"error":"invalid args `taskId`)", 0), 0u) << number;
  }
}

}  // namespace
}  // namespace tolvar
