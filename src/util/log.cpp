#include "util/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <system_error>

namespace tolvar::log {
namespace {

struct Sink {
  std::mutex mutex;
  Level level = Level::info;
  std::filesystem::path path;
  std::uintmax_t max_bytes = 0;
  std::uintmax_t size = 0;
  std::ofstream file;
  bool level_from_env_read = false;
  bool open_failed = false;  // the file is opened at the first line, once
};

Sink& sink() {
  static Sink s;
  return s;
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "INFO";
}

std::string utc_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// Caller holds the mutex.
void open_file(Sink& s) {
  s.file.close();
  std::error_code ec;
  std::filesystem::create_directories(s.path.parent_path(), ec);
  s.size = std::filesystem::exists(s.path, ec) ? std::filesystem::file_size(s.path, ec) : 0;
  if (ec) s.size = 0;
  s.file.open(s.path, std::ios::app | std::ios::binary);
}

void rotate(Sink& s) {
  s.file.close();
  std::error_code ec;
  std::filesystem::rename(s.path, s.path.string() + ".1", ec);
  if (ec) {
    std::fprintf(stderr, "log: could not rotate %s: %s\n", s.path.c_str(), ec.message().c_str());
  }
  open_file(s);
}

}  // namespace

void set_level(Level level) {
  std::lock_guard lock(sink().mutex);
  sink().level = level;
  sink().level_from_env_read = true;
}

void set_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.file.close();
  s.path = path;
  s.max_bytes = max_bytes;
  s.open_failed = false;
}

void close_file() {
  std::lock_guard lock(sink().mutex);
  sink().file.close();
  sink().path.clear();
}

std::string scrub(std::string_view text) {
  static const std::regex bearer(R"((Bearer\s+)[^\s"',;]+)", std::regex::icase);
  static const std::regex named(
      R"re(((?:access_token|refresh_token|id_token|client_secret|api[_-]?key|x-api-key|password|passwd|secret|token)"?\s*[:=]\s*"?)[^\s"&,;}]+)re",
      std::regex::icase);
  std::string out = std::regex_replace(std::string(text), bearer, "$1***");
  return std::regex_replace(out, named, "$1***");
}

void write(Level level, std::string_view area, std::string_view text) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (!s.level_from_env_read) {
    s.level_from_env_read = true;
    if (const char* env = std::getenv("TOLVAR_LOG"); env && std::string_view(env) == "debug")
      s.level = Level::debug;
  }
  if (level < s.level) return;
  std::string line = utc_stamp();
  line += ' ';
  line += level_word(level);
  line += " [";
  line += area;
  line += "] ";
  line += scrub(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (!s.path.empty() && !s.file.is_open() && !s.open_failed) {
    open_file(s);
    if (!s.file.is_open()) {
      s.open_failed = true;
      std::fprintf(stderr, "log: could not open %s; logging to standard error only\n", s.path.c_str());
    }
  }
  if (s.file.is_open()) {
    if (s.max_bytes > 0 && s.size + line.size() > s.max_bytes && s.size > 0) rotate(s);
    if (s.file.is_open()) {
      s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
      s.file.flush();
      s.size += line.size();
    }
  }
}

}  // namespace tolvar::log
