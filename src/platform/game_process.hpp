// A child process started in its own session with piped standard output and error, followed through a
// pidfd so that waiting and killing never touch a reused process id. Used by the game start and the launch
// hooks. wait() blocks its caller; kill_group() may be called from any thread while another waits.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

struct SpawnOptions {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  std::string working_dir;
  std::map<std::string, std::string> extra_env;  // set on top of the launcher's environment
  bool capture_output = true;                    // false: inherit the launcher's stdout and stderr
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

  // Waits for the end. Exit code, or 128 + signal for a process ended by a signal; none when waiting fails.
  std::optional<int> wait();
  // SIGKILL to the whole process group. False when the process has ended already.
  bool kill_group();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace tolvar
