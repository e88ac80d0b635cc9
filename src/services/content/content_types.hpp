// The words both content providers and the installed-content records share: where content comes from, what
// kind it is, how a version depends on a project, and the search request of the browsing pages. Pure values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::content {

enum class ContentSource : std::uint8_t { modrinth, curseforge };
enum class ProjectType : std::uint8_t { mod, resourcepack, shader, modpack, datapack };
enum class DependencyType : std::uint8_t { required, optional, incompatible, embedded };
enum class SearchSort : std::uint8_t { relevance, downloads, updated, newest, followers };

inline constexpr std::array<std::string_view, 2> kContentSourceWords{"modrinth", "curseforge"};
inline constexpr std::array<std::string_view, 5> kProjectTypeWords{"mod", "resourcepack", "shader", "modpack",
                                                                   "datapack"};
inline constexpr std::array<std::string_view, 4> kDependencyTypeWords{"required", "optional", "incompatible",
                                                                      "embedded"};
inline constexpr std::array<std::string_view, 5> kSearchSortWords{"relevance", "downloads", "updated",
                                                                  "newest", "followers"};

std::string_view to_word(ContentSource value);
std::string_view to_word(ProjectType value);
std::string_view to_word(DependencyType value);
std::string_view to_word(SearchSort value);

// Exact, case-sensitive readers; anything else throws JsonError "unknown variant ...".
DependencyType parse_dependency_type(std::string_view text);
ContentSource read_content_source(json::Cursor& cursor);
ProjectType read_project_type(json::Cursor& cursor);
DependencyType read_dependency_type(json::Cursor& cursor);
ContentSource content_source_from_json(const Json& value);
ProjectType project_type_from_json(const Json& value);

// Writes the member `source` / `project_type` into an object being written.
void serialize_source_field(Json& object, ContentSource source);
void serialize_project_type_field(Json& object, ProjectType type);

struct ModDependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  DependencyType dependency_type = DependencyType::required;
  std::optional<std::string> project_name;
  std::optional<std::string> file_name;
  bool operator==(const ModDependency&) const = default;
};

// One dependency object through a json::TextWriter or a json::TreeWriter: five keys, absent values as null.
template <class Writer>
void write_mod_dependency(Writer& w, const ModDependency& d) {
  w.begin_object();
  w.key("project_id");
  w.optional_string(d.project_id);
  w.key("version_id");
  w.optional_string(d.version_id);
  w.key("dependency_type");
  w.string(to_word(d.dependency_type));
  w.key("project_name");
  w.optional_string(d.project_name);
  w.key("file_name");
  w.optional_string(d.file_name);
  w.end_object();
}
Json serialize_mod_dependency(const ModDependency& dependency);
// Writes the member `dependencies`: an array of the five-key objects, absent values as null.
void serialize_dependencies_field(Json& object, const std::vector<ModDependency>& dependencies);
// One dependency object: keys in any order, unknown keys skipped, `dependency_type` required.
ModDependency read_mod_dependency(json::Cursor& cursor);
std::vector<ModDependency> read_mod_dependency_list(json::Cursor& cursor);

// The search request of the pages (argument `query` of search_mods).
struct SearchQuery {
  std::string query;
  ProjectType project_type = ProjectType::mod;
  std::optional<std::string> loader;
  std::optional<std::string> game_version;
  std::vector<std::string> categories;
  SearchSort sort = SearchSort::relevance;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  ContentSource source = ContentSource::modrinth;
};

// Reads the nine members from the page's object; a missing required member, a word outside its list or a
// wrong type throws JsonError. Unknown members are ignored.
SearchQuery search_query_from_json(const Json& value);

// A loader or game-version filter narrows only when it is present, not empty and not exactly "all".
bool filter_applies(const std::optional<std::string>& filter);

}  // namespace tolvar::content
