/*
 * Finds Forge builds in the promotions file and hands the chosen one to the ForgeWrapper
 * installation. Both listing methods fetch that file anew on each call, and install does so when
 * the instance names no loader version. Nothing is cached, and the methods are const and change no
 * member, so calls share no mutable state here.
 */
#include "services/loaders/forge_provider.hpp"

#include <algorithm>

#include "services/loaders/loader_http.hpp"
#include "services/minecraft/record_reader.hpp"

namespace tolvar::loaders {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

PromotionsResponse parse_promotions(std::string_view body) {
  const minecraft::RecordDocument doc(body);
  const Json& root = doc.record(doc.root());
  PromotionsResponse out;
  for (const auto& [key, value] : doc.map(minecraft::required_field(root, "promos")).items())
    out.promos.insert_or_assign(key, json::as_string(value));
  return out;
}

std::vector<std::string> promoted_game_versions(const PromotionsResponse& promotions) {
  std::vector<std::string> out;
  for (const auto& [key, build] : promotions.promos) {
    // The last dash separates the kind, so "1.20.1-recommended" gives "1.20.1" and a game version
    // with a dash of its own stays whole. A key without a dash, or with nothing before it, is
    // skipped.
    const auto dash = key.rfind('-');
    if (dash == std::string::npos || dash == 0) continue;
    std::string game = key.substr(0, dash);
    if (std::find(out.begin(), out.end(), game) == out.end()) out.push_back(std::move(game));
  }
  return out;
}

// Slashes are stripped and one is added back for the Maven root, because ForgeInstallerSpec needs
// a base that ends with "/" and Maven paths are appended to it directly.
ForgeProvider::ForgeProvider(HttpClient client, const std::string& files_origin,
                             const std::string& maven_origin, ForgeWrapperBuild forgewrapper)
    : client_(std::move(client)),
      promotions_url_(without_trailing_slashes(files_origin) +
                      "/net/minecraftforge/forge/promotions_slim.json"),
      loader_{"forge", "net.minecraftforge", without_trailing_slashes(maven_origin) + "/", "forge", true},
      forgewrapper_(std::move(forgewrapper)) {}

PromotionsResponse ForgeProvider::fetch_promotions() const {
  const HttpResponse reply = get_any_status(client_, promotions_url_);
  if (!is_success(reply.status))
    throw http_status_error(reply.status, "Couldn't reach the Forge version list.",
                            status_from(reply.status, "promotions_slim.json"));
  // Parse faults become the loader's decode error here, so callers don't meet a raw JsonError.
  try {
    return parse_promotions(reply.body);
  } catch (const JsonError& e) {
    throw decode_error(e.what());
  }
}

std::vector<std::string> ForgeProvider::list_versions(const std::string& minecraft_version) const {
  const PromotionsResponse promotions = fetch_promotions();
  // The dash keeps "1.20" from also matching "1.20.1-latest".
  const std::string prefix = minecraft_version + "-";
  std::vector<std::string> builds;
  for (const auto& [key, build] : promotions.promos) {
    if (key.starts_with(prefix)) builds.push_back(build);
  }
  // std::unique drops adjacent duplicates, so the sort must come first; recommended and latest
  // often name the same build. The order is by text: "47.10.0" comes before "47.2.0".
  std::sort(builds.begin(), builds.end());
  builds.erase(std::unique(builds.begin(), builds.end()), builds.end());
  return builds;
}

std::vector<std::string> ForgeProvider::list_game_versions() const {
  return promoted_game_versions(fetch_promotions());
}

std::string ForgeProvider::install(const instance::MinecraftInstance& instance,
                                   const minecraft::MinecraftService& services) const {
  const std::string& game = instance.minecraft_version;
  std::string build;
  if (instance.loader_version) {
    build = *instance.loader_version;
  } else {
    const PromotionsResponse promotions = fetch_promotions();
    // The recommended build wins, and the latest one is the fallback.
    auto it = promotions.promos.find(game + "-recommended");
    if (it == promotions.promos.end()) it = promotions.promos.find(game + "-latest");
    if (it == promotions.promos.end())
      throw CommandError(ErrorKind::not_found, "No Forge build is available for this Minecraft version.",
                         "no promo for " + game, false);
    build = it->second;
  }
  // Forge's installer coordinate carries both versions: game "1.20.1" and build "47.2.0" give
  // installer version "1.20.1-47.2.0", while the loader version stays "47.2.0".
  return install_with_forgewrapper(loader_, game + "-" + build, build, instance, services, forgewrapper_);
}

}  // namespace tolvar::loaders
