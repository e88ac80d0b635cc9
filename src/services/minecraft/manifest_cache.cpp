/*
 * Keeps JSON values on disk, one file per key, each wrapped with the Unix second at which it was
 * stored. Writing and reading derive the file name from the key alone, so no index is needed. A
 * read hands the value back only while it is young enough, and on either side a failure ends in a
 * log line.
 */
#include "services/minecraft/manifest_cache.hpp"

#include <openssl/sha.h>

#include <chrono>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::minecraft {
namespace {

// The hash gives every key a name of 40 hex digits, so a key may hold characters such as ':' that
// some file systems refuse in names.
std::filesystem::path entry_path(const std::filesystem::path& dir, std::string_view key) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (unsigned char b : digest) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 15]);
  }
  return dir / (name + ".json");
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<Json> read_cache_data(const std::filesystem::path& dir, std::string_view key,
                                    std::uint64_t max_age) {
  try {
    Json envelope = json::parse_strict(fs::read_file(entry_path(dir, key)));
    const std::uint64_t cached_at = json::as_u64(json::require(envelope, "cached_at"));
    const Json& data = json::require(envelope, "data");
    const std::int64_t now = now_seconds();
    // With a clock set before 1970 no age can be worked out, and the entry is returned whatever
    // its stamp.
    if (now >= 0) {
      const auto current = static_cast<std::uint64_t>(now);
      // A stamp ahead of the clock counts as age 0, because the unsigned subtraction would wrap to
      // a huge age. With a max_age of 100, a stamp of 1000 is still served at 1100 and refused at
      // 1101.
      const std::uint64_t age = cached_at > current ? 0 : current - cached_at;
      if (age > max_age) return std::nullopt;
    }
    return data;
  } catch (const std::filesystem::filesystem_error& e) {
    const bool missing = e.code() == std::errc::no_such_file_or_directory;
    log::write(missing ? log::Level::debug : log::Level::warn, "minecraft",
               "cannot read cached " + std::string(key) + ": " + e.what());
    return std::nullopt;
  } catch (const std::exception& e) {
    log::warn("minecraft", "cached " + std::string(key) + " is unusable: " + describe_failure(e));
    return std::nullopt;
  }
}

void write_cache_data(const std::filesystem::path& dir, std::string_view key, const Json& data) {
  try {
    const std::int64_t now = now_seconds();
    Json envelope = Json::object();
    // A negative time is stored as 0, since the cast would turn it into a stamp far in the future.
    envelope["cached_at"] = static_cast<std::uint64_t>(now < 0 ? 0 : now);
    envelope["data"] = data;
    fs::write_atomic(entry_path(dir, key), json::dump_compact(envelope));
  } catch (const std::exception& e) {
    // The value is still used; only the next start has to fetch it again.
    log::warn("minecraft", "cannot cache " + std::string(key) + ": " + describe_failure(e));
  }
}

}  // namespace tolvar::minecraft
