/*
 * Runs small shell scripts through run_process() and checks what comes back: both output streams,
 * the exit status, failures to start, and how a time-out, a stop request or an output cap changes
 * the result. The tests write their scripts with script() into a temporary folder of their own.
 * Two scripts leave a background process behind and store its pid in a file, so that
 * process_alive() can tell whether ending the run also ended that process.
 */
#include "platform/process_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

// The "#!" line and the 0755 mode let the kernel execute the file directly, so the returned path
// can be the first element of a run's arguments. The body goes in unquoted: the shell expands
// whatever it holds.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  test::write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Running and not a zombie waiting for its new parent to reap it.
bool process_alive(int pid) {
  // The second field is the command name in parentheses and may itself hold spaces or ')', so the
  // last ')' marks its end. In "12 (sleep) S 1" the state letter is two characters after it. Text
  // without a ')' counts as not alive.
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ProcessRun, CapturesBothStreamsFullyAndExitStatus) {
  test::TempDir dir;
  // Far more than a pipe buffer on each stream, interleaved: a reader of one stream at a time would stall.
  auto path = script(dir, "chatty",
                     "i=0; while [ $i -lt 2000 ]; do echo \"out line $i padding padding padding padding\"; "
                     "echo \"err line $i padding padding padding padding\" >&2; i=$((i+1)); done; exit 3");
  auto run = run_process({path}, {.timeout = 20s});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2000);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2000);
  // The loop runs i from 0 to 1999, so this is the last line written; finding it shows that the
  // tail arrived too.
  EXPECT_NE(run.err.find("err line 1999 "), std::string::npos);
}

TEST(ProcessRun, StdinIsEmptyAndArgumentsPassUnchanged) {
  test::TempDir dir;
  // cat copies standard input ahead of the arguments, so inherited input would show up in the
  // output. printf repeats its format for each argument, which makes the empty one visible as a
  // bare bar.
  auto path = script(dir, "args", "cat; printf '%s|' \"$@\"");
  auto run = run_process({path, "a b", "", "-version"}, {.timeout = 10s});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.out, "a b||-version|");
}

TEST(ProcessRun, MissingOrNonExecutableProgramDoesNotStart) {
  test::TempDir dir;
  test::write_text(dir / "plain.txt", "not a program");
  for (const auto& p : {(dir / "absent").string(), (dir / "plain.txt").string(), dir.path().string()}) {
    auto run = run_process({p}, {.timeout = 5s});
    EXPECT_FALSE(run.started) << p;
    EXPECT_FALSE(run.error.empty());
  }
}

TEST(ProcessRun, TimeOutKillsTheProgramAndWhatItStarted) {
  test::TempDir dir;
  auto pid_file = dir / "child.pid";
  // The background sleep keeps the pipes open after the shell is killed unless the whole group dies.
  auto path = script(dir, "hang", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo started >&2; wait");
  const auto start = std::chrono::steady_clock::now();
  auto run = run_process({path}, {.timeout = 500ms});
  // Far below the 30 s sleep, so a run that waited for the pipes to close by themselves fails
  // here, with slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.err, "started\n");
  const int child = std::stoi(test::read_text(pid_file));
  // Waits at most 100 times 20 ms, about 2 s, because a killed process does not vanish at the
  // instant the run returns.
  for (int i = 0; i < 100 && process_alive(child); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(child)) << "grandchild survived";
}

TEST(ProcessRun, TimeOutEndsWhatHoldsThePipesAfterTheProgramExited) {
  test::TempDir dir;
  auto pid_file = dir / "child.pid";
  // The program exits at once; what it left behind ignores SIGTERM and keeps both pipes open.
  auto path =
      script(dir, "leave",
             "(trap '' TERM HUP; exec sleep 30) & echo $! > '" + pid_file.string() + "'; echo left; exit 4");
  auto run = run_process({path}, {.timeout = 500ms});
  EXPECT_TRUE(run.timed_out);
  // The shell had already exited by itself, so its status 4 is kept beside timed_out and no signal
  // is reported.
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_FALSE(run.signal);
  EXPECT_EQ(run.out, "left\n");
  const int child = std::stoi(test::read_text(pid_file));
  for (int i = 0; i < 100 && process_alive(child); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(child)) << "grandchild survived";
}

TEST(ProcessRun, ChildGetsDefaultSignalsAndNoLauncherDescriptors) {
  test::TempDir dir;
  test::write_text(dir / "marker", "x");
  // What a library of the launcher may leave behind: a signal ignored, one blocked, descriptors without
  // O_CLOEXEC.
  struct sigaction ignore {};
  struct sigaction old_hup {};
  // Ignored signals and the blocked mask survive exec, so without a reset the child would start
  // with both.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  const int marker = ::open((dir / "marker").c_str(), O_RDONLY);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);

  // exec turns the started shell itself into grep, so /proc/self shows the state that
  // run_process() gave its child.
  auto signals = run_process({"/bin/sh", "-c", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status"});
  auto fds = run_process({"/bin/sh", "-c", "exec ls -l /proc/self/fd/"});

  ::close(marker);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);

  // Signals 1-31; glibc keeps its two internal real-time signals ignored across posix_spawn.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(signals.out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
      << signals.out;
  EXPECT_EQ(blocked, 0u);
  // Signal n is bit n-1: a SIGHUP still ignored, signal 1, would leave the value 1 here.
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << signals.out;
  EXPECT_EQ(fds.out.find("marker"), std::string::npos) << fds.out;
  EXPECT_NE(fds.out.find(" 0 -> /dev/null"), std::string::npos) << fds.out;
  // Standard output and standard error only.
  std::size_t pipes = 0;
  // Each "pipe:" is one open descriptor. With both ends of leaked_pipe inherited the count would
  // be 4.
  for (auto at = fds.out.find("pipe:"); at != std::string::npos; at = fds.out.find("pipe:", at + 1)) ++pipes;
  EXPECT_EQ(pipes, 2u) << fds.out;
}

TEST(ProcessRun, StopRequestKillsTheRun) {
  test::TempDir dir;
  auto path = script(dir, "hang", "exec sleep 30");
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // The time-out lies far beyond the 200 ms stop, so the two ways to end a run cannot be confused.
  auto run = run_process({path}, {.timeout = 30s, .stop = stop.get_token()});
  canceller.join();
  EXPECT_TRUE(run.cancelled);
  EXPECT_FALSE(run.timed_out);
}

TEST(ProcessRun, OutputBeyondTheCapIsDrainedAndDropped) {
  test::TempDir dir;
  // 3,000,000 bytes do not fit in a pipe. If reading stopped at the cap, head would block and
  // "done" would not be printed.
  auto path = script(dir, "flood", "head -c 3000000 /dev/zero; echo done >&2");
  auto run = run_process({path}, {.timeout = 20s, .max_output = 1000});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.size(), 1000u);
  EXPECT_EQ(run.err, "done\n");
}

}  // namespace
}  // namespace tolvar
