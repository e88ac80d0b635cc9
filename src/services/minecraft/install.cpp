/*
 * Puts a game version on disk with work running at once: one branch fetches the client archive,
 * the other resolves the inheritance chain and then splits again into libraries, assets and log
 * configuration. Shared records carry the data between branches, and a result is read only after
 * run_branches has returned without throwing. Library requests are gathered first, completed with
 * digests published by their repositories, and then downloaded as one batch.
 */
#include "services/minecraft/install.hpp"

#include "base/paths.hpp"
#include "services/minecraft/assets.hpp"
#include "services/minecraft/branches.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/version_store.hpp"
#include "util/command_error.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"

namespace tolvar::minecraft {
namespace {

// Anything at the path counts, a folder included. An error while looking reads as absent, so the
// download is attempted.
bool install_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::string> repository_sha1(const MojangMetaService& meta, const std::string& url) {
  try {
    HttpRequest request;
    request.url = url + ".sha1";
    // Leaves the status to the check below, so a 404 for the digest simply gives nothing.
    request.error_for_status = false;
    const HttpResponse reply = meta.client->send(request);
    if (reply.status < 200 || reply.status > 299) return std::nullopt;
    const std::string& body = reply.body;
    const auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::nullopt;
    // Cuts out the first word, which drops a file name behind the digest; with no blank after it,
    // the word runs to the end of the body.
    const auto end = body.find_first_of(" \t\r\n", start);
    std::string digest = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A page of text served with status 200 fails here instead of being taken for a digest.
    if (!is_hex_digest(digest, 40)) return std::nullopt;
    // Gives one spelling whatever case the repository uses. The cast to unsigned char is needed
    // because tolower is undefined for negative char values.
    for (auto& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digest;
  } catch (const HttpError& e) {
    // The artifact's own transfer reports an unreachable repository.
    log::debug("minecraft", "no published digest for " + url + ": " + e.text);
    return std::nullopt;
  }
}

namespace {

// Files found through a repository address whose profile gives no digest: check them against the
// repository's published SHA-1 when it has one.
void add_repository_digests(const MojangMetaService& meta, std::vector<LibraryDownload>& downloads) {
  std::vector<std::function<void()>> lookups;
  for (auto& d : downloads) {
    if (!d.from_repository || d.sha1) continue;
    // Each lookup writes only to its own element, so they need no lock. The references stay valid
    // because the list isn't resized while the lookups run.
    lookups.push_back([&meta, &d] { d.sha1 = repository_sha1(meta, d.url); });
  }
  run_branches(std::move(lookups));  // the lookups never throw, so every one ends before this returns
}

// Works from the game version's own file, not from the merged chain, so a loader profile has no
// influence on which client archive is fetched. Without a downloads entry it ends quietly and no
// archive is placed.
void install_client(const MinecraftService& service, const std::optional<std::string>& instance_id,
                    const std::string& minecraft_version) {
  const VersionDetail version = ensure_version_json(service.meta, minecraft_version);
  if (!version.downloads) return;
  const auto destination = client_jar_path(service.data_dir, minecraft_version);
  if (install_file_exists(destination)) return;
  const MojangDownload& client = version.downloads->client;
  download::download_file(service.downloads, "Minecraft client", instance_id,
                          download::DownloadRequest{client.url, destination,
                                                    download::FileHash{client.sha1, {}, {}}, std::nullopt});
}

}  // namespace

std::filesystem::path client_jar_path(const std::filesystem::path& data_dir,
                                      std::string_view minecraft_version) {
  return version_dir(data_dir, minecraft_version) / "client.jar";
}

void install_libraries(const MinecraftService& service, const VersionDetail& version,
                       const std::optional<std::string>& instance_id) {
  const auto dir = libraries_dir(service.data_dir);
  // One queue serves main and natives files of all libraries, so a destination named twice is
  // requested once.
  LibraryQueue queue;
  for (const auto& library : version.libraries) {
    if (!library_applies(library)) continue;
    if (auto artifact = resolve_library_artifact(library)) {
      queue_library_download(queue, *artifact, dir / artifact->path, is_repository_artifact(library));
    }
    if (auto natives = natives_classifier(library))
      queue_library_download(queue, *natives, dir / natives->path);
  }
  // Has to run before the loop below, which moves away the URLs that the lookups read.
  add_repository_digests(service.meta, queue.requests);
  std::vector<download::DownloadRequest> requests;
  requests.reserve(queue.requests.size());
  for (auto& d : queue.requests) {
    requests.push_back(download::DownloadRequest{std::move(d.url), std::move(d.destination),
                                                 download::FileHash{d.sha1, {}, {}}, d.size});
  }
  download::download_batch(service.downloads, "Libraries (" + version.id + ")", std::move(requests),
                           instance_id);
}

VersionDetail install_libraries_and_assets(const MinecraftService& service, std::string_view version_id,
                                           const std::optional<std::string>& instance_id, bool defer_assets,
                                           const std::optional<std::filesystem::path>& game_dir) {
  // Resolved before the branches start, so all three read the same record; it is const because
  // they read it at the same time.
  auto version = std::make_shared<const VersionDetail>(resolve_version_chain(service.meta, version_id));
  // Branches own copies of what they use: after a failure the others run on unobserved.
  run_branches({
      [service, version, instance_id] { install_libraries(service, *version, instance_id); },
      [service, version, instance_id, defer_assets, game_dir] {
        install_assets(service, *version, instance_id, defer_assets, game_dir);
      },
      [service, version, instance_id] { install_log_config(service, *version, instance_id); },
  });
  return *version;
}

VersionDetail install_minecraft_version(const MinecraftService& service,
                                        const std::optional<std::string>& instance_id,
                                        std::string_view minecraft_version, std::string_view version_id,
                                        bool defer_assets,
                                        const std::optional<std::filesystem::path>& game_dir) {
  // Done ahead of the branches because both ask for this file when version_id names the game
  // version or inherits from it.
  ensure_version_json(service.meta, minecraft_version);
  auto result = std::make_shared<VersionDetail>();
  // The string views become owned strings and the result is shared, since a failure in one branch
  // leaves this function while the other may still be using them.
  run_branches({
      [service, instance_id, game = std::string(minecraft_version)] {
        install_client(service, instance_id, game);
      },
      [service, instance_id, id = std::string(version_id), defer_assets, game_dir, result] {
        *result = install_libraries_and_assets(service, id, instance_id, defer_assets, game_dir);
      },
  });
  // Reached only when both branches have ended without an exception, so nothing writes to the
  // result any more and it can be moved out.
  return std::move(*result);
}

}  // namespace tolvar::minecraft
