/*
 * Answers the ContentProvider calls for Modrinth by two routes. Search, single reads and version
 * lists go to the cached functions; those defined here hand provider.cached a key, a maximum age,
 * a fetch and converters to and from JSON. Batch reads by ids or by hashes skip the cache: they
 * check that the program is online, then ask the API directly. The factory prepares the cache
 * folder before it builds the provider.
 */
#include "services/providers/modrinth/modrinth_provider.hpp"

#include "base/http_profiles.hpp"
#include "base/paths.hpp"
#include "services/providers/modrinth/modrinth_projects.hpp"
#include "services/providers/modrinth/modrinth_search.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"
#include "util/fs.hpp"

namespace tolvar::providers {

// The client brings its own semaphore, so the request limit holds per provider; a second provider
// would add six more slots.
ModrinthProvider::ModrinthProvider(std::filesystem::path cache_dir, ModrinthClient client,
                                   OnlineCheck is_online, cache::CacheClock clock)
    : cache_dir_(std::move(cache_dir)),
      client_(std::move(client)),
      is_online_(std::move(is_online)),
      clock_(std::move(clock)) {}

content::SearchResult ModrinthProvider::search_projects(const content::SearchQuery& query,
                                                        std::stop_token stop) const {
  return search_projects_cached(*this, query, stop);
}

content::ModProject ModrinthProvider::get_project(std::string_view id, std::stop_token stop) const {
  return get_project_cached(*this, id, stop);
}

std::vector<content::ModVersion> ModrinthProvider::list_project_versions(
    std::string_view id, const std::optional<std::string>& loader,
    const std::optional<std::string>& game_version, content::ProjectType type, std::stop_token stop) const {
  return list_versions_cached(*this, id, loader, game_version, type, stop);
}

content::ModVersion ModrinthProvider::get_version(std::string_view id, std::stop_token stop) const {
  return get_version_cached(*this, id, stop);
}

std::vector<content::ModProject> ModrinthProvider::get_projects(std::span<const std::string> ids,
                                                                std::stop_token stop) const {
  // A batch has no stored answer to fall back on, so being offline ends the call, even for an
  // empty list of ids.
  if (!is_online()) throw offline_error();
  return fetch_projects(client_, ids, stop);
}

std::unordered_map<std::string, content::ModVersion> ModrinthProvider::fetch_versions_by_hashes(
    std::span<const std::string> hashes, std::stop_token stop) const {
  // Throwing keeps being offline apart from an empty map, which would read as no hash having
  // matched.
  if (!is_online()) throw offline_error();
  return post_versions_by_hashes(client_, hashes, stop);
}

content::ModProject get_project_cached(const ModrinthProvider& provider, std::string_view id,
                                       std::stop_token stop) {
  // The prefix keeps kinds apart: project and version "x" are stored as "project|x" and
  // "version|x". The id is used as given, so a slug and an id of one project make two entries. The
  // fetch captures by reference and must not be kept beyond this call.
  return provider.cached(
      "project|" + std::string(id), kProjectMaxAge,
      [&] { return fetch_project(provider.client(), id, stop); }, content::serialize_mod_project,
      content::deserialize_mod_project);
}

// Looks only in the cache and sends no request. The key must stay the same text as in
// get_project_cached, or entries stored there are not found. With kNoMaxAge in place of
// kProjectMaxAge, an entry too old for that function can still be returned.
std::optional<content::ModProject> cached_project(const ModrinthProvider& provider, std::string_view id) {
  return cache::read_cache_entry(
      provider.cache_dir(), "project|" + std::string(id), cache::kNoMaxAge,
      [](const Json& data) { return content::read_json_value(data, content::deserialize_mod_project); });
}

content::ModVersion get_version_cached(const ModrinthProvider& provider, std::string_view id,
                                       std::stop_token stop) {
  // resolve_dependencies starts from this record, so the two converters must carry the
  // dependencies through JSON; a field they dropped would be there on a fresh read and missing on
  // a cached one.
  return provider.cached(
      "version|" + std::string(id), kVersionMaxAge,
      [&] { return fetch_version(provider.client(), id, stop); }, content::serialize_mod_version,
      content::deserialize_mod_version);
}

std::vector<content::ModVersion> list_versions_cached(const ModrinthProvider& provider, std::string_view id,
                                                      const std::optional<std::string>& loader,
                                                      const std::optional<std::string>& game_version,
                                                      content::ProjectType type, std::stop_token stop) {
  // Both separators stay when a filter is absent: loader "x" alone gives "versions|id|x|", game
  // version "x" alone "versions|id||x", so the two cannot collide.
  const std::string key =
      "versions|" + std::string(id) + "|" + loader.value_or("") + "|" + game_version.value_or("");
  return provider.cached(
      key, kVersionListMaxAge,
      [&] { return fetch_project_versions(provider.client(), id, loader, game_version, type, stop); },
      content::serialize_mod_version_list, content::deserialize_mod_version_list);
}

std::shared_ptr<ModrinthProvider> make_modrinth_provider(const std::filesystem::path& data_dir,
                                                         std::string_view origin, OnlineCheck is_online) {
  const auto cache_dir = modrinth_cache_dir(data_dir);
  // A folder that cannot be made is logged and the provider is built all the same. Mode 0700 opens
  // the folder to its owner alone.
  try {
    fs::create_dirs(cache_dir, 0700);
  } catch (const std::filesystem::filesystem_error& e) {
    log::warn("modrinth", std::string("cannot make the response cache folder: ") + e.what());
  }
  // No sleeper is passed, so this client really sleeps between attempts.
  return std::make_shared<ModrinthProvider>(
      cache_dir, ModrinthClient(HttpClient(modrinth_http_profile()), origin), std::move(is_online));
}

}  // namespace tolvar::providers
