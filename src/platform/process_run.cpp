#include "platform/process_run.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/child_process.hpp"

namespace tolvar {

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd or an eventfd the end of the child or a stop request is only noticed between poll slices.
constexpr int kFallbackSliceMs = 20;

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

void append_capped(std::string& to, const char* data, std::size_t n, std::size_t cap) {
  if (to.size() >= cap) return;
  to.append(data, std::min(n, cap - to.size()));
}

enum class Outcome { finished, cancelled, timed_out, failed };

// Reads both streams into `result` until they close and the child has ended (finished), or until a stop
// request, the time-out or a failing poll.
Outcome follow(ChildProcess& child, Fd& out, Fd& err, const ProcessRunOptions& options,
               ProcessRunResult& result) {
  // A stop request wakes the poll through this counter.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(options.stop, [&wake] {
    const std::uint64_t one = 1;
    if (wake.fd >= 0) (void)!::write(wake.fd, &one, sizeof one);
  });
  const auto deadline = Clock::now() + options.timeout;
  bool ended = false;
  char buf[16384];
  for (;;) {
    ended = ended || child.has_ended();
    if (ended && out.fd < 0 && err.fd < 0) return Outcome::finished;
    if (options.stop.stop_requested()) return Outcome::cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return Outcome::timed_out;
    long long wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int exit_fd = ended ? -1 : child.exit_fd();
    if ((!ended && exit_fd < 0) || (options.stop.stop_possible() && wake.fd < 0))
      wait_ms = std::min<long long>(wait_ms, kFallbackSliceMs);
    pollfd fds[4] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}, {exit_fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    const int n = ::poll(fds, 4, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (n < 0 && errno != EINTR) {
      result.error = std::string("poll failed: ") + std::strerror(errno);
      return Outcome::failed;
    }
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      const ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        append_capped(i == 0 ? result.out : result.err, buf, static_cast<std::size_t>(got),
                      options.max_output);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
}

}  // namespace

ProcessRunResult run_process(const std::vector<std::string>& argv, const ProcessRunOptions& options) {
  ProcessRunResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = "no program given";
    return result;
  }
  SpawnOptions spawn;
  spawn.program = argv[0];
  spawn.args.assign(argv.begin() + 1, argv.end());
  if (options.working_dir) spawn.working_dir = options.working_dir->string();
  spawn.null_stdin = true;
  std::unique_ptr<ChildProcess> child;
  try {
    child = ChildProcess::spawn(spawn);
  } catch (const std::system_error& e) {
    result.error = e.code().message() + ": " + argv[0];
    return result;
  }
  result.started = true;

  Fd out(child->take_stdout());
  Fd err(child->take_stderr());
  const Outcome outcome = follow(*child, out, err, options, result);
  result.cancelled = outcome == Outcome::cancelled;
  result.timed_out = outcome == Outcome::timed_out;
  // Killed while the child is still unreaped, so its group id cannot have been reused: this also ends what
  // it started that still holds the pipes after the child itself exited.
  if (outcome != Outcome::finished) child->kill_group();
  if (auto exit = child->wait_exit()) {
    result.exit_code = exit->exit_code;
    result.signal = exit->signal;
  } else if (result.error.empty()) {
    result.error = std::string("wait failed: ") + std::strerror(errno);
  }
  return result;
}

}  // namespace tolvar
