/*
 * Starts a program in its own session with posix_spawnp, then waits for it or kills its group.
 * spawn() prepares pipes or an ordered reader, environment and arguments, and hands the results to
 * a ChildProcess, from which the caller takes the output. Waiting and signalling go through the
 * pidfd where there is one, else through the process id. The reaped_ flag links the two sides:
 * once wait_exit() has set it, kill_group() no longer uses the id.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

#ifndef P_PIDFD
// The kernel's value for waitid, for C library headers that do not define it.
#define P_PIDFD 3
#endif

namespace tolvar {
namespace {

// Gives -1 on failure, for instance on a kernel without the call; the code below then falls back
// to the process id.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Resetting to -1 makes a second call harmless, which lets fail() and the destructor run over
// descriptors that are closed or were never opened.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Frees the actions on each way out of spawn(), the throwing ones included.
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

// The launcher's environment with `extra` set on top, as "NAME=value" entries.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Inherited entries that `extra` replaces are dropped, so no name occurs twice because of it:
    // with LANG=C in `extra`, an inherited LANG=de is skipped here and LANG=C is added below.
    if (extra.count(std::string(entry.substr(0, entry.find('='))))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The result points into `strings`, which must stay alive and unchanged until the spawn is done.
// The closing null is what marks the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Repeats the call when a signal interrupts it. On any other failure errno is left for the caller,
// and has_ended() reads it.
int wait_for(pid_t pid, int pidfd, siginfo_t& info, int flags) {
  int rc;
  do {
    rc = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, flags)
                    : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

ChildProcess::~ChildProcess() {
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Takes the error code as an argument because posix_spawnp returns it instead of setting errno.
  auto fail = [&](int code, const char* what) {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    throw std::system_error(code, std::generic_category(), what);
  };
  std::unique_ptr<OrderedOutput> ordered;
  // In this mode the read ends stay -1, since the reader keeps its own side; the write ends go the
  // same way as those of plain pipes from here on.
  if (options.capture_output && options.ordered_output) {
    auto opened = OrderedOutput::open();
    ordered = std::move(opened.reader);
    out_pipe[1] = opened.out_fd;
    err_pipe[1] = opened.err_fd;
  } else if (options.capture_output) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) fail(errno, "pipe");
  }

  FileActions actions;
  if (options.null_stdin)
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they are added. The copies onto stdout and stderr must come
  // before the closefrom below, which closes the original write ends in the child.
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions.actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err_pipe[1], STDERR_FILENO);
  }
  // Descriptors opened without O_CLOEXEC (by any library in the launcher) stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions.actions, options.working_dir.c_str());

  // Own session: the child outlives the launcher's terminal, no terminal signal reaches it, and one kill of
  // its group reaches everything it started. Nothing the launcher ignores or blocks is passed on.
  SpawnAttr attr;
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr.attr, &all);

  std::vector<std::string> env_store = child_environment(options.extra_env);
  std::vector<std::string> argv_store{options.program};
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  auto envp = pointers(env_store);
  auto argv = pointers(argv_store);

  pid_t pid = -1;
  int rc =
      ::posix_spawnp(&pid, options.program.c_str(), &actions.actions, &attr.attr, argv.data(), envp.data());
  if (rc != 0) fail(rc, options.program.c_str());
  // The launcher must drop its own write ends, or a reader of the pipes would never see end of
  // file after the child has closed its side.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);

  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  child->out_ = out_pipe[0];
  child->err_ = err_pipe[0];
  // Opened before anything waits for the child: an unreaped child keeps its id, so the pidfd
  // refers to the right process.
  child->pidfd_ = pidfd_open(pid);
  // Has to come before the move in the next step, which empties `ordered`.
  if (ordered) ordered->watch_process(pid, child->pidfd_);
  child->ordered_ = std::move(ordered);
  return child;
}

int ChildProcess::take_stdout() {
  return std::exchange(out_, -1);
}
int ChildProcess::take_stderr() {
  return std::exchange(err_, -1);
}
std::unique_ptr<OrderedOutput> ChildProcess::take_ordered_output() {
  return std::move(ordered_);
}

bool ChildProcess::has_ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the process to be reaped later. With WNOHANG a running child also gives
  // success, but si_pid then stays 0. ECHILD means there is no such child left to wait for, which
  // counts as ended.
  if (wait_for(pid_, pidfd_, info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

std::optional<ChildExit> ChildProcess::wait_exit() {
  siginfo_t info{};
  if (wait_for(pid_, pidfd_, info, WEXITED) != 0) return std::nullopt;
  // From here on the system may give the id to another process, so kill_group() must stop using
  // it.
  reaped_ = true;
  ChildExit exit;
  // si_status holds the exit code after a normal exit and the signal number otherwise.
  if (info.si_code == CLD_EXITED)
    exit.exit_code = info.si_status;
  else
    exit.signal = info.si_status;
  return exit;
}

std::optional<int> ChildProcess::wait() {
  auto exit = wait_exit();
  if (!exit) return std::nullopt;
  return exit->code();
}

bool ChildProcess::kill_group() {
  if (reaped_) return false;
  // Asked before the signal is sent, as afterwards the answer could be the result of this very
  // kill.
  const bool ended = has_ended();
  // The pidfd proves the process is still ours (running, or ended and not yet reaped) before its id is used
  // as the group id.
  if (pidfd_ >= 0) {
    // If another thread reaps the process after the check above, this fails and the group id is
    // not used.
    if (pidfd_send_signal(pidfd_, SIGKILL) != 0) return false;
  } else if (::kill(pid_, SIGKILL) != 0) {
    return false;
  }
  ::kill(-pid_, SIGKILL);
  return !ended;
}

}  // namespace tolvar
