/*
 * Turns Modrinth project answers into ModProject records. A fetch sends its request through the
 * client, which runs read_raw_project on the answer; that fills most of the project directly and
 * keeps the type as text. raw_project_to_mod_project then sets the final type, so a record is
 * complete only after both steps. Single and batch fetches share this path, and errors from the
 * client pass through.
 */
#include "services/providers/modrinth/modrinth_projects.hpp"

#include <array>

namespace tolvar::providers {

namespace {

// The order is binding: read_raw_project lists its targets in this same order and names required
// keys by position. A key inserted in the middle shifts the numbers after it.
constexpr std::array<std::string_view, 18> kProjectKeys{
    "id",       "project_type", "slug",       "title",      "description", "body",
    "icon_url", "downloads",    "followers",  "categories", "loaders",     "game_versions",
    "license",  "gallery",      "source_url", "published",  "updated",     "team"};
constexpr std::array<std::string_view, 2> kLicenseKeys{"id", "name"};
constexpr std::array<std::string_view, 1> kGalleryKeys{"url"};

// More ids than this go out in several requests, so no address grows without bound.
constexpr std::size_t kIdsPerRequest = 100;

// The license object's name, else its id; none for null.
std::optional<std::string> read_license(json::Cursor& c) {
  if (c.at_null()) return std::nullopt;
  std::optional<std::string> id;
  std::optional<std::string> name;
  json::read_record(c, kLicenseKeys, {}, id, name);
  // The id stands in only when no name was read: an id of "MIT" alone gives "MIT", while a name
  // that is present wins even if empty. With neither, the result is none.
  return name ? std::move(name) : std::move(id);
}

std::string read_gallery_url(json::Cursor& c) {
  std::string url;
  json::read_record(c, kGalleryKeys, {0}, url);
  return url;
}

}  // namespace

RawProject read_raw_project(json::Cursor& c) {
  RawProject raw;
  content::ModProject& p = raw.project;
  // Positions 0, 2, 3, 4, 7 and 8 are id, slug, title, description, downloads and followers.
  // project_type is not among them; if absent, its text stays empty and maps to mod.
  json::read_record(c, kProjectKeys, {0, 2, 3, 4, 7, 8}, p.id, raw.project_type, p.slug, p.name, p.summary,
                    p.description, p.icon_url, p.downloads, p.followers, p.categories, p.loaders,
                    p.game_versions, json::with(p.license, read_license),
                    json::with(p.gallery, json::list_of(read_gallery_url)), p.source_url, p.date_created,
                    p.date_updated, raw.team);
  return raw;
}

// The comparison is exact and case-sensitive, so "Shader" is a mod.
content::ProjectType modrinth_project_type(std::string_view text) {
  using content::ProjectType;
  if (text == "resourcepack") return ProjectType::resourcepack;
  if (text == "shader") return ProjectType::shader;
  if (text == "modpack") return ProjectType::modpack;
  if (text == "datapack") return ProjectType::datapack;
  return ProjectType::mod;
}

content::ModProject raw_project_to_mod_project(RawProject&& raw) {
  // Moves only the project member, so raw.project_type is still intact for the next line. The team
  // is dropped here.
  content::ModProject p = std::move(raw.project);
  p.project_type = modrinth_project_type(raw.project_type);
  return p;
}

content::ModProject fetch_project(const ModrinthClient& client, std::string_view id, std::stop_token stop) {
  // The id becomes one path segment; unencoded, a "/" or "?" in it would change the address.
  RawProject raw = client.get_json("/project/" + url_encode(id), read_raw_project, stop);
  return raw_project_to_mod_project(std::move(raw));
}

std::vector<content::ModProject> fetch_projects(const ModrinthClient& client,
                                                std::span<const std::string> ids, std::stop_token stop) {
  std::vector<content::ModProject> out;
  // With 250 ids the chunks start at 0, 100 and 200 and hold 100, 100 and 50. They are sent one
  // after the other, and a failing chunk throws away the projects already read.
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerRequest) {
    const auto chunk = ids.subspan(start, std::min(kIdsPerRequest, ids.size() - start));
    Json list = Json::array();
    for (const auto& id : chunk) list.push_back(id);
    std::vector<RawProject> raws = client.get_json(
        "/projects?ids=" + url_encode(json::dump_compact(list)),
        [](json::Cursor& c) { return json::read_list(c, read_raw_project); }, stop);
    // Projects are added as the answer lists them, without matching them to the ids; callers
    // should pair them by id, not by position.
    for (auto& raw : raws) out.push_back(raw_project_to_mod_project(std::move(raw)));
  }
  return out;
}

}  // namespace tolvar::providers
