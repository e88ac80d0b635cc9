/*
 * Starts a program in its own session, with its output optionally captured through two pipes, and
 * lets the caller wait for it or kill its group. spawn() builds the file actions, signal
 * attributes, environment and arguments, then stores the process id, read ends and pidfd in a
 * ChildProcess. wait() and kill_group() use the pidfd when it could be opened and the process id
 * otherwise.
 */
#include "platform/game_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

// The launcher's own environment, which spawn() copies for the child entry by entry.
extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace tolvar {
namespace {

// A result of -1 is kept as it is and sends wait() and kill_group() down the path that uses the
// process id.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The reset to -1 allows closing the same variable twice, as happens when fail() meets an end that
// was never opened.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Ties the clean-up of the actions to the scope, so a throw from fail() releases them too.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

ChildProcess::~ChildProcess() {
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Closes whichever pipe ends are open before throwing, so a failed start leaks no descriptors.
  // The second pipe failing after the first was made is covered as well.
  auto fail = [&](int code, const char* what) {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    throw std::system_error(code, std::generic_category(), what);
  };
  if (options.capture_output) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) fail(errno, "pipe");
  }

  FileActions actions;
  if (options.capture_output) {
    // The copies made by dup2 stay open across exec, while the originals close by themselves
    // through O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions.actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err_pipe[1], STDERR_FILENO);
  }
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions.actions, options.working_dir.c_str());

  SpawnAttr attr;
  // Own session: the game outlives the launcher's terminal and can be killed as one group.
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t empty;
  sigemptyset(&empty);
  // A blocked signal stays blocked across exec, so without the empty mask the program would
  // inherit the launcher's.
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  // Ignored signals stay ignored across exec. These three are set back to their default action;
  // others that the launcher ignores remain ignored in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);

  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    // An inherited variable that extra_env also sets is left out, so the name appears once, with
    // the new value.
    if (options.extra_env.count(name)) continue;
    env_store.emplace_back(entry);
  }
  for (const auto& [name, value] : options.extra_env) env_store.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken after env_store is complete, because adding strings could move the earlier
  // ones and leave the pointers dangling.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  argv_store.push_back(options.program);
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      ::posix_spawnp(&pid, options.program.c_str(), &actions.actions, &attr.attr, argv.data(), envp.data());
  // posix_spawnp returns the error number itself, so `rc` is passed on and not errno.
  if (rc != 0) fail(rc, options.program.c_str());
  // As long as the launcher held a write end, reading the pipe would not reach end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);

  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  child->out_ = out_pipe[0];
  child->err_ = err_pipe[0];
  child->pidfd_ = pidfd_open(pid);
  return child;
}

// Hands the descriptor over and leaves -1 behind, so the destructor does not close it and a second
// call gives -1.
int ChildProcess::take_stdout() {
  return std::exchange(out_, -1);
}
int ChildProcess::take_stderr() {
  return std::exchange(err_, -1);
}

std::optional<int> ChildProcess::wait() {
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED)
                     : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return info.si_status;
  // Shell convention for a process ended by a signal: SIGKILL is 9, which gives 137.
  return 128 + info.si_status;
}

bool ChildProcess::kill_group() {
  // The pidfd proves the process is still ours before the group id is used.
  if (pidfd_ >= 0) {
    // Fails once the process has been reaped, and the group id is then left alone.
    if (pidfd_send_signal(pidfd_, SIGKILL) != 0) return false;
  } else if (::kill(pid_, SIGKILL) != 0) {
    return false;
  }
  ::kill(-pid_, SIGKILL);
  // Reports that the signal was sent to the process, which may have ended already without being
  // reaped; the result of the group kill is not looked at.
  return true;
}

}  // namespace tolvar
