#include "services/providers/modrinth/modrinth_search.hpp"

#include <algorithm>
#include <array>

#include "services/providers/modrinth/modrinth_projects.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"

namespace tolvar::providers {

namespace {

constexpr std::array<std::string_view, 15> kHitKeys{
    "project_id", "project_type",       "slug",      "title",        "description",
    "author",     "icon_url",           "downloads", "follows",      "categories",
    "versions",   "display_categories", "license",   "date_created", "date_modified"};
constexpr std::array<std::string_view, 4> kResponseKeys{"hits", "offset", "limit", "total_hits"};
constexpr std::array<std::string_view, 5> kIndexWords{"relevance", "downloads", "updated", "newest",
                                                      "follows"};

constexpr std::uint64_t kSearchMaxAge = 30000;

RawSearchHit read_hit(json::Cursor& c) {
  RawSearchHit h;
  json::RecordFields fields(kHitKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        h.project_id = c.read_string();
        break;
      case 1:
        h.project_type = c.read_string();
        break;
      case 2:
        h.slug = c.read_string();
        break;
      case 3:
        h.title = c.read_string();
        break;
      case 4:
        h.description = c.read_string();
        break;
      case 5:
        h.author = c.read_string();
        break;
      case 6:
        h.icon_url = json::read_optional_string(c);
        break;
      case 7:
        h.downloads = c.read_u64();
        break;
      case 8:
        h.follows = c.read_u64();
        break;
      case 9:
        h.categories = json::read_string_list(c);
        break;
      case 10:
        h.versions = json::read_string_list(c);
        break;
      case 11:
        h.display_categories = json::read_string_list(c);
        break;
      case 12:
        h.license = json::read_optional_string(c);
        break;
      case 13:
        h.date_created = json::read_optional_string(c);
        break;
      case 14:
        h.date_modified = json::read_optional_string(c);
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 2, 3, 4, 5, 7, 8});
  return h;
}

}  // namespace

RawSearchResponse read_search_response(json::Cursor& c) {
  RawSearchResponse r;
  json::RecordFields fields(kResponseKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        r.hits = json::read_list(c, read_hit);
        break;
      case 1:
        r.offset = c.read_u32();
        break;
      case 2:
        r.limit = c.read_u32();
        break;
      case 3:
        r.total_hits = c.read_u32();
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 1, 2, 3});
  return r;
}

content::ModProject map_search_hit(RawSearchHit&& hit, content::ProjectType query_type) {
  content::ModProject p;
  p.source = content::ContentSource::modrinth;
  p.project_type = query_type == content::ProjectType::datapack ? content::ProjectType::datapack
                                                                : modrinth_project_type(hit.project_type);
  p.id = std::move(hit.project_id);
  p.slug = std::move(hit.slug);
  p.name = std::move(hit.title);
  p.summary = std::move(hit.description);
  p.author = std::move(hit.author);
  p.icon_url = std::move(hit.icon_url);
  p.downloads = hit.downloads;
  p.followers = hit.follows;
  p.categories = std::move(hit.categories);
  p.loaders = std::move(hit.display_categories);
  p.game_versions = std::move(hit.versions);
  p.license = std::move(hit.license);
  p.date_created = std::move(hit.date_created);
  p.date_updated = std::move(hit.date_modified);
  return p;
}

std::string build_search_facets(const content::SearchQuery& q) {
  Json groups = Json::array();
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
    categories += json::dump_compact(Json(q.categories[i]));
  }
  categories += "]";
  return "search|" + std::string(content::to_word(q.project_type)) + "|" + q.query + "|" +
         q.loader.value_or("") + "|" + q.game_version.value_or("") + "|" +
         std::to_string(static_cast<int>(q.sort)) + "|" + categories + "|" + std::to_string(q.offset) + "|" +
         std::to_string(q.limit);
}

std::string search_path(const content::SearchQuery& q) {
  const std::uint32_t limit = std::clamp<std::uint32_t>(q.limit, 1, 100);
  return "/search?query=" + url_encode(q.query) + "&facets=" + url_encode(build_search_facets(q)) +
         "&index=" + std::string(kIndexWords[static_cast<std::size_t>(q.sort)]) +
         "&offset=" + std::to_string(q.offset) + "&limit=" + std::to_string(limit);
}

content::SearchResult fetch_search_results(const ModrinthClient& client, const content::SearchQuery& query,
                                           std::stop_token stop) {
  RawSearchResponse raw = client.get_json(search_path(query), read_search_response, stop);
  content::SearchResult result;
  result.hits.reserve(raw.hits.size());
  for (auto& hit : raw.hits) result.hits.push_back(map_search_hit(std::move(hit), query.project_type));
  result.offset = raw.offset;
  result.limit = raw.limit;
  result.total_hits = raw.total_hits;
  return result;
}

content::SearchResult search_projects_cached(const ModrinthProvider& provider,
                                             const content::SearchQuery& query, std::stop_token stop) {
  return provider.cached(
      search_cache_key(query), kSearchMaxAge,
      [&] { return fetch_search_results(provider.client(), query, stop); }, content::serialize_search_result,
      content::deserialize_search_result);
}

}  // namespace tolvar::providers
