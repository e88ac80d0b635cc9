/*
 * Fetches the list of game versions, turns it into records and keeps a copy in the response cache.
 * A reply goes from get_with_retry through the parser and then into the cache; when no successful
 * reply comes, the cached copy is read by the same reader, so both sources give the same kind of
 * record. The order of two versions is answered from that list by release time.
 */
#include "services/minecraft/manifest.hpp"

#include <thread>

#include "services/cache/response_cache.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::minecraft {
namespace {

std::string required_text(const Json& record, std::string_view key) {
  return json::as_string(json::require(record, key));
}

VersionManifestEntry read_entry(const Json& value) {
  json::expect_object(value);
  VersionManifestEntry e;
  e.id = required_text(value, "id");
  e.type = required_text(value, "type");
  e.url = required_text(value, "url");
  e.time = required_text(value, "time");
  e.release_time = required_text(value, "releaseTime");
  e.sha1 = json::optional_string(value, "sha1");
  return e;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::optional<VersionManifestV2> read_cached_manifest(const MojangMetaService& service,
                                                      std::uint64_t max_age) {
  return cache::read_cache_entry(service.cache_dir, kManifestCacheKey, max_age, read_version_manifest);
}

}  // namespace

// One bad entry fails the whole list: the required fields are checked entry by entry and nothing
// is skipped.
VersionManifestV2 read_version_manifest(const Json& value) {
  json::expect_object(value);
  VersionManifestV2 m;
  const Json& latest = json::require(value, "latest");
  json::expect_object(latest);
  m.latest.release = required_text(latest, "release");
  m.latest.snapshot = required_text(latest, "snapshot");
  const Json& versions = json::require(value, "versions");
  json::expect_array(versions);
  m.versions.reserve(versions.size());
  for (const Json& entry : versions) m.versions.push_back(read_entry(entry));
  return m;
}

VersionManifestV2 parse_version_manifest(std::string_view text) {
  return read_version_manifest(json::parse_strict(text));
}

Json serialize_manifest_entry(const VersionManifestEntry& e) {
  Json out = Json::object();
  out["id"] = e.id;
  out["type"] = e.type;
  out["url"] = e.url;
  out["time"] = e.time;
  out["releaseTime"] = e.release_time;
  out["sha1"] = json::or_null(e.sha1);
  return out;
}

// Writes the layout that read_version_manifest expects, since that function reads the cached copy
// back. A field renamed on one side only would make stored lists unreadable.
Json serialize_version_manifest(const VersionManifestV2& m) {
  Json versions = Json::array();
  for (const auto& e : m.versions) versions.push_back(serialize_manifest_entry(e));
  Json out = Json::object();
  out["latest"] = Json{{"release", m.latest.release}, {"snapshot", m.latest.snapshot}};
  out["versions"] = std::move(versions);
  return out;
}

// Makes up to three attempts, and repeats only after a failed connection or a timeout that came
// before any reply. An error status is no exception here: it comes back as a normal reply for the
// caller to judge.
HttpResponse get_with_retry(const MojangMetaService& service, const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.error_for_status = false;
  for (int attempt = 0;; ++attempt) {
    long answered = 0;  // the reply's status once it has arrived
    std::string body;
    HttpStreamHandlers handlers;
    handlers.on_response = [&](const HttpResponse& head) {
      answered = head.status;
      return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    try {
      HttpResponse reply = service.client->stream(request, handlers);
      reply.body = std::move(body);
      return reply;
    } catch (const HttpError& e) {
      // Once the status has arrived the failure lies in the body. It isn't retried, and the status
      // travels with the error so that the caller can tell a broken success from a refusal.
      if (answered != 0) throw BodyReadError(e.kind, e.text, answered);
      const bool transient = e.kind == HttpErrorKind::connect || e.kind == HttpErrorKind::timeout;
      // Attempt 2 is the last, so only retry_waits[0] and retry_waits[1] are used.
      if (!transient || attempt >= 2) throw;
      log::debug("minecraft", "retrying " + url + " after: " + e.text);
      std::this_thread::sleep_for(service.retry_waits[attempt]);
    }
  }
}

VersionManifestV2 fetch_version_manifest(const MojangMetaService& service) {
  // Offline mode accepts a cached list of any age and sends no request. The callback may be unset,
  // which means online.
  if (service.always_offline && service.always_offline()) {
    if (auto cached = read_cached_manifest(service, std::numeric_limits<std::uint64_t>::max()))
      return *cached;
    throw offline_error();
  }
  std::optional<HttpResponse> reply;
  try {
    reply = get_with_retry(service, url_join(service.meta_base, kManifestPath));
  } catch (const BodyReadError& e) {
    // A success whose body broke off is reported, not covered up by the cache; a refusal with a
    // broken body goes on to the cache below.
    if (is_success(e.status)) throw error_from_http(e);
    log::warn("minecraft", "version manifest refused, trying the cache: " + e.text);
  } catch (const HttpError& e) {
    log::warn("minecraft", "version manifest not fetched, trying the cache: " + e.text);
  }
  // Covers both a missing reply and an error status. The cached list is accepted here only up to
  // kManifestFallbackMaxAge, unlike in offline mode.
  if (!reply || !is_success(reply->status)) {
    if (auto cached = read_cached_manifest(service, kManifestFallbackMaxAge)) return *cached;
    throw CommandError(ErrorKind::network, "Couldn't reach Mojang's servers to list Minecraft versions.",
                       "version manifest fetch failed and no cache available", true);
  }
  VersionManifestV2 manifest;
  try {
    manifest = parse_version_manifest(reply->body);
  } catch (const JsonError& e) {
    // Built like a transfer error and then relabelled as a parse error. A list that arrived but
    // can't be read does not fall back to the cache.
    CommandError error = error_from_http(
        HttpError(HttpErrorKind::other, "error decoding response body: " + std::string(e.what())));
    error.kind = ErrorKind::parse;
    throw error;
  }
  // Written only after a complete parse, so an unreadable reply leaves the earlier cached copy in
  // place.
  cache::write_cache_entry(service.cache_dir, kManifestCacheKey, serialize_version_manifest(manifest));
  return manifest;
}

std::optional<std::strong_ordering> lookup_version_order(const MojangMetaService& service,
                                                         std::string_view first, std::string_view second) {
  std::optional<VersionManifestV2> manifest;
  try {
    manifest = fetch_version_manifest(service);
  } catch (const CommandError& e) {
    // The fetch has logged its own failure; without a list the order is simply unknown.
    log::debug("minecraft", "version order unknown: " + describe_failure(e));
    return std::nullopt;
  }
  // The pointers lead into manifest, which must stay unchanged until the comparison is done. An id
  // missing from the list gives null, and then the order is unknown.
  auto release_time = [&](std::string_view id) -> const std::string* {
    for (const auto& e : manifest->versions) {
      if (e.id == id) return &e.release_time;
    }
    return nullptr;
  };
  const std::string* a = release_time(first);
  if (!a) return std::nullopt;
  const std::string* b = release_time(second);
  if (!b) return std::nullopt;
  // Compares the times as text, which follows real time while both use the same format and offset:
  // "2023-06-07" sorts before "2023-12-07".
  const int c = a->compare(*b);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

}  // namespace tolvar::minecraft
