/*
 * Forwards the ContentProvider calls to the CurseForge request functions, handing each the
 * provider's one client and the caller's stop token; what those functions throw passes through
 * unchanged. The factory at the end gives the client a callback for the API key, not the key
 * itself.
 */
#include "services/providers/curseforge/curseforge_provider.hpp"

#include "base/http_profiles.hpp"
#include "services/providers/curseforge/curseforge_mods.hpp"

namespace tolvar::providers {

content::SearchResult CurseForgeProvider::search_projects(const content::SearchQuery& query,
                                                          std::stop_token stop) const {
  return search_curseforge_mods(client_, query, stop);
}

content::ModProject CurseForgeProvider::get_project(std::string_view id, std::stop_token stop) const {
  return fetch_curseforge_mod(client_, id, stop);
}

std::vector<content::ModVersion> CurseForgeProvider::list_project_versions(
    std::string_view id, const std::optional<std::string>& loader,
    const std::optional<std::string>& game_version, content::ProjectType type, std::stop_token stop) const {
  // The request function takes the game version before the loader, the reverse of this method.
  // Both are optional strings, so a swap would compile and filter by the wrong values.
  return fetch_curseforge_mod_files(client_, id, game_version, loader, type, stop);
}

content::ModVersion CurseForgeProvider::get_version(std::string_view id, std::stop_token stop) const {
  return fetch_curseforge_files_by_ids(client_, id, stop);
}

std::vector<content::ModProject> CurseForgeProvider::get_projects(std::span<const std::string> ids,
                                                                  std::stop_token stop) const {
  return curseforge_get_projects(client_, ids, stop);
}

std::shared_ptr<CurseForgeProvider> make_curseforge_provider(std::string_view base,
                                                             settings::SettingsStore settings) {
  // The callback owns its settings store and reads it on each call, so a key stored later is
  // picked up without building a new provider.
  return std::make_shared<CurseForgeProvider>(CurseForgeClient(
      HttpClient(curseforge_http_profile()), base,
      [settings = std::move(settings)] { return settings::read_settings(settings).curseforge_api_key; }));
}

}  // namespace tolvar::providers
