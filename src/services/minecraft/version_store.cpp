/*
 * Keeps version files under the data folder and fetches the ones it lacks. A lookup tries the
 * stored file first; failing that, and unless always-offline is set, it finds the id in the
 * manifest, fetches the entry's URL, checks status, content and digest in that order, then stores
 * the text and returns the parsed record. A stored file that cannot be read or parsed counts as
 * absent, so a successful fetch replaces it.
 */
#include "services/minecraft/version_store.hpp"

#include "base/paths.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::minecraft {
namespace {

// The text the HTTP client gives a status error, for replies fetched without turning statuses into errors.
HttpError status_error(long status, const std::string& url) {
  // The caller passes only statuses outside 200 to 299. Those below 500 are worded as client
  // errors, so 404 gives "client" and 503 gives "server".
  const std::string kind = status < 500 ? "client" : "server";
  return HttpError(HttpErrorKind::status,
                   "HTTP status " + kind + " error (" + std::to_string(status) + " " +
                       std::string(http_reason_phrase(status)) + ") for url (" + url + ")",
                   status);
}

}  // namespace

std::filesystem::path version_dir(const std::filesystem::path& data_dir, std::string_view id) {
  return versions_dir(data_dir) / sanitize_file_name(id);
}

std::filesystem::path version_json_path(const std::filesystem::path& data_dir, std::string_view id) {
  return version_dir(data_dir, id) / "version.json";
}

std::optional<VersionDetail> read_version_json(const MojangMetaService& service, std::string_view id) {
  try {
    return deserialize_version_detail(fs::read_file(version_json_path(service.data_dir, id)));
  } catch (const std::filesystem::filesystem_error& e) {
    // A missing file is normal for a version not fetched yet, so it is logged at debug level;
    // other read failures are warnings.
    const bool missing = e.code() == std::errc::no_such_file_or_directory;
    log::write(missing ? log::Level::debug : log::Level::warn, "minecraft",
               "cannot read the version file of " + std::string(id) + ": " + e.what());
    return std::nullopt;
  } catch (const std::exception& e) {
    log::warn("minecraft", "the version file of " + std::string(id) + " is unusable: " + describe_failure(e));
    return std::nullopt;
  }
}

void save_version_json(const MojangMetaService& service, std::string_view id, std::string_view content) {
  const auto path = version_json_path(service.data_dir, id);
  try {
    // The version's folder may not exist yet, and the file is written inside it.
    fs::create_dirs(path.parent_path());
    fs::write_atomic(path, content);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
}

VersionDetail ensure_version_json(const MojangMetaService& service, std::string_view id) {
  // Comes before the offline check, so stored versions keep working offline. The move avoids
  // copying the record out of the optional.
  if (auto stored = read_version_json(service, id)) return std::move(*stored);
  // The function is tested first because calling an empty std::function throws.
  if (service.always_offline && service.always_offline()) {
    throw make_command_error(ErrorKind::offline, "This Minecraft version needs to be downloaded first.",
                             "no cached version json for " + std::string(id) + " and offline");
  }
  const VersionManifestV2 manifest = fetch_version_manifest(service);
  // Points into `manifest`, which therefore has to stay alive until the function ends.
  const VersionManifestEntry* entry = nullptr;
  for (const auto& e : manifest.versions) {
    if (e.id == id) {
      entry = &e;
      break;
    }
  }
  if (!entry) throw not_found_error("That Minecraft version");

  HttpResponse reply;
  try {
    reply = get_with_retry(service, entry->url);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
  // Only a complete, valid and matching reply is stored, so a stored file is always the real one.
  if (reply.status < 200 || reply.status > 299) throw error_from_http(status_error(reply.status, entry->url));
  VersionDetail detail;
  try {
    // Parsed before the digest is compared, so a malformed body is reported as a JSON fault and
    // not as a mismatch.
    detail = deserialize_version_detail(reply.body);
  } catch (const JsonError& e) {
    throw error_from_json(e);
  }
  // Compared only when the manifest entry gives a digest. Case is ignored because hex digits may
  // be written either way.
  if (entry->sha1 && !equals_ignore_ascii_case(sha1_hex(reply.body), *entry->sha1)) {
    throw CommandError(ErrorKind::digest_mismatch, "Download verification failed.",
                       "sha1 mismatch for " + entry->url + " (expected " + *entry->sha1 + ")", true);
  }
  // Stores the reply's own text, so keys that VersionDetail does not model are kept. If saving
  // fails, the call throws although the record is already parsed.
  save_version_json(service, id, reply.body);
  return detail;
}

}  // namespace tolvar::minecraft
