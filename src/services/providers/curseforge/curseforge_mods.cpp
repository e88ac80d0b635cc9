/*
 * Reads CurseForge replies and converts them to the project, version and search types shared by
 * the content providers. Data takes two steps: the read functions fill Cf records from the JSON
 * cursor, then the converters move the strings out of those records, which is why they take them
 * as rvalues. The fetch and search functions build a path, send it through the client with the
 * matching reader and convert what comes back. No state is kept between calls. Client errors reach
 * the caller, except in curseforge_get_projects, which leaves the failing project out.
 */
#include "services/providers/curseforge/curseforge_mods.hpp"

#include <algorithm>
#include <array>

#include "util/log.hpp"

namespace tolvar::providers {

namespace {

using content::ProjectType;

// Positions matter in these key tables: read_record takes its required keys as indexes into them
// and its targets in the same order. Inserting a key in the middle shifts the indexes at the place
// of use.
constexpr std::array<std::string_view, 13> kModKeys{
    "id",      "classId",    "name",  "slug",        "summary",     "downloadCount", "logo",
    "authors", "categories", "links", "latestFiles", "dateCreated", "dateModified"};
constexpr std::array<std::string_view, 11> kCfFileKeys{
    "id",           "modId",  "displayName", "fileName", "downloadUrl",  "gameVersions",
    "dependencies", "hashes", "fileLength",  "fileDate", "downloadCount"};
constexpr std::array<std::string_view, 2> kLogoKeys{"thumbnailUrl", "url"};
constexpr std::array<std::string_view, 1> kNameKeys{"name"};
constexpr std::array<std::string_view, 1> kLinksKeys{"websiteUrl"};
constexpr std::array<std::string_view, 2> kCfDependencyKeys{"modId", "relationType"};
constexpr std::array<std::string_view, 2> kCfHashKeys{"value", "algo"};
constexpr std::array<std::string_view, 1> kDataKeys{"data"};
constexpr std::array<std::string_view, 2> kSearchKeys{"data", "pagination"};
constexpr std::array<std::string_view, 4> kPaginationKeys{"index", "pageSize", "resultCount", "totalCount"};

constexpr std::uint32_t kGameId = 432;
constexpr std::uint32_t kFilePageSize = 50;
constexpr std::uint32_t kLargestSearchPage = 50;

// A record of one required text member `name` (authors, categories).
std::string read_named(json::Cursor& c) {
  std::string name;
  json::read_record(c, kNameKeys, {0}, name);
  return name;
}

CfLogo read_logo(json::Cursor& c) {
  CfLogo logo;
  // No key is required, so a logo with neither address is still accepted and leaves both unset.
  json::read_record(c, kLogoKeys, {}, logo.thumbnail_url, logo.url);
  return logo;
}

CfLinks read_links(json::Cursor& c) {
  CfLinks links;
  json::read_record(c, kLinksKeys, {}, links.website_url);
  return links;
}

CfFileDependency read_cf_dependency(json::Cursor& c) {
  CfFileDependency d;
  json::read_record(c, kCfDependencyKeys, {0, 1}, d.mod_id, d.relation_type);
  return d;
}

CfHash read_hash(json::Cursor& c) {
  CfHash h;
  json::read_record(c, kCfHashKeys, {0, 1}, h.value, h.algo);
  return h;
}

CfPagination read_pagination(json::Cursor& c) {
  CfPagination p;
  json::read_record(c, kPaginationKeys, {0, 1, 2, 3}, p.index, p.page_size, p.result_count, p.total_count);
  return p;
}

// The value of {"data": ...} read by `read`.
template <typename Read>
auto read_data(json::Cursor& c, Read read) {
  // decltype does not evaluate the call, so the cursor has not moved when the record is read
  // below. The result type must be default-constructible.
  decltype(read(c)) data{};
  json::read_record(c, kDataKeys, {0}, json::with(data, read));
  return data;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Only A to Z change, whatever the locale; the bytes of other UTF-8 characters pass through
  // untouched.
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool is_loader_name(std::string_view lowered) {
  return lowered == "forge" || lowered == "fabric" || lowered == "quilt" || lowered == "neoforge";
}

bool is_game_version(std::string_view entry) {
  // CurseForge mixes versions, loaders and other labels in one list, so the first character
  // decides: "1.20.1" and "23w31a" count as versions, "Client" does not.
  return !entry.empty() && entry.front() >= '0' && entry.front() <= '9';
}

std::optional<ProjectType> project_type_of_class(std::uint32_t class_id) {
  switch (class_id) {
    case 6:
      return ProjectType::mod;
    case 12:
      return ProjectType::resourcepack;
    case 6552:
      return ProjectType::shader;
    case 4471:
      return ProjectType::modpack;
    default:
      // Other classes have no type here, among them 6945, which class_id_of can send;
      // curseforge_mod_to_project then uses the type its caller supplies.
      return std::nullopt;
  }
}

std::uint32_t class_id_of(ProjectType type) {
  // Indexed by the numeric value of the enumerator, so the order must follow ProjectType, and a
  // new enumerator needs an entry or the access runs past the end.
  static constexpr std::array<std::uint32_t, 5> ids{6, 12, 6552, 4471, 6945};
  return ids[static_cast<std::size_t>(type)];
}

std::uint32_t sort_field_of(content::SearchSort sort) {
  // Indexed by the value of SearchSort under the same rule as the class ids; the first and last
  // entries share field 2.
  static constexpr std::array<std::uint32_t, 5> fields{2, 6, 3, 11, 2};
  return fields[static_cast<std::size_t>(sort)];
}

// "+"? digits, within u32.
std::optional<std::uint32_t> parse_file_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value below 2^32, so the next multiplication cannot
    // overflow 64 bits. 4294967295 is accepted, 4294967296 is refused, and leading zeros do no
    // harm.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

CfFile read_cf_file(json::Cursor& c) {
  CfFile f;
  // Required are the ids, both names, the length, the date and the download count. The download
  // address, game versions, dependencies and hashes (positions 4 to 7) may be missing.
  json::read_record(c, kCfFileKeys, {0, 1, 2, 3, 8, 9, 10}, f.id, f.mod_id, f.display_name, f.file_name,
                    f.download_url, f.game_versions,
                    json::with(f.dependencies, json::list_of(read_cf_dependency)),
                    json::with(f.hashes, json::list_of(read_hash)), f.file_length, f.file_date,
                    json::with(f.download_count, &json::Cursor::read_whole_u64));
  return f;
}

CfMod read_cf_mod(json::Cursor& c) {
  CfMod m;
  // Required are id, name, slug, summary and downloadCount. The class id at position 1 may be
  // missing, which the converter covers with its fallback type.
  json::read_record(
      c, kModKeys, {0, 2, 3, 4, 5}, m.id, m.class_id, m.name, m.slug, m.summary,
      json::with(m.download_count, &json::Cursor::read_whole_u64),
      json::with(m.logo, json::nullable(read_logo)), json::with(m.authors, json::list_of(read_named)),
      json::with(m.categories, json::list_of(read_named)), json::with(m.links, json::nullable(read_links)),
      json::with(m.latest_files, json::list_of(read_cf_file)), m.date_created, m.date_modified);
  return m;
}

CfMod read_cf_mod_response(json::Cursor& cursor) {
  return read_data(cursor, read_cf_mod);
}

std::vector<CfFile> read_cf_files_response(json::Cursor& cursor) {
  return read_data(cursor, json::list_of(read_cf_file));
}

CfSearchResponse read_cf_search_response(json::Cursor& c) {
  CfSearchResponse r;
  json::read_record(c, kSearchKeys, {0, 1}, json::with(r.data, json::list_of(read_cf_mod)),
                    json::with(r.pagination, read_pagination));
  return r;
}

content::ModProject curseforge_mod_to_project(CfMod&& mod, ProjectType fallback) {
  content::ModProject p;
  p.source = content::ContentSource::curseforge;
  p.project_type = project_type_of_class(mod.class_id).value_or(fallback);
  p.id = std::to_string(mod.id);
  p.slug = std::move(mod.slug);
  p.name = std::move(mod.name);
  p.summary = std::move(mod.summary);
  // Only the first author is kept, and a mod without authors leaves the field unset.
  if (!mod.authors.empty()) p.author = std::move(mod.authors.front());
  // The thumbnail is preferred, and the logo's main address is used only when there is no
  // thumbnail.
  if (mod.logo)
    p.icon_url = mod.logo->thumbnail_url ? std::move(mod.logo->thumbnail_url) : std::move(mod.logo->url);
  p.downloads = mod.download_count;
  p.categories = std::move(mod.categories);
  // Gathers labels across the latest files without removing repeats: two files that both list
  // "1.20.1" add it twice. Loaders keep their spelling here, for example "Fabric", whereas
  // curseforge_file_to_version stores "fabric".
  for (auto& file : mod.latest_files) {
    for (auto& entry : file.game_versions) {
      if (entry.empty()) continue;
      if (is_loader_name(lower_ascii(entry))) {
        p.loaders.push_back(entry);
      } else if (is_game_version(entry)) {
        p.game_versions.push_back(entry);
      }
    }
  }
  if (mod.links) p.source_url = std::move(mod.links->website_url);
  p.date_created = std::move(mod.date_created);
  p.date_updated = std::move(mod.date_modified);
  return p;
}

content::ModVersion curseforge_file_to_version(CfFile&& file, ProjectType type) {
  content::ModVersion v;
  v.source = content::ContentSource::curseforge;
  v.project_type = type;
  v.id = std::to_string(file.id);
  v.project_id = std::to_string(file.mod_id);
  v.name = std::move(file.display_name);
  // Labels that are neither a loader nor a version are dropped. The loader test comes first and
  // works on the lower-case copy, so the entry is still intact when it is moved as a version.
  for (auto& entry : file.game_versions) {
    std::string lowered = lower_ascii(entry);
    if (is_loader_name(lowered)) {
      v.loaders.push_back(std::move(lowered));
    } else if (is_game_version(entry)) {
      v.game_versions.push_back(std::move(entry));
    }
  }
  content::ModFile out;
  // Copied, because file_name is moved into version_number further down.
  out.filename = file.file_name;
  // A file without a download address is still returned, with an empty url, so callers must check
  // for that before downloading.
  out.url = file.download_url.value_or("");
  out.primary = true;
  out.size = file.file_length;
  // Algorithm 1 is the entry taken as SHA-1. Hashes with other numbers are ignored, and without a
  // match sha1 keeps its default.
  const auto sha1 =
      std::find_if(file.hashes.begin(), file.hashes.end(), [](const CfHash& h) { return h.algo == 1; });
  if (sha1 != file.hashes.end()) out.sha1 = std::move(sha1->value);
  v.files.push_back(std::move(out));
  v.version_number = std::move(file.file_name);
  v.date_published = std::move(file.file_date);
  v.downloads = file.download_count;
  // No release type is among the keys read from a file, so the word is fixed.
  v.version_type = "release";
  return v;
}

content::SearchResult curseforge_search_result(CfSearchResponse&& response, ProjectType query_type) {
  content::SearchResult result;
  result.hits.reserve(response.data.size());
  for (auto& mod : response.data)
    result.hits.push_back(curseforge_mod_to_project(std::move(mod), query_type));
  // Offset and limit come from the reply and not from the query, so they describe the page the
  // server reports, which can be smaller than the one the caller asked for.
  result.offset = response.pagination.index;
  result.limit = response.pagination.page_size;
  result.total_hits = response.pagination.total_count;
  return result;
}

std::optional<std::uint32_t> curseforge_mod_loader_type(std::string_view loader) {
  const std::string lowered = lower_ascii(loader);
  if (lowered == "forge") return 1;
  if (lowered == "fabric") return 4;
  if (lowered == "quilt") return 5;
  if (lowered == "neoforge") return 6;
  // Callers leave the loader filter out of the request in this case, so an unknown loader widens
  // the result and is not an error.
  return std::nullopt;
}

content::ModProject fetch_curseforge_mod(const CurseForgeClient& client, std::string_view id,
                                         std::stop_token stop) {
  return curseforge_mod_to_project(client.get_json("/v1/mods/" + url_encode(id), read_cf_mod_response, stop),
                                   ProjectType::mod);
}

std::vector<content::ModProject> curseforge_get_projects(const CurseForgeClient& client,
                                                         std::span<const std::string> ids,
                                                         std::stop_token stop) {
  std::vector<content::ModProject> out;
  // Sends one request per id, one after another. The result keeps the order of the ids but can be
  // shorter, so match by project id and not by index. A missing API key fails on each id and gives
  // an empty list; exceptions other than CommandError end the call.
  for (const auto& id : ids) {
    try {
      out.push_back(fetch_curseforge_mod(client, id, stop));
    } catch (const CommandError& e) {
      log::debug("curseforge", "project " + id + " left out: " + describe_failure(e));
    }
  }
  return out;
}

content::ModVersion fetch_curseforge_files_by_ids(const CurseForgeClient& client, std::string_view version_id,
                                                  std::stop_token stop) {
  // Checked before any request, because the id goes into the body as a number. "+12" is read as
  // 12, while "12a", "+" and an empty text are refused.
  const std::optional<std::uint32_t> id = parse_file_id(version_id);
  if (!id) {
    throw make_command_error(ErrorKind::invalid_input, "This CurseForge file could not be found.",
                             "invalid file id: " + std::string(version_id));
  }
  // The nested braces build an object with a one-element array, for example {"fileIds":[12]}.
  std::vector<CfFile> files =
      client.post_json("/v1/mods/files", Json{{"fileIds", Json::array({*id})}}, read_cf_files_response, stop);
  if (files.empty()) throw not_found_error("This CurseForge file");
  // A file record does not tell its project's class, so the version is labelled as a mod whatever
  // it belongs to.
  return curseforge_file_to_version(std::move(files.front()), ProjectType::mod);
}

std::vector<content::ModVersion> fetch_curseforge_mod_files(const CurseForgeClient& client,
                                                            std::string_view project_id,
                                                            const std::optional<std::string>& game_version,
                                                            const std::optional<std::string>& loader,
                                                            ProjectType type, std::stop_token stop) {
  // Asks for a single page, so a project with more than 50 files yields only the first page of
  // them.
  std::string path =
      "/v1/mods/" + url_encode(project_id) + "/files?pageSize=" + std::to_string(kFilePageSize);
  // The loader filter is sent for mods only; for other types a given loader is ignored.
  if (loader && type == ProjectType::mod) {
    if (const auto number = curseforge_mod_loader_type(*loader))
      path += "&modLoaderType=" + std::to_string(*number);
  }
  // The version is dereferenced straight away, so filter_applies has to be false for an unset one.
  if (content::filter_applies(game_version)) path += "&gameVersion=" + url_encode(*game_version);
  std::vector<CfFile> files = client.get_json(path, read_cf_files_response, stop);
  std::vector<content::ModVersion> out;
  out.reserve(files.size());
  for (auto& file : files) out.push_back(curseforge_file_to_version(std::move(file), type));
  return out;
}

std::string curseforge_search_path(const content::SearchQuery& q) {
  // A limit of 0 asks for 1 result and a limit of 200 for 50; the offset is passed on unchanged.
  const std::uint32_t page_size = std::clamp<std::uint32_t>(q.limit, 1, kLargestSearchPage);
  std::string path = "/v1/mods/search?gameId=" + std::to_string(kGameId) +
                     "&classId=" + std::to_string(class_id_of(q.project_type)) +
                     "&sortField=" + std::to_string(sort_field_of(q.sort)) +
                     "&sortOrder=desc&index=" + std::to_string(q.offset) +
                     "&pageSize=" + std::to_string(page_size);
  // An empty query drops the parameter, leaving a listing ordered by the sort field alone.
  if (!q.query.empty()) path += "&searchFilter=" + url_encode(q.query);
  if (q.loader && q.project_type == ProjectType::mod) {
    if (const auto number = curseforge_mod_loader_type(*q.loader))
      path += "&modLoaderType=" + std::to_string(*number);
  }
  if (content::filter_applies(q.game_version)) path += "&gameVersion=" + url_encode(*q.game_version);
  return path;
}

content::SearchResult search_curseforge_mods(const CurseForgeClient& client,
                                             const content::SearchQuery& query, std::stop_token stop) {
  // The client would raise the same error while sending; testing first ends the search before a
  // path is built. The key is read again for the request itself.
  if (!client.is_configured()) throw missing_api_key_error();
  return curseforge_search_result(
      client.get_json(curseforge_search_path(query), read_cf_search_response, stop), query.project_type);
}

}  // namespace tolvar::providers
