// Runs a short-lived program to its end and captures what it writes (Java "-version" probes, installer
// runs). Blocks the calling thread; any number of runs may proceed at once from different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvar {

struct ProcessRunOptions {
  // The run is killed (with every process it started) once this much time has passed.
  std::chrono::milliseconds timeout{15000};
  std::optional<std::filesystem::path> working_dir;
  // Bytes kept per stream; the rest is read and dropped so the child never stalls on a full pipe.
  std::size_t max_output = 1 << 20;
  // A stop request kills the run like an expired time-out.
  std::stop_token stop;
};

struct ProcessRunResult {
  bool started = false;          // false: the program could not be started (`error` says why)
  bool timed_out = false;        // killed because the time-out passed
  bool cancelled = false;        // killed because the stop token was requested
  std::optional<int> exit_code;  // set when the program exited normally
  std::optional<int> signal;     // set when the program ended by a signal
  std::string out;
  std::string err;
  std::string error;
};

// Starts argv[0] (a name without "/" is looked up in PATH) through ChildProcess with argv[1..] as
// arguments and standard input from /dev/null, and reads standard output and standard error together until
// both close and the program ends. A time-out or stop request kills the child's process group, so the
// programs it started too.
ProcessRunResult run_process(const std::vector<std::string>& argv, const ProcessRunOptions& options = {});

}  // namespace tolvar
