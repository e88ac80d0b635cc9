/*
 * Translates between the content enums and their words, and reads and writes the dependency
 * records and search requests that use them. An enumerator's number is its index in the matching
 * word array, so writing is an array lookup and reading is a search for the index followed by a
 * cast. Words arrive either from a cursor or from a finished JSON tree, and both routes use the
 * same arrays.
 */
#include "services/content/content_types.hpp"

#include "util/json_text.hpp"

namespace tolvar::content {

// The index is not range-checked, so the value must be a declared enumerator, and enum and array
// must keep the same order: curseforge is 1 and finds the second word.
std::string_view to_word(ContentSource value) {
  return kContentSourceWords[static_cast<std::size_t>(value)];
}
std::string_view to_word(ProjectType value) {
  return kProjectTypeWords[static_cast<std::size_t>(value)];
}
std::string_view to_word(DependencyType value) {
  return kDependencyTypeWords[static_cast<std::size_t>(value)];
}
std::string_view to_word(SearchSort value) {
  return kSearchSortWords[static_cast<std::size_t>(value)];
}

DependencyType parse_dependency_type(std::string_view text) {
  // The inverse of to_word: "incompatible" is found at index 2 and becomes the enumerator with
  // value 2.
  return static_cast<DependencyType>(json::word_index(text, kDependencyTypeWords));
}

ContentSource read_content_source(json::Cursor& cursor) {
  return static_cast<ContentSource>(json::word_index(cursor.read_string(), kContentSourceWords));
}

ProjectType read_project_type(json::Cursor& cursor) {
  return static_cast<ProjectType>(json::word_index(cursor.read_string(), kProjectTypeWords));
}

DependencyType read_dependency_type(json::Cursor& cursor) {
  return parse_dependency_type(cursor.read_string());
}

ContentSource content_source_from_json(const Json& value) {
  return static_cast<ContentSource>(json::read_word(value, kContentSourceWords));
}

ProjectType project_type_from_json(const Json& value) {
  return static_cast<ProjectType>(json::read_word(value, kProjectTypeWords));
}

void serialize_source_field(Json& object, ContentSource source) {
  object["source"] = to_word(source);
}

void serialize_project_type_field(Json& object, ProjectType type) {
  object["project_type"] = to_word(type);
}

Json serialize_mod_dependency(const ModDependency& d) {
  // Goes through the shared template, so the tree form cannot drift from the text form in keys or
  // order.
  json::TreeWriter w;
  write_mod_dependency(w, d);
  return w.take();
}

void serialize_dependencies_field(Json& object, const std::vector<ModDependency>& dependencies) {
  Json list = Json::array();
  for (const auto& d : dependencies) list.push_back(serialize_mod_dependency(d));
  object["dependencies"] = std::move(list);
}

namespace {
constexpr std::array<std::string_view, 5> kDependencyKeys{"project_id", "version_id", "dependency_type",
                                                          "project_name", "file_name"};
}

ModDependency read_mod_dependency(json::Cursor& c) {
  ModDependency d;
  // Only position 2, dependency_type, is required; a dependency may name neither a project nor a
  // version.
  json::read_record(c, kDependencyKeys, {2}, d.project_id, d.version_id,
                    json::with(d.dependency_type, read_dependency_type), d.project_name, d.file_name);
  return d;
}

std::vector<ModDependency> read_mod_dependency_list(json::Cursor& cursor) {
  return json::read_list(cursor, read_mod_dependency);
}

SearchQuery search_query_from_json(const Json& value) {
  SearchQuery q;
  q.query = json::as_string(json::require(value, "query"));
  q.project_type = project_type_from_json(json::require(value, "project_type"));
  // Loader and game version are the only members that may be absent; the others go through
  // require.
  q.loader = json::optional_string(value, "loader");
  q.game_version = json::optional_string(value, "game_version");
  const Json& categories = json::require(value, "categories");
  // Checked before the loop, so that a value of another kind is refused and not walked as if it
  // were a list.
  json::expect_array(categories);
  for (const Json& c : categories) q.categories.push_back(json::as_string(c));
  q.sort = static_cast<SearchSort>(json::read_word(json::require(value, "sort"), kSearchSortWords));
  q.offset = json::as_u32(json::require(value, "offset"));
  q.limit = json::as_u32(json::require(value, "limit"));
  q.source = content_source_from_json(json::require(value, "source"));
  return q;
}

bool filter_applies(const std::optional<std::string>& filter) {
  // Presence is tested first because the later tests dereference the optional. The match is exact:
  // "all" narrows nothing, while "All" counts as a real filter.
  return filter && !filter->empty() && *filter != "all";
}

}  // namespace tolvar::content
