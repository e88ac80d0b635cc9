// The launcher's own log: one line per entry, to standard error and, once a file is set, to that file with
// rotation. Safe from any thread. Lines are scrubbed of bearer tokens and token/key/password values, but
// callers still never pass a secret.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar::log {

enum class Level : std::uint8_t { debug, info, warn, error };

// Lines below this level are dropped (default info; TOLVAR_LOG=debug lowers it at start-up).
void set_level(Level level);

// Also writes to `path` from the next line on (the file and its folder are made at that line). When the file
// would grow past `max_bytes` it is renamed to
// "<path>.1" (replacing an older one) and a new file is started. A file that cannot be opened leaves stderr.
void set_file(const std::filesystem::path& path, std::uintmax_t max_bytes = 4 * 1024 * 1024);
// Stops writing to the file (tests).
void close_file();

void write(Level level, std::string_view area, std::string_view text);

inline void debug(std::string_view area, std::string_view text) {
  write(Level::debug, area, text);
}
inline void info(std::string_view area, std::string_view text) {
  write(Level::info, area, text);
}
inline void warn(std::string_view area, std::string_view text) {
  write(Level::warn, area, text);
}
inline void error(std::string_view area, std::string_view text) {
  write(Level::error, area, text);
}

// The text with secrets masked: "Bearer <x>", and the values of access_token, refresh_token, id_token,
// api key, password and similar named fields in query strings, headers and JSON.
std::string scrub(std::string_view text);

}  // namespace tolvar::log
