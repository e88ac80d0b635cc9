// Learns about a Java runtime by starting it with "-version": the version line, whether it runs, and its
// major version. Used by discovery, the Java commands, provisioning, the launch and the health check.
// A run blocks its thread until the runtime ends or is killed at the time-out. A version line is kept for the
// process's life, keyed by the executable's resolved path, device, inode, mode, size, modification and
// change times and the JVM option variables; a call whose key matches starts nothing. Failures are not kept,
// and neither is the answer of a file modified less than two seconds before, or one reached by a bare name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::java {

inline constexpr std::chrono::milliseconds kJavaProbeTimeout{15000};

// The version line of the runtime's standard error: the first line carrying `version "` and a closing quote;
// nothing when the program cannot start, is killed at the time-out, or prints no such line.
std::optional<std::string> run_java_version(const std::string& path,
                                            std::chrono::milliseconds timeout = kJavaProbeTimeout);

struct JavaProbe {
  std::optional<std::string> line;  // the version line, as run_java_version gives it
  std::string failure;              // when there is no line, why ("No such file or directory: /x", ...)
};
// One "-version" run (or its kept answer) with the reason of a failure; a blank path starts nothing ("no
// path given"). Safe to call from any number of threads.
JavaProbe probe_java(const std::string& path, std::chrono::milliseconds timeout = kJavaProbeTimeout);

// The line choice of run_java_version applied to captured standard-error bytes.
std::optional<std::string> java_version_line(std::string_view stderr_bytes);

// False for a blank path (nothing is started); else whether run_java_version gives a line.
bool check_java_runs(const std::string& path);

// Why `path -version` gives no version line ("No such file or directory: /x", "did not answer within 15 s",
// ...), or nothing when it runs. A blank path is "no path given"; nothing is started for it.
std::optional<std::string> java_run_failure(const std::string& path,
                                            std::chrono::milliseconds timeout = kJavaProbeTimeout);

// Throws CommandError (invalid_input) "This Java can't be run: <reason>" when java_run_failure gives one.
void require_runnable_java(const std::string& path);

// Nothing for a blank path; else the major version read from the runtime's version line.
std::optional<std::uint32_t> probe_java_major(const std::string& path);

// The major version in a version line: the first quoted text, split at "."; "1.x" gives x.
std::optional<std::uint32_t> parse_java_major(std::string_view line);

// Empty or only white space.
bool is_blank(std::string_view text);

}  // namespace tolvar::java
