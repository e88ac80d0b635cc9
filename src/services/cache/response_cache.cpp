/*
 * Keeps an answer in a JSON file named by a hash of its key, together with the second it was
 * stored. Writing stamps the value from the given clock; reading parses the file, checks its
 * shape, compares the stamp with the clock and hands back the value. The two sides meet only
 * through the path from cache_entry_path, so a caller must read with the folder and key it wrote
 * with.
 */
#include "services/cache/response_cache.hpp"

#include <openssl/evp.h>

#include <chrono>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::cache {

std::optional<std::uint64_t> system_cache_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // The sign is tested on the unrounded count: the cast truncates toward zero, so half a second
  // before 1970 would otherwise pass as second 0.
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

namespace {

std::string sha1_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // High half of the byte first, so 0xaf becomes "af".
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace

std::filesystem::path cache_entry_path(const std::filesystem::path& folder, std::string_view key) {
  return folder / (sha1_hex(key) + ".json");
}

std::optional<Json> read_cache_entry_data(const std::filesystem::path& folder, std::string_view key,
                                          std::uint64_t max_age, const CacheClock& clock) {
  const auto path = cache_entry_path(folder, key);
  try {
    Json envelope = json::parse_strict(fs::read_file(path));
    if (!envelope.is_object()) return std::nullopt;
    auto cached_at_it = envelope.find("cached_at");
    auto data_it = envelope.find("data");
    if (cached_at_it == envelope.end() || data_it == envelope.end()) return std::nullopt;
    const std::uint64_t cached_at = json::as_u64(*cached_at_it);
    // Without a usable clock the age test is skipped and the entry is served however old it is.
    if (std::optional<std::uint64_t> now = clock()) {
      // Guards the unsigned subtraction: stored at 100 and read at 90 would wrap to a huge age.
      const std::uint64_t age = *now > cached_at ? *now - cached_at : 0;
      if (age > max_age) return std::nullopt;
    }
    return std::move(*data_it);
  } catch (const std::filesystem::filesystem_error& e) {
    // A file that isn't there is an ordinary miss, so it is logged at debug only.
    const bool missing = e.code() == std::errc::no_such_file_or_directory;
    log::write(missing ? log::Level::debug : log::Level::warn, "cache",
               "cannot read cache entry " + path.filename().string() + ": " + e.what());
    return std::nullopt;
  } catch (...) {
    log::warn("cache",
              "unusable cache entry " + path.filename().string() + ": " + describe_current_failure());
    return std::nullopt;
  }
}

void write_cache_entry(const std::filesystem::path& folder, std::string_view key, const Json& data,
                       const CacheClock& clock) {
  try {
    Json envelope = Json::object();
    // A stamp of 0 makes the entry look as old as the clock itself once time is known, so it
    // expires under ordinary limits but not under kNoMaxAge.
    envelope["cached_at"] = clock().value_or(0);
    envelope["data"] = data;
    // An entry can be fetched again, so it is not synced; a cut-short one fails the strict parse on reading.
    fs::write_atomic_unsynced(cache_entry_path(folder, key), json::dump_compact(envelope), 0600);
  } catch (...) {
    // Best effort: the caller goes on with its value.
    log::warn("cache", "cannot store cache entry " + cache_entry_path(folder, key).filename().string() +
                           ": " + describe_current_failure());
  }
}

}  // namespace tolvar::cache
