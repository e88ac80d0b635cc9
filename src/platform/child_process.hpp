// The one way the launcher starts a program: the game, the launch hooks and the short-lived runs of
// process_run. The child is followed through a pidfd so that waiting and killing never touch a reused process
// id. wait() blocks its caller; kill_group() and has_ended() may be called from any thread while another
// waits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ordered_output.hpp"

namespace tolvar {

// Every child leads a new session (and so its own process group, without the launcher's terminal), starts
// with default signal dispositions and an empty signal mask, and holds no descriptor of the launcher beyond
// its three standard ones.
struct SpawnOptions {
  std::string program;            // a name without "/" is looked up in PATH, anything else is a path
  std::vector<std::string> args;  // without the program itself
  std::string working_dir;        // empty: the launcher's
  std::map<std::string, std::string> extra_env;  // set on top of the launcher's environment
  bool capture_output = true;                    // false: inherit the launcher's stdout and stderr
  // With capture_output: both streams go to one OrderedOutput (take_ordered_output) instead of two pipes.
  bool ordered_output = false;
  bool null_stdin = false;  // true: standard input reads /dev/null; false: the launcher's
};

struct ChildExit {
  std::optional<int> exit_code;  // set when the program exited
  std::optional<int> signal;     // set when a signal ended it
  // The exit code, or 128 + signal.
  int code() const { return exit_code ? *exit_code : 128 + signal.value_or(0); }
};

class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Throws std::system_error when the program cannot be started (missing, not executable, bad folder).
  static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options);

  pid_t pid() const { return pid_; }
  // Read ends of the pipes, -1 when not captured; the caller takes them over (and closes them).
  int take_stdout();
  int take_stderr();
  // Both streams in written order when spawned with ordered_output, else null; the caller takes it over.
  std::unique_ptr<OrderedOutput> take_ordered_output();
  // Becomes readable (poll) once the process has ended; -1 when the kernel offers no pidfd.
  int exit_fd() const { return pidfd_; }

  // Whether the process has ended, without reaping it: until wait() its id, and so its group id, stays
  // reserved, and kill_group() still reaches what it left behind.
  bool has_ended() const;
  // Waits for the end and reaps the process; none when waiting fails.
  std::optional<ChildExit> wait_exit();
  // Exit code, or 128 + signal for a process ended by a signal; none when waiting fails.
  std::optional<int> wait();
  // SIGKILL to the whole process group. False when the process had ended already (what it left in its group
  // is still killed until it is reaped).
  bool kill_group();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::unique_ptr<OrderedOutput> ordered_;
  std::atomic<bool> reaped_ = false;
};

}  // namespace tolvar
