/*
 * Finds the NeoForge builds that belong to a game version and installs one of them. A single list
 * covers all game versions, so fetch_builds downloads it whole on each call and keeps the builds
 * with a given prefix. neoforge_build_prefix goes from game to prefix, and neoforge_game_version
 * goes back from build to game. The kept builds are sorted by number, lowest first, and install
 * relies on that order to take the newest when the instance names none.
 */
#include "services/loaders/neoforge_provider.hpp"

#include <algorithm>
#include <limits>

#include "services/loaders/loader_http.hpp"
#include "services/minecraft/record_reader.hpp"

namespace tolvar::loaders {
namespace {

// The paths appended to the origin begin with a slash, so one left at its end would give
// "//api/maven".
std::string neoforge_without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Text that is not a plain decimal within 32 bits counts as 0 instead of failing: "+7" gives 7,
// while an empty part and "4294967296" both give 0.
std::uint32_t part_value(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the sum from wrapping however long the part is: the value is
    // at most 32 bits wide before a step, and ten times that plus 9 still fits in 64.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// "1.20.4" gives "20.4." and "1.21" gives "21.0.", while a version that does not start with "1."
// is kept whole. The closing dot matters: without it, "21.1" would also match builds of "21.10".
std::string neoforge_build_prefix(std::string_view minecraft_version) {
  if (!minecraft_version.starts_with("1.")) return std::string(minecraft_version) + ".";
  const std::string_view rest = minecraft_version.substr(2);
  // A first release ("1.21") has its builds under "21.0.".
  if (!rest.empty() && rest.find('.') == std::string_view::npos) return std::string(rest) + ".0.";
  return std::string(rest) + ".";
}

// Reverses neoforge_build_prefix: "21.4.30" gives "1.21.4", and "21.0.5" gives "1.21" because a
// minor of 0 is dropped. A build with fewer than two dots, or with a non-digit in its first two
// parts, has no game version.
std::optional<std::string> neoforge_game_version(std::string_view build) {
  const auto plain = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto first = build.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = build.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view major = build.substr(0, first);
  const std::string_view minor = build.substr(first + 1, second - first - 1);
  if (!plain(major) || !plain(minor)) return std::nullopt;
  std::string game = "1." + std::string(major);
  if (minor != "0") game += "." + std::string(minor);
  // Ties the two rules together: a game is answered only if list_versions for that game would also
  // pick this build.
  if (!build.starts_with(neoforge_build_prefix(game))) return std::nullopt;
  return game;
}

std::vector<std::uint32_t> version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    // With no further dot the count is npos, which takes the rest of the text. The push comes
    // before the exit test, so an empty text gives one part, 0, and "21.4." gives 21, 4, 0.
    parts.push_back(part_value(version.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

void sort_version_strings(std::vector<std::string>& versions) {
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> keyed;
  keyed.reserve(versions.size());
  // std::move is only a cast here. The string is moved when the pair is built, after version_parts
  // has read it.
  for (auto& v : versions) keyed.emplace_back(version_parts(v), std::move(v));
  // Parts compare as numbers from left to right, so 21.4.9 comes before 21.4.10, which a text sort
  // would reverse. Builds with equal parts keep the order of the service.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  versions.clear();
  for (auto& [key, v] : keyed) versions.push_back(std::move(v));
}

std::vector<std::string> parse_neoforge_versions(std::string_view body, std::string_view prefix) {
  const minecraft::RecordDocument doc(body);
  const Json& list = minecraft::required_field(doc.record(doc.root()), "versions");
  json::expect_array(list);
  std::vector<std::string> builds;
  for (const Json& v : list) {
    const std::string& text = json::as_string(v);
    if (text.starts_with(prefix)) builds.push_back(text);
  }
  sort_version_strings(builds);
  return builds;
}

NeoForgeProvider::NeoForgeProvider(HttpClient client, const std::string& maven_origin,
                                   ForgeWrapperBuild forgewrapper)
    : client_(std::move(client)),
      versions_url_(neoforge_without_trailing_slashes(maven_origin) +
                    "/api/maven/versions/releases/net/neoforged/neoforge"),
      loader_{"neoforge", "net.neoforged", neoforge_without_trailing_slashes(maven_origin) + "/releases/",
              "neoforge", false},
      forgewrapper_(std::move(forgewrapper)) {}

std::vector<std::string> NeoForgeProvider::fetch_builds(std::string_view prefix) const {
  const HttpResponse reply = get_any_status(client_, versions_url_);
  if (!is_success(reply.status))
    throw http_status_error(reply.status, "Couldn't reach the NeoForge version list.",
                            status_from(reply.status, versions_url_));
  try {
    return parse_neoforge_versions(reply.body, prefix);
  } catch (const JsonError& e) {
    throw decode_error(e.what());
  }
}

std::vector<std::string> NeoForgeProvider::fetch_versions(const std::string& minecraft_version) const {
  return fetch_builds(neoforge_build_prefix(minecraft_version));
}

std::vector<std::string> NeoForgeProvider::list_game_versions() const {
  std::vector<std::string> games;
  // The empty prefix matches every build. As builds arrive in ascending order, so do the games:
  // 21.0.5, 21.0.6 and 21.1.1 give "1.21" and "1.21.1", the repeat being dropped by the search
  // below.
  for (const auto& build : fetch_builds("")) {
    auto game = neoforge_game_version(build);
    if (game && std::find(games.begin(), games.end(), *game) == games.end())
      games.push_back(std::move(*game));
  }
  return games;
}

std::vector<std::string> NeoForgeProvider::list_versions(const std::string& minecraft_version) const {
  return fetch_versions(minecraft_version);
}

std::string NeoForgeProvider::install(const instance::MinecraftInstance& instance,
                                      const minecraft::MinecraftService& services) const {
  std::string build;
  // A build pinned on the instance is used as it is, without fetching the list.
  if (instance.loader_version) {
    build = *instance.loader_version;
  } else {
    const auto builds = fetch_versions(instance.minecraft_version);
    if (builds.empty())
      throw CommandError(ErrorKind::not_found, "No NeoForge build is available for this Minecraft version.",
                         "empty neoforge version list for " + instance.minecraft_version, false);
    // The list is sorted lowest first, so its last entry is the highest build. The empty check
    // above must stay ahead of this, since back() on an empty vector is undefined.
    build = builds.back();
  }
  return install_with_forgewrapper(loader_, build, build, instance, services, forgewrapper_);
}

}  // namespace tolvar::loaders
