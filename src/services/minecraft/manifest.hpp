// The version manifest: fetched from Mojang's manifest host on every call, with a cached copy as fallback
// (always-offline mode, failed fetch), plus the order of two versions by release time. Called by the command
// list_minecraft_versions, the version store and the migration scan. Blocking; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_client.hpp"
#include "util/json.hpp"

namespace tolvar::minecraft {

struct LatestVersions {
  std::string release;
  std::string snapshot;
};

struct VersionManifestEntry {
  std::string id;
  std::string type;
  std::string url;
  std::string time;
  std::string release_time;
  std::optional<std::string> sha1;
};

struct VersionManifestV2 {
  LatestVersions latest;
  std::vector<VersionManifestEntry> versions;
};

// Strict reader: unknown keys ignored, a missing or repeated key or trailing text is a JsonError.
VersionManifestV2 parse_version_manifest(std::string_view text);
VersionManifestV2 read_version_manifest(const Json& value);
// The modelled fields only, `sha1` null when absent; keys in field order.
Json serialize_manifest_entry(const VersionManifestEntry& entry);
Json serialize_version_manifest(const VersionManifestV2& manifest);

// The part of the state that the manifest and version-file operations take.
struct MojangMetaService {
  std::filesystem::path cache_dir;  // cache/mojang
  std::filesystem::path data_dir;
  std::shared_ptr<const HttpClient> client;  // "TolvarLauncher/0.1", 10 s per request, IPv4 only
  std::string meta_base;                     // Mojang's version-manifest host
  std::function<bool()> always_offline;      // the always-offline setting; empty: never
  // Waits before the second and third send of get_with_retry.
  std::chrono::milliseconds retry_waits[2] = {std::chrono::milliseconds(300), std::chrono::milliseconds(800)};
};

inline constexpr std::string_view kManifestCacheKey = "mojang:manifest";
inline constexpr std::uint64_t kManifestFallbackMaxAge = 3'600'000;  // seconds
inline constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";

// A failure while the body of a reply was read, after its status (in `status`) had arrived; never repeated.
struct BodyReadError : HttpError {
  using HttpError::HttpError;
};

// One GET with up to two repeats after a connection failure or a time-out; any reply is returned whatever
// its status, with its whole body. Throws HttpError (BodyReadError once the status had arrived).
HttpResponse get_with_retry(const MojangMetaService& service, const std::string& url);

// The manifest, fresh or cached. Throws CommandError.
VersionManifestV2 fetch_version_manifest(const MojangMetaService& service);

// How the first version's release time orders against the second's; nothing when either is unknown or the
// manifest cannot be had.
std::optional<std::strong_ordering> lookup_version_order(const MojangMetaService& service,
                                                         std::string_view first, std::string_view second);

}  // namespace tolvar::minecraft
