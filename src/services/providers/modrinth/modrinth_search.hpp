// The Modrinth search: facets and address from a SearchQuery, the wire records of the answer, the mapping of
// hits to ModProject, and the cached entry point that answers from the response cache while offline and
// after a failed request.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"
#include "services/providers/modrinth/modrinth_client.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::providers {

class ModrinthProvider;

// A search hit: the members that carry over read straight into `project` (project_id as id, title as name,
// description as summary, follows as followers, versions as game versions, display_categories as loaders,
// date_modified as date_updated), and the project type the mapping reads.
struct RawSearchHit {
  content::ModProject project;
  std::string project_type;
};

using RawSearchResponse = content::SearchPage<RawSearchHit>;

RawSearchResponse read_search_response(json::Cursor& cursor);
content::ModProject map_search_hit(RawSearchHit&& hit, content::ProjectType query_type);
// The page of a search of `query_type` with every hit mapped.
content::SearchResult map_search_response(RawSearchResponse&& response, content::ProjectType query_type);

// The facets value: [["project_type:<t>"],["categories:<loader>"]?,["versions:<v>"]?,["categories:<c>"]...],
// each string JSON-escaped.
std::string build_search_facets(const content::SearchQuery& query);
// "search|<type>|<query>|<loader>|<game version>|<sort number>|[<categories>]|<offset>|<limit>".
std::string search_cache_key(const content::SearchQuery& query);
// /search?query=...&facets=...&index=...&offset=...&limit=<1..100>
std::string search_path(const content::SearchQuery& query);

content::SearchResult fetch_search_results(const ModrinthClient& client, const content::SearchQuery& query,
                                           std::stop_token stop = {});
// Offline: the cached page of any age or the offline error; online: the live page (stored), else a cached
// page of at most 30000 s, else the live failure.
content::SearchResult search_projects_cached(const ModrinthProvider& provider,
                                             const content::SearchQuery& query, std::stop_token stop = {});

}  // namespace tolvar::providers
