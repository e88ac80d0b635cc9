/*
 * Converts content records to JSON trees and reads them back from a cursor, and puts versions in
 * date order. Writers nest: a search result is built from project objects, a version from its
 * dependency and file objects. Readers nest the same way, each record handing read_record a key
 * table, the positions that must be present and the fields to fill. Writer, key table and reader
 * describe the same members separately, so a change to a record has to be made in all three.
 */
#include "services/content/content_records.hpp"

#include <algorithm>
#include <array>

namespace tolvar::content {

namespace {

Json string_array(const std::vector<std::string>& items) {
  // Starting from an array makes an empty list come out as [] in the written record.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Position ties a key to its field: entry 9, "downloads", belongs to the tenth field argument in
// deserialize_mod_project, and the required list there uses the same numbers. Inserting a key in
// the middle shifts all later numbers.
constexpr std::array<std::string_view, 19> kProjectKeys{
    "source",  "project_type", "id",         "slug",         "name",        "summary", "description",
    "author",  "icon_url",     "downloads",  "followers",    "categories",  "loaders", "game_versions",
    "license", "gallery",      "source_url", "date_created", "date_updated"};

constexpr std::array<std::string_view, 6> kFileKeys{"filename", "url", "primary", "size", "sha1", "sha512"};

constexpr std::array<std::string_view, 14> kVersionKeys{
    "source",         "project_type",   "id",        "project_id",    "name",
    "version_number", "changelog",      "loaders",   "game_versions", "dependencies",
    "files",          "date_published", "downloads", "version_type"};

}  // namespace

// A member added only here would be written but skipped as unknown on reading; it also needs an
// entry in kProjectKeys and an argument in deserialize_mod_project.
Json serialize_mod_project(const ModProject& p) {
  Json out = Json::object();
  serialize_source_field(out, p.source);
  serialize_project_type_field(out, p.project_type);
  out["id"] = p.id;
  out["slug"] = p.slug;
  out["name"] = p.name;
  out["summary"] = p.summary;
  out["description"] = json::or_null(p.description);
  out["author"] = p.author;
  out["icon_url"] = json::or_null(p.icon_url);
  out["downloads"] = p.downloads;
  out["followers"] = p.followers;
  out["categories"] = string_array(p.categories);
  out["loaders"] = string_array(p.loaders);
  out["game_versions"] = string_array(p.game_versions);
  out["license"] = json::or_null(p.license);
  out["gallery"] = string_array(p.gallery);
  out["source_url"] = json::or_null(p.source_url);
  out["date_created"] = json::or_null(p.date_created);
  out["date_updated"] = json::or_null(p.date_updated);
  return out;
}

Json serialize_mod_file(const ModFile& f) {
  Json out = Json::object();
  out["filename"] = f.filename;
  out["url"] = f.url;
  out["primary"] = f.primary;
  out["size"] = f.size;
  out["sha1"] = json::or_null(f.sha1);
  out["sha512"] = json::or_null(f.sha512);
  return out;
}

// Sets just this one member and leaves the rest of the object alone, so it can serve any record
// that carries files.
void serialize_files_field(Json& object, const std::vector<ModFile>& files) {
  Json list = Json::array();
  for (const auto& f : files) list.push_back(serialize_mod_file(f));
  object["files"] = std::move(list);
}

Json serialize_mod_version(const ModVersion& v) {
  Json out = Json::object();
  serialize_source_field(out, v.source);
  serialize_project_type_field(out, v.project_type);
  out["id"] = v.id;
  out["project_id"] = v.project_id;
  out["name"] = v.name;
  out["version_number"] = v.version_number;
  out["changelog"] = json::or_null(v.changelog);
  out["loaders"] = string_array(v.loaders);
  out["game_versions"] = string_array(v.game_versions);
  serialize_dependencies_field(out, v.dependencies);
  serialize_files_field(out, v.files);
  out["date_published"] = json::or_null(v.date_published);
  out["downloads"] = v.downloads;
  out["version_type"] = v.version_type;
  return out;
}

Json serialize_mod_version_list(const std::vector<ModVersion>& versions) {
  Json out = Json::array();
  for (const auto& v : versions) out.push_back(serialize_mod_version(v));
  return out;
}

Json serialize_search_result(const SearchResult& r) {
  Json out = Json::object();
  Json hits = Json::array();
  for (const auto& hit : r.hits) hits.push_back(serialize_mod_project(hit));
  out["hits"] = std::move(hits);
  // The three numbers are copied from the page, not derived from the hits, so a last page with 3
  // hits still reports the limit it was given.
  out["offset"] = r.offset;
  out["limit"] = r.limit;
  out["total_hits"] = r.total_hits;
  return out;
}

ModProject deserialize_mod_project(json::Cursor& c) {
  ModProject p;
  // The numbers left out (6, 8, 14, 16, 17, 18) are exactly the std::optional fields, from
  // description to date_updated. Lists are required even when they are empty.
  json::read_record(c, kProjectKeys, {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 15},
                    json::with(p.source, read_content_source), json::with(p.project_type, read_project_type),
                    p.id, p.slug, p.name, p.summary, p.description, p.author, p.icon_url, p.downloads,
                    p.followers, p.categories, p.loaders, p.game_versions, p.license, p.gallery, p.source_url,
                    p.date_created, p.date_updated);
  return p;
}

namespace {

ModFile deserialize_mod_file(json::Cursor& c) {
  ModFile f;
  // Only the two hashes, positions 4 and 5, may be missing.
  json::read_record(c, kFileKeys, {0, 1, 2, 3}, f.filename, f.url, f.primary, f.size, f.sha1, f.sha512);
  return f;
}

}  // namespace

std::vector<ModFile> deserialize_mod_file_list(json::Cursor& cursor) {
  return json::read_list(cursor, deserialize_mod_file);
}

ModVersion deserialize_mod_version(json::Cursor& c) {
  ModVersion v;
  // Besides changelog (6) and date_published (11), project_type (1) may be missing although its
  // field is not optional; such a version keeps the default, mod.
  json::read_record(
      c, kVersionKeys, {0, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13}, json::with(v.source, read_content_source),
      json::with(v.project_type, read_project_type), v.id, v.project_id, v.name, v.version_number,
      v.changelog, v.loaders, v.game_versions, json::with(v.dependencies, read_mod_dependency_list),
      json::with(v.files, deserialize_mod_file_list), v.date_published, v.downloads, v.version_type);
  return v;
}

std::vector<ModVersion> deserialize_mod_version_list(json::Cursor& cursor) {
  return json::read_list(cursor, deserialize_mod_version);
}

SearchResult deserialize_search_result(json::Cursor& cursor) {
  // The page layout comes from the shared template; only the reader for a single hit is chosen
  // here.
  return read_search_page(cursor, deserialize_mod_project);
}

void sort_versions_newest_first(std::vector<ModVersion>& versions) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(versions.begin(), versions.end(), [](const ModVersion& a, const ModVersion& b) {
    // An undated version goes before nothing, not even another undated one. Answering true for two
    // undated versions would break the strict ordering that std::stable_sort requires; this way
    // they count as equal and keep their order.
    if (!a.date_published) return false;
    if (!b.date_published) return true;
    // Compares text, not time, so the order is chronological only while dates share one layout and
    // time zone. Undated, "2023-12-31", "2024-05-01" becomes "2024-05-01", "2023-12-31", undated.
    return *a.date_published > *b.date_published;
  });
}

}  // namespace tolvar::content
