// The response cache: the last good answer of a request kept as one JSON file per key (a CacheEnvelope with
// `cached_at` and `data`), read back within a caller's maximum age. No index and no lock: every call stands
// alone, and every failure reads as nothing or is dropped. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "util/command_error.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace tolvar::cache {

// Whole seconds since 1970-01-01 UTC, or nullopt while the clock stands before it. Tests inject their own.
using CacheClock = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> system_cache_clock();

// A maximum age that never expires an entry.
inline constexpr std::uint64_t kNoMaxAge = std::numeric_limits<std::uint64_t>::max();

// The folder joined with the 40 lower-case hex digits of the SHA-1 of the key's UTF-8 bytes and ".json".
std::filesystem::path cache_entry_path(const std::filesystem::path& folder, std::string_view key);

// The entry's `data` when the file holds a valid envelope no older than `max_age` seconds (an age equal to
// it is still fresh; a `cached_at` in the future counts as age 0); nullopt otherwise. Never throws.
std::optional<Json> read_cache_entry_data(const std::filesystem::path& folder, std::string_view key,
                                          std::uint64_t max_age,
                                          const CacheClock& clock = system_cache_clock);

// The same, with `data` read by the cached type's reader; a reader that throws makes the entry read as
// nothing.
template <typename Read>
auto read_cache_entry(const std::filesystem::path& folder, std::string_view key, std::uint64_t max_age,
                      Read&& read, const CacheClock& clock = system_cache_clock)
    -> std::optional<decltype(read(std::declval<const Json&>()))> {
  std::optional<Json> data = read_cache_entry_data(folder, key, max_age, clock);
  if (!data) return std::nullopt;
  try {
    return read(*data);
  } catch (...) {
    log::warn("cache", "unusable cache entry " + cache_entry_path(folder, key).filename().string() + ": " +
                           describe_current_failure());
    return std::nullopt;
  }
}

// Replaces the entry with {"cached_at":<now>,"data":<data>} as compact text (atomically). The folder is not
// created; a missing folder or any other failure is dropped.
void write_cache_entry(const std::filesystem::path& folder, std::string_view key, const Json& data,
                       const CacheClock& clock = system_cache_clock);

}  // namespace tolvar::cache
