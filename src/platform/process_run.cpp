#include "platform/process_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tolvar {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Spawns the child; answers its pid or -1 with errno-style code in `err`.
pid_t spawn(const std::vector<std::string>& argv, const ProcessRunOptions& options, int out_w, int err_w,
            int& err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w, 2);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  // Own process group so a kill reaches grandchildren; default signal handling and an empty mask so the
  // child does not inherit what this process ignores or blocks.
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  err = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return err == 0 ? pid : -1;
}

void append_capped(std::string& to, const char* data, std::size_t n, std::size_t cap) {
  if (to.size() >= cap) return;
  to.append(data, std::min(n, cap - to.size()));
}

void record_status(ProcessRunResult& result, int status) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProcessRunResult run_process(const std::vector<std::string>& argv, const ProcessRunOptions& options) {
  ProcessRunResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = "no program given";
    return result;
  }
  Fd out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
    result.error = std::string("cannot create pipe: ") + std::strerror(errno);
    return result;
  }
  int spawn_err = 0;
  const pid_t pid = spawn(argv, options, out_w.fd, err_w.fd, spawn_err);
  out_w.reset();
  err_w.reset();
  if (pid < 0) {
    result.error = std::string(std::strerror(spawn_err)) + ": " + argv[0];
    return result;
  }
  result.started = true;

  const auto deadline = Clock::now() + options.timeout;
  bool exited = false;
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };

  // Read both streams until both close and the child is gone, or until the time-out or a stop request.
  char buf[16384];
  for (;;) {
    if (!exited) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        record_status(result, status);
      }
    }
    if (exited && out_r.fd < 0 && err_r.fd < 0) break;
    if (options.stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // Short slices so a stop request and the child's exit (pipes already closed) are noticed promptly.
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    slice = std::min<long long>(slice + 1, out_r.fd < 0 && err_r.fd < 0 ? 5 : 50);
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(slice));
    if (n < 0 && errno != EINTR) {
      result.error = std::string("poll failed: ") + std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        append_capped(i == 0 ? result.out : result.err, buf, static_cast<std::size_t>(got),
                      options.max_output);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }

  if (!exited) {
    kill_group();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    record_status(result, status);
  } else if (result.timed_out || result.cancelled) {
    // The program ended but something it started still holds the pipes.
    ::kill(-pid, SIGKILL);
  }
  return result;
}

}  // namespace tolvar
