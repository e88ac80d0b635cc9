#include "services/providers/modrinth/modrinth_projects.hpp"

#include <array>

namespace tolvar::providers {

namespace {

constexpr std::array<std::string_view, 18> kProjectKeys{
    "id",       "project_type", "slug",       "title",      "description", "body",
    "icon_url", "downloads",    "followers",  "categories", "loaders",     "game_versions",
    "license",  "gallery",      "source_url", "published",  "updated",     "team"};
constexpr std::array<std::string_view, 2> kLicenseKeys{"id", "name"};
constexpr std::array<std::string_view, 1> kGalleryKeys{"url"};

// More ids than this go out in several requests, so no address grows without bound.
constexpr std::size_t kIdsPerRequest = 100;

RawProjectLicense read_license(json::Cursor& c) {
  RawProjectLicense license;
  json::RecordFields fields(kLicenseKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        license.id = json::read_optional_string(c);
        break;
      case 1:
        license.name = json::read_optional_string(c);
        break;
      default:
        c.skip();
    }
  }
  return license;
}

RawGalleryImage read_gallery_image(json::Cursor& c) {
  RawGalleryImage image;
  json::RecordFields fields(kGalleryKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    if (fields.take(c, key) == 0) {
      image.url = c.read_string();
    } else {
      c.skip();
    }
  }
  fields.require(c, {0});
  return image;
}

}  // namespace

RawProject read_raw_project(json::Cursor& c) {
  RawProject p;
  json::RecordFields fields(kProjectKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        p.id = c.read_string();
        break;
      case 1:
        p.project_type = c.read_string();
        break;
      case 2:
        p.slug = c.read_string();
        break;
      case 3:
        p.title = c.read_string();
        break;
      case 4:
        p.description = c.read_string();
        break;
      case 5:
        p.body = json::read_optional_string(c);
        break;
      case 6:
        p.icon_url = json::read_optional_string(c);
        break;
      case 7:
        p.downloads = c.read_u64();
        break;
      case 8:
        p.followers = c.read_u64();
        break;
      case 9:
        p.categories = json::read_string_list(c);
        break;
      case 10:
        p.loaders = json::read_string_list(c);
        break;
      case 11:
        p.game_versions = json::read_string_list(c);
        break;
      case 12:
        if (!c.at_null()) p.license = read_license(c);
        break;
      case 13:
        p.gallery = json::read_list(c, read_gallery_image);
        break;
      case 14:
        p.source_url = json::read_optional_string(c);
        break;
      case 15:
        p.published = json::read_optional_string(c);
        break;
      case 16:
        p.updated = json::read_optional_string(c);
        break;
      case 17:
        p.team = c.read_string();
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 2, 3, 4, 7, 8});
  return p;
}

content::ProjectType modrinth_project_type(std::string_view text) {
  using content::ProjectType;
  if (text == "resourcepack") return ProjectType::resourcepack;
  if (text == "shader") return ProjectType::shader;
  if (text == "modpack") return ProjectType::modpack;
  if (text == "datapack") return ProjectType::datapack;
  return ProjectType::mod;
}

content::ModProject raw_project_to_mod_project(RawProject&& raw) {
  content::ModProject p;
  p.source = content::ContentSource::modrinth;
  p.project_type = modrinth_project_type(raw.project_type);
  p.id = std::move(raw.id);
  p.slug = std::move(raw.slug);
  p.name = std::move(raw.title);
  p.summary = std::move(raw.description);
  p.description = std::move(raw.body);
  p.icon_url = std::move(raw.icon_url);
  p.downloads = raw.downloads;
  p.followers = raw.followers;
  p.categories = std::move(raw.categories);
  p.loaders = std::move(raw.loaders);
  p.game_versions = std::move(raw.game_versions);
  if (raw.license) p.license = raw.license->name ? std::move(raw.license->name) : std::move(raw.license->id);
  p.gallery.reserve(raw.gallery.size());
  for (auto& image : raw.gallery) p.gallery.push_back(std::move(image.url));
  p.source_url = std::move(raw.source_url);
  p.date_created = std::move(raw.published);
  p.date_updated = std::move(raw.updated);
  return p;
}

content::ModProject fetch_project(const ModrinthClient& client, std::string_view id, std::stop_token stop) {
  RawProject raw = client.get_json("/project/" + url_encode(id), read_raw_project, stop);
  return raw_project_to_mod_project(std::move(raw));
}

std::vector<content::ModProject> fetch_projects(const ModrinthClient& client,
                                                std::span<const std::string> ids, std::stop_token stop) {
  std::vector<content::ModProject> out;
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerRequest) {
    const auto chunk = ids.subspan(start, std::min(kIdsPerRequest, ids.size() - start));
    Json list = Json::array();
    for (const auto& id : chunk) list.push_back(id);
    std::vector<RawProject> raws = client.get_json(
        "/projects?ids=" + url_encode(json::dump_compact(list)),
        [](json::Cursor& c) { return json::read_list(c, read_raw_project); }, stop);
    for (auto& raw : raws) out.push_back(raw_project_to_mod_project(std::move(raw)));
  }
  return out;
}

}  // namespace tolvar::providers
