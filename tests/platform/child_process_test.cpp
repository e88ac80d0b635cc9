/*
 * Starts real `sh` children through ChildProcess::spawn and checks how their end is reported, how
 * a group kill spreads, what environment and folder they get, and that a failed start throws. The
 * shell helper fills in the options, while read_all and alive observe the result through a pipe
 * descriptor and /proc. Descriptors taken from a child belong to the test, which closes them
 * itself. Waiting reaps the child, and from then on kill_group must refuse, so the order of kill
 * and wait matters.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> shell(const std::string& command, SpawnOptions options = {}) {
  options.program = "sh";  // looked up in PATH
  options.args = {"-c", command};
  return ChildProcess::spawn(options);
}

// Reads until end of file, which comes once every holder of the pipe's write end has closed it; a
// background process that kept standard output open would block this. It closes fd, so the caller
// must not use it again.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The command name in stat may itself contain spaces or ')', so the state letter is located from
// the last ')': in "42 (a) b) S 1" it is two characters further on. A zombie counts as dead, since
// a killed process keeps its /proc entry until its parent reaps it.
bool alive(int pid) {
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ChildProcess, ExitCodesAndSignalsTable) {
  struct Case {
    const char* command;
    std::optional<int> exit_code;
    std::optional<int> signal;
    // A signal is folded in as 128 plus its number, so SIGKILL (9) gives 137, the same as "exit
    // 137"; the two optionals are what tell these rows apart.
    int code;
  } cases[] = {
      {"exit 0", 0, std::nullopt, 0},
      {"exit 3", 3, std::nullopt, 3},
      {"exit 137", 137, std::nullopt, 137},
      {"kill -KILL $$", std::nullopt, SIGKILL, 137},
      {"kill -TERM $$", std::nullopt, SIGTERM, 143},
  };
  for (const auto& c : cases) {
    auto child = shell(c.command);
    auto exit = child->wait_exit();
    ASSERT_TRUE(exit) << c.command;
    EXPECT_EQ(exit->exit_code, c.exit_code) << c.command;
    EXPECT_EQ(exit->signal, c.signal) << c.command;
    EXPECT_EQ(exit->code(), c.code) << c.command;
    EXPECT_TRUE(child->has_ended());
    EXPECT_FALSE(child->kill_group()) << "a reaped child is never signalled";
  }
}

TEST(ChildProcess, KillGroupReachesGrandchildrenFromAnotherThread) {
  test::TempDir dir;
  auto pid_file = dir / "child.pid";
  // "ready" is echoed after the pid file is written, so one byte from the pipe proves that the
  // file is complete. The final `wait` keeps sh running until it is killed.
  auto child = shell("sleep 30 & echo $! > '" + pid_file.string() + "'; echo ready; wait");
  const int out = child->take_stdout();
  char c;
  ASSERT_EQ(::read(out, &c, 1), 1);  // the grandchild's pid is written
  ::close(out);
  EXPECT_FALSE(child->has_ended());
  std::optional<int> code;
  // The waiter writes `code` and the test reads it after join(), so the two threads do not race on
  // it.
  std::thread waiter([&] { code = child->wait(); });
  EXPECT_TRUE(child->kill_group());
  waiter.join();
  EXPECT_EQ(code, 128 + SIGKILL);
  const int grandchild = std::stoi(test::read_text(pid_file));
  // The grandchild is not ours to reap, so its end is polled for up to 100 * 20 ms = 2 s, far less
  // than the 30 s after which the sleep would end by itself.
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(grandchild));
  EXPECT_FALSE(child->kill_group());
}

TEST(ChildProcess, EnvironmentAdditionsWorkingFolderAndLeadership) {
  test::TempDir dir;
  ::setenv("TOLVAR_TEST_KEPT", "launcher", 1);
  ::setenv("TOLVAR_TEST_SET", "launcher", 1);
  SpawnOptions options;
  options.working_dir = dir.path().string();
  options.extra_env = {{"TOLVAR_TEST_SET", "child"}, {"TOLVAR_TEST_NEW", "a b=c"}};
  // Then its pid, group id and session id: a session leader has all three equal.
  auto child = shell(
      "echo \"$TOLVAR_TEST_KEPT|$TOLVAR_TEST_SET|$TOLVAR_TEST_NEW|$(pwd)\"; "
      "echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)",
      options);
  // Draining the pipe before wait() means the child cannot get stuck on a full one.
  const std::string out = read_all(child->take_stdout());
  EXPECT_EQ(child->wait(), 0);
  ::unsetenv("TOLVAR_TEST_KEPT");
  ::unsetenv("TOLVAR_TEST_SET");
  const auto first_end = out.find('\n');
  EXPECT_EQ(out.substr(0, first_end),
            "launcher|child|a b=c|" + std::filesystem::canonical(dir.path()).string());
  std::istringstream ids(out.substr(first_end + 1));
  int pid = 0, pgid = 0, sid = 0;
  ids >> pid >> pgid >> sid;
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(pgid, pid);
  EXPECT_EQ(pid, child->pid());
}

TEST(ChildProcess, ProgramsThatCannotStartThrow) {
  test::TempDir dir;
  test::write_text(dir / "plain.txt", "not a program");
  struct Case {
    std::string program;
    std::string working_dir;
  } cases[] = {
      {(dir / "absent").string(), ""},
      {(dir / "plain.txt").string(), ""},
      {"no-such-program-in-path", ""},
      {"/bin/sh", (dir / "no-such-folder").string()},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = c.program;
    options.working_dir = c.working_dir;
    EXPECT_THROW(ChildProcess::spawn(options), std::system_error) << c.program << " in " << c.working_dir;
  }
}

}  // namespace
}  // namespace tolvar
