/*
 * Requests Modrinth versions and reads the answers straight into content::ModVersion records. The
 * three requests (by id, by project, by file hash) share read_raw_version for decoding and
 * into_mod_version for unwrapping. They differ in the address or body they build and in how they
 * gather the results. None of them touches the cache or checks for being offline.
 */
#include "services/providers/modrinth/modrinth_versions.hpp"

#include <array>

namespace tolvar::providers {

namespace {

// Keys pair by position with the targets in read_raw_version, and the numbers in braces there are
// positions in this table, so all three change together.
constexpr std::array<std::string_view, 12> kVersionKeys{
    "id",           "project_id", "name",      "version_number", "changelog", "dependencies", "game_versions",
    "version_type", "loaders",    "downloads", "date_published", "files"};
constexpr std::array<std::string_view, 4> kDependencyKeys{"version_id", "project_id", "file_name",
                                                          "dependency_type"};
constexpr std::array<std::string_view, 5> kFileKeys{"hashes", "url", "filename", "primary", "size"};
constexpr std::array<std::string_view, 2> kHashKeys{"sha1", "sha512"};

content::ModDependency read_dependency(json::Cursor& c) {
  content::ModDependency d;
  // The first three targets go in table order; only dependency_type needs its own reader, which
  // turns the word into the enum.
  json::read_record(c, kDependencyKeys, {3}, d.version_id, d.project_id, d.file_name,
                    json::with(d.dependency_type, content::read_dependency_type));
  return d;
}

content::ModFile read_file(json::Cursor& c) {
  content::ModFile f;
  // The digests sit in a nested object, so this reader takes the cursor into "hashes" and writes
  // both into the same file record. It captures f by reference and runs only within the
  // read_record call below.
  const auto read_hashes = [&f](json::Cursor& h) { json::read_record(h, kHashKeys, {}, f.sha1, f.sha512); };
  json::read_record(c, kFileKeys, {0, 1, 2, 3, 4}, json::into(read_hashes), f.url, f.filename, f.primary,
                    f.size);
  return f;
}

// The query value of a one-element filter: the JSON array text, percent-encoded.
std::string encoded_filter(std::string_view value) {
  // Modrinth takes these filters as JSON arrays even for one value: fabric becomes ["fabric"],
  // then %5B%22fabric%22%5D. Going through the JSON writer also escapes quotes inside the value.
  return url_encode(json::dump_compact(Json::array({std::string(value)})));
}

}  // namespace

RawVersion read_raw_version(json::Cursor& c) {
  RawVersion raw;
  content::ModVersion& v = raw.version;
  // Nested lists are read in place by read_dependency and read_file, so their order in the answer
  // is kept.
  json::read_record(c, kVersionKeys, {0, 1, 2, 3, 7, 9, 10}, v.id, v.project_id, v.name, v.version_number,
                    v.changelog, json::with(v.dependencies, json::list_of(read_dependency)), v.game_versions,
                    v.version_type, v.loaders, v.downloads,
                    json::with(v.date_published, &json::Cursor::read_string),
                    json::with(v.files, json::list_of(read_file)));
  return raw;
}

content::ModVersion into_mod_version(RawVersion&& raw) {
  return std::move(raw.version);
}

// Shared by the search facets and the version listing, so both drop a loader in the same cases.
// The comparison is exact and case-sensitive: a shader listing is narrowed by "iris" but not by
// "Iris" or "fabric".
bool loader_facet_applies(content::ProjectType type, std::string_view loader) {
  switch (type) {
    case content::ProjectType::mod:
      return true;
    case content::ProjectType::shader:
      return loader == "iris" || loader == "canvas" || loader == "vanilla" || loader == "optifine";
    default:
      return false;
  }
}

content::ModVersion fetch_version(const ModrinthClient& client, std::string_view id, std::stop_token stop) {
  return into_mod_version(client.get_json("/version/" + url_encode(id), read_raw_version, stop));
}

// Every filter ends in "&" and the path starts its query with "?", so no separator logic is
// needed. A mod with loader fabric and no game version gives
// /project/<id>/version?loaders=%5B%22fabric%22%5D& and no filters at all leave the bare "?".
std::string project_versions_path(std::string_view project_id, const std::optional<std::string>& loader,
                                  const std::optional<std::string>& game_version, content::ProjectType type) {
  std::string path = "/project/" + url_encode(project_id) + "/version?";
  // Datapacks are listed under the loader "datapack", whatever loader the caller passed. This has
  // to come first, since loader_facet_applies answers false for datapacks.
  if (type == content::ProjectType::datapack) {
    path += "loaders=" + encoded_filter("datapack") + "&";
  } else if (content::filter_applies(loader) && loader_facet_applies(type, *loader)) {
    path += "loaders=" + encoded_filter(*loader) + "&";
  }
  if (content::filter_applies(game_version)) path += "game_versions=" + encoded_filter(*game_version) + "&";
  return path;
}

std::vector<content::ModVersion> fetch_project_versions(const ModrinthClient& client,
                                                        std::string_view project_id,
                                                        const std::optional<std::string>& loader,
                                                        const std::optional<std::string>& game_version,
                                                        content::ProjectType type, std::stop_token stop) {
  std::vector<RawVersion> raws = client.get_json(
      project_versions_path(project_id, loader, game_version, type),
      [](json::Cursor& c) { return json::read_list(c, read_raw_version); }, stop);
  std::vector<content::ModVersion> out;
  out.reserve(raws.size());
  for (auto& raw : raws) {
    out.push_back(into_mod_version(std::move(raw)));
    // The reader does not set the type from the answer, so the caller's type is written onto each
    // version after unwrapping.
    out.back().project_type = type;
  }
  return out;
}

std::vector<std::pair<std::string, RawVersion>> read_version_files_response(json::Cursor& cursor) {
  std::vector<std::pair<std::string, RawVersion>> members;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    // The key is copied before the cursor moves on into the value, because it is only a view
    // handed out by next_key.
    std::string hash(key);
    members.emplace_back(std::move(hash), read_raw_version(cursor));
  }
  return members;
}

std::unordered_map<std::string, content::ModVersion> post_versions_by_hashes(
    const ModrinthClient& client, std::span<const std::string> hashes, std::stop_token stop) {
  std::unordered_map<std::string, content::ModVersion> out;
  // No hashes means no request and an empty map.
  if (hashes.empty()) return out;
  Json body = Json::object();
  body["hashes"] = Json::array();
  for (const auto& h : hashes) body["hashes"].push_back(h);
  // Names the digest the hashes are given in; it must match what callers compute, or no file is
  // found.
  body["algorithm"] = "sha1";
  // Members in answer order; a hash given twice keeps its later version.
  std::vector<std::pair<std::string, RawVersion>> raws =
      client.post_json("/version_files", body, read_version_files_response, stop);
  out.reserve(raws.size());
  for (auto& [hash, raw] : raws) out.insert_or_assign(std::move(hash), into_mod_version(std::move(raw)));
  return out;
}

}  // namespace tolvar::providers
