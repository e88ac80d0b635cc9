#include "services/java/java_probe.hpp"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/process_run.hpp"
#include "util/command_error.hpp"
#include "util/file_identity.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::java {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool carries_version(std::string_view line) {
  std::size_t at = line.find("version \"");
  if (at == std::string_view::npos) return false;
  return line.find('"', at + 9) != std::string_view::npos;
}

// Unsigned 32-bit decimal: ASCII digits with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// What a "-version" answer depends on: the executable reached (its resolved path and file identity) and the
// option variables the runtime reads at start. Any difference is another runtime as far as the cache goes.
struct ProbeKey {
  std::string resolved;
  FileIdentity file;
  std::string options;
  bool operator==(const ProbeKey&) const = default;
};

// Nothing when the path cannot be resolved (missing, a bare name looked up on PATH, ...) or its file is
// freshly written: such paths are probed every time.
std::optional<ProbeKey> probe_key(const std::string& path) {
  if (path.find('/') == std::string::npos) return std::nullopt;
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  auto file = settled_file_identity(buffer);
  if (!file) return std::nullopt;
  ProbeKey key{buffer, *file, {}};
  for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    key.options += name;
    key.options += '=';
    if (const char* value = std::getenv(name)) key.options += value;
    key.options += '\0';
  }
  return key;
}

// Version lines of runtimes that answered, one entry per resolved path. Failures are not kept: a runtime
// that timed out or could not reserve its memory on a busy machine may answer the next time.
class ProbeCache {
 public:
  std::optional<std::string> find(const ProbeKey& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key.resolved);
    if (it == entries_.end() || !(it->second.key == key)) return std::nullopt;
    return it->second.line;
  }
  void store(ProbeKey key, std::string line) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(key.resolved)) entries_.clear();
    std::string resolved = key.resolved;
    entries_[std::move(resolved)] = Entry{std::move(key), std::move(line)};
  }

 private:
  static constexpr std::size_t kMaxEntries = 256;
  struct Entry {
    ProbeKey key;
    std::string line;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

ProbeCache& probe_cache() {
  static ProbeCache cache;
  return cache;
}

JavaProbe run_probe(const std::string& path, std::chrono::milliseconds timeout) {
  ProcessRunOptions options;
  options.timeout = timeout;
  options.max_output = 64 * 1024;
  ProcessRunResult run = run_process({path, "-version"}, options);
  // Probing candidates that are not runtimes is routine; a runtime that hangs is not.
  if (!run.started) {
    log::debug("java", "cannot run java: " + run.error);
    return {std::nullopt, run.error};
  }
  if (run.timed_out || run.cancelled) {
    log::warn("java", path + " -version " + (run.timed_out ? "timed out" : "was cancelled"));
    if (run.cancelled) return {std::nullopt, "the check was cancelled"};
    return {std::nullopt,
            "it did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s"};
  }
  auto line = java_version_line(run.err);
  if (line) return {std::move(line), {}};
  std::string failure = "it printed no version";
  if (run.exit_code && *run.exit_code != 0) failure += " (exit code " + std::to_string(*run.exit_code) + ")";
  if (run.signal) failure += " (ended by signal " + std::to_string(*run.signal) + ")";
  return {std::nullopt, std::move(failure)};
}

}  // namespace

bool is_blank(std::string_view text) {
  return utf8::trim(utf8::lossy(text)).empty();
}

std::optional<std::string> java_version_line(std::string_view stderr_bytes) {
  const std::string text = utf8::lossy(stderr_bytes);
  if (text.empty()) return std::nullopt;
  const auto lines = split_lines(text);
  // JVM option notices ("Picked up JAVA_TOOL_OPTIONS: ...") may come before the version line. A program
  // whose answer carries no version line at all is no Java runtime, whatever else it printed.
  for (std::string_view line : lines) {
    if (carries_version(line)) return std::string(line);
  }
  return std::nullopt;
}

JavaProbe probe_java(const std::string& path, std::chrono::milliseconds timeout) {
  if (is_blank(path)) return {std::nullopt, "no path given"};
  // The key is taken before the run: a file replaced while it runs is keyed as the old one and so is
  // probed again next time.
  auto key = probe_key(path);
  if (key) {
    if (auto line = probe_cache().find(*key)) return {std::move(line), {}};
  }
  JavaProbe probe = run_probe(path, timeout);
  if (key && probe.line) probe_cache().store(std::move(*key), *probe.line);
  return probe;
}

std::optional<std::string> run_java_version(const std::string& path, std::chrono::milliseconds timeout) {
  return probe_java(path, timeout).line;
}

std::optional<std::string> java_run_failure(const std::string& path, std::chrono::milliseconds timeout) {
  if (is_blank(path)) return "no path given";
  JavaProbe run = probe_java(path, timeout);
  if (run.line) return std::nullopt;
  return std::move(run.failure);
}

void require_runnable_java(const std::string& path) {
  auto failure = java_run_failure(path);
  if (!failure) return;
  throw CommandError(ErrorKind::invalid_input, "This Java can't be run: " + *failure + ".",
                     "java probe failed for " + path + ": " + *failure);
}

bool check_java_runs(const std::string& path) {
  if (is_blank(path)) return false;
  return run_java_version(path).has_value();
}

std::optional<std::uint32_t> probe_java_major(const std::string& path) {
  if (is_blank(path)) return std::nullopt;
  auto line = run_java_version(path);
  if (!line) return std::nullopt;
  return parse_java_major(*line);
}

std::optional<std::uint32_t> parse_java_major(std::string_view line) {
  std::size_t open = line.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view version = line.substr(open + 1, close - open - 1);
  std::size_t dot = version.find('.');
  auto first = parse_u32(version.substr(0, dot));
  if (!first) return std::nullopt;
  if (*first != 1) return first;
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = version.substr(dot + 1);
  return parse_u32(rest.substr(0, rest.find('.')));
}

}  // namespace tolvar::java
