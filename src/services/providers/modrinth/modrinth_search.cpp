/*
 * Turns a SearchQuery into a Modrinth search request and the JSON answer into a
 * content::SearchResult. A live search builds its address with search_path, reads the body into
 * raw hits through read_search_response, and maps those with the query's own project type.
 * search_projects_cached puts the cache rule of ModrinthProvider around that chain, with
 * search_cache_key naming the entry. Nothing is kept between calls here.
 */
#include "services/providers/modrinth/modrinth_search.hpp"

#include <algorithm>
#include <array>

#include "services/providers/modrinth/modrinth_projects.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"

namespace tolvar::providers {

namespace {

// Order matters: the key at each position fills the target at the same position in read_hit, so
// "versions" at 10 lands in game_versions and "display_categories" at 11 in loaders.
constexpr std::array<std::string_view, 15> kHitKeys{
    "project_id", "project_type",       "slug",      "title",        "description",
    "author",     "icon_url",           "downloads", "follows",      "categories",
    "versions",   "display_categories", "license",   "date_created", "date_modified"};
// Indexed by the number of the query's sort value, so the words must stay in the order of that
// enum.
constexpr std::array<std::string_view, 5> kIndexWords{"relevance", "downloads", "updated", "newest",
                                                      "follows"};

// In seconds, 8 h 20 min; it bounds only the fallback after a failed request, as an offline search
// takes an entry of any age.
constexpr std::uint64_t kSearchMaxAge = 30000;

RawSearchHit read_hit(json::Cursor& c) {
  RawSearchHit hit;
  content::ModProject& p = hit.project;
  // The numbers in braces are positions in kHitKeys; a key inserted in the middle of the table
  // shifts them as well as the targets.
  json::read_record(c, kHitKeys, {0, 2, 3, 4, 5, 7, 8}, p.id, hit.project_type, p.slug, p.name, p.summary,
                    p.author, p.icon_url, p.downloads, p.followers, p.categories, p.game_versions, p.loaders,
                    p.license, p.date_created, p.date_updated);
  return hit;
}

}  // namespace

RawSearchResponse read_search_response(json::Cursor& cursor) {
  return content::read_search_page(cursor, read_hit);
}

content::ModProject map_search_hit(RawSearchHit&& hit, content::ProjectType query_type) {
  content::ModProject p = std::move(hit.project);
  // A datapack search overrides the type the hit states: a hit saying "mod" comes out as datapack
  // there, and goes through modrinth_project_type in any other search.
  p.project_type = query_type == content::ProjectType::datapack ? content::ProjectType::datapack
                                                                : modrinth_project_type(hit.project_type);
  return p;
}

content::SearchResult map_search_response(RawSearchResponse&& response, content::ProjectType query_type) {
  return content::map_search_page(std::move(response), [query_type](RawSearchHit&& hit) {
    return map_search_hit(std::move(hit), query_type);
  });
}

std::string build_search_facets(const content::SearchQuery& q) {
  Json groups = Json::array();
  // One inner array per facet, because Modrinth ANDs the outer groups and ORs inside a group.
  // Loader "fabric" and version "1.20.1" on a mod search add ["categories:fabric"] and
  // ["versions:1.20.1"], and a hit must match both.
  auto add = [&](std::string facet) { groups.push_back(Json::array({std::move(facet)})); };
  add("project_type:" + std::string(content::to_word(q.project_type)));
  if (content::filter_applies(q.loader) && loader_facet_applies(q.project_type, *q.loader)) {
    add("categories:" + *q.loader);
  }
  if (content::filter_applies(q.game_version)) add("versions:" + *q.game_version);
  for (const auto& category : q.categories) add("categories:" + category);
  return json::dump_compact(groups);
}

std::string search_cache_key(const content::SearchQuery& q) {
  std::string categories = "[";
  for (std::size_t i = 0; i < q.categories.size(); ++i) {
    if (i > 0) categories += ", ";
    // JSON quoting keeps a category that holds a comma or a quote apart from two separate
    // categories.
    categories += json::dump_compact(Json(q.categories[i]));
  }
  categories += "]";
  return "search|" + std::string(content::to_word(q.project_type)) + "|" + q.query + "|" +
         q.loader.value_or("") + "|" + q.game_version.value_or("") + "|" +
         std::to_string(static_cast<int>(q.sort)) + "|" + categories + "|" + std::to_string(q.offset) + "|" +
         std::to_string(q.limit);
}

std::string search_path(const content::SearchQuery& q) {
  // A limit of 0 asks for 1 and 250 asks for 100; the cache key keeps the limit as given.
  const std::uint32_t limit = std::clamp<std::uint32_t>(q.limit, 1, 100);
  return "/search?query=" + url_encode(q.query) + "&facets=" + url_encode(build_search_facets(q)) +
         "&index=" + std::string(kIndexWords[static_cast<std::size_t>(q.sort)]) +
         "&offset=" + std::to_string(q.offset) + "&limit=" + std::to_string(limit);
}

content::SearchResult fetch_search_results(const ModrinthClient& client, const content::SearchQuery& query,
                                           std::stop_token stop) {
  return map_search_response(client.get_json(search_path(query), read_search_response, stop),
                             query.project_type);
}

content::SearchResult search_projects_cached(const ModrinthProvider& provider,
                                             const content::SearchQuery& query, std::stop_token stop) {
  // The mapped result is what gets stored, so a cached page needs no second mapping.
  return provider.cached(
      search_cache_key(query), kSearchMaxAge,
      [&] { return fetch_search_results(provider.client(), query, stop); }, content::serialize_search_result,
      content::deserialize_search_result);
}

}  // namespace tolvar::providers
