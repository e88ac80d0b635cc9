// The provider-neutral content records both providers answer with (a project, a version and its files, a page
// of search hits), their compact JSON writers in key order and their strict readers. Pure values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_types.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::content {

struct ModProject {
  ContentSource source = ContentSource::modrinth;
  ProjectType project_type = ProjectType::mod;
  std::string id;
  std::string slug;
  std::string name;
  std::string summary;
  std::optional<std::string> description;
  std::string author;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::uint64_t followers = 0;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::optional<std::string> license;
  std::vector<std::string> gallery;
  std::optional<std::string> source_url;
  std::optional<std::string> date_created;
  std::optional<std::string> date_updated;
  bool operator==(const ModProject&) const = default;
};

struct ModFile {
  std::string filename;
  std::string url;
  bool primary = false;
  std::uint64_t size = 0;
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  bool operator==(const ModFile&) const = default;
};

struct ModVersion {
  ContentSource source = ContentSource::modrinth;
  ProjectType project_type = ProjectType::mod;
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::optional<std::string> changelog;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::vector<ModDependency> dependencies;
  std::vector<ModFile> files;
  std::optional<std::string> date_published;
  std::uint64_t downloads = 0;
  std::string version_type;
  bool operator==(const ModVersion&) const = default;
};

// A page of search hits, as the launcher writes its search answer and as Modrinth writes its own.
template <typename Hit>
struct SearchPage {
  std::vector<Hit> hits;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::uint32_t total_hits = 0;
  bool operator==(const SearchPage&) const = default;
};

using SearchResult = SearchPage<ModProject>;

// Writers: every key in declaration order, absent values as null (dump with json::dump_compact).
Json serialize_mod_project(const ModProject& project);
Json serialize_mod_file(const ModFile& file);
void serialize_files_field(Json& object, const std::vector<ModFile>& files);
Json serialize_mod_version(const ModVersion& version);
Json serialize_mod_version_list(const std::vector<ModVersion>& versions);
Json serialize_search_result(const SearchResult& result);

// Readers: members in any order, unknown members skipped, a repeated known member or a missing required one
// refused (the first missing in declaration order is named); throw JsonError.
ModProject deserialize_mod_project(json::Cursor& cursor);
std::vector<ModFile> deserialize_mod_file_list(json::Cursor& cursor);
ModVersion deserialize_mod_version(json::Cursor& cursor);
std::vector<ModVersion> deserialize_mod_version_list(json::Cursor& cursor);
SearchResult deserialize_search_result(json::Cursor& cursor);

inline constexpr std::array<std::string_view, 4> kSearchPageKeys{"hits", "offset", "limit", "total_hits"};

// A search page whose hits `read_hit(cursor)` reads; the four members are required.
template <typename ReadHit>
auto read_search_page(json::Cursor& cursor, ReadHit read_hit) {
  SearchPage<decltype(read_hit(cursor))> page;
  json::read_record(cursor, kSearchPageKeys, {0, 1, 2, 3}, json::with(page.hits, json::list_of(read_hit)),
                    page.offset, page.limit, page.total_hits);
  return page;
}

// The page with each hit mapped by `map(hit)`.
template <typename Hit, typename Map>
SearchResult map_search_page(SearchPage<Hit>&& page, Map map) {
  SearchResult result;
  result.hits.reserve(page.hits.size());
  for (auto& hit : page.hits) result.hits.push_back(map(std::move(hit)));
  result.offset = page.offset;
  result.limit = page.limit;
  result.total_hits = page.total_hits;
  return result;
}

// Reads a value already held as a document (a cache entry's `data`) with one of the readers above.
template <typename Read>
auto read_json_value(const Json& value, Read&& read) {
  const std::string text = json::dump_compact(value);
  return json::read_text(text, read);
}

// Newest `date_published` first, compared byte by byte; undated versions last; stable.
void sort_versions_newest_first(std::vector<ModVersion>& versions);

}  // namespace tolvar::content
