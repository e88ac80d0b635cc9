#include "services/providers/modrinth/modrinth_versions.hpp"

#include <array>

namespace tolvar::providers {

namespace {

constexpr std::array<std::string_view, 12> kVersionKeys{
    "id",           "project_id", "name",      "version_number", "changelog", "dependencies", "game_versions",
    "version_type", "loaders",    "downloads", "date_published", "files"};
constexpr std::array<std::string_view, 4> kDependencyKeys{"version_id", "project_id", "file_name",
                                                          "dependency_type"};
constexpr std::array<std::string_view, 5> kFileKeys{"hashes", "url", "filename", "primary", "size"};
constexpr std::array<std::string_view, 2> kHashKeys{"sha1", "sha512"};

RawVersionDependency read_dependency(json::Cursor& c) {
  RawVersionDependency d;
  json::RecordFields fields(kDependencyKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        d.version_id = json::read_optional_string(c);
        break;
      case 1:
        d.project_id = json::read_optional_string(c);
        break;
      case 2:
        d.file_name = json::read_optional_string(c);
        break;
      case 3:
        d.dependency_type = content::parse_dependency_type(c.read_string());
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {3});
  return d;
}

RawFileHashes read_hashes(json::Cursor& c) {
  RawFileHashes h;
  json::RecordFields fields(kHashKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        h.sha1 = json::read_optional_string(c);
        break;
      case 1:
        h.sha512 = json::read_optional_string(c);
        break;
      default:
        c.skip();
    }
  }
  return h;
}

RawVersionFile read_file(json::Cursor& c) {
  RawVersionFile f;
  json::RecordFields fields(kFileKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        f.hashes = read_hashes(c);
        break;
      case 1:
        f.url = c.read_string();
        break;
      case 2:
        f.filename = c.read_string();
        break;
      case 3:
        f.primary = c.read_bool();
        break;
      case 4:
        f.size = c.read_u64();
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 1, 2, 3, 4});
  return f;
}

// The query value of a one-element filter: the JSON array text, percent-encoded.
std::string encoded_filter(std::string_view value) {
  return url_encode(json::dump_compact(Json::array({std::string(value)})));
}

}  // namespace

RawVersion read_raw_version(json::Cursor& c) {
  RawVersion v;
  json::RecordFields fields(kVersionKeys);
  c.begin_object();
  std::string_view key;
  while (c.next_key(key)) {
    switch (fields.take(c, key)) {
      case 0:
        v.id = c.read_string();
        break;
      case 1:
        v.project_id = c.read_string();
        break;
      case 2:
        v.name = c.read_string();
        break;
      case 3:
        v.version_number = c.read_string();
        break;
      case 4:
        v.changelog = json::read_optional_string(c);
        break;
      case 5:
        v.dependencies = json::read_list(c, read_dependency);
        break;
      case 6:
        v.game_versions = json::read_string_list(c);
        break;
      case 7:
        v.version_type = c.read_string();
        break;
      case 8:
        v.loaders = json::read_string_list(c);
        break;
      case 9:
        v.downloads = c.read_u64();
        break;
      case 10:
        v.date_published = c.read_string();
        break;
      case 11:
        v.files = json::read_list(c, read_file);
        break;
      default:
        c.skip();
    }
  }
  fields.require(c, {0, 1, 2, 3, 7, 9, 10});
  return v;
}

content::ModVersion into_mod_version(RawVersion&& raw) {
  content::ModVersion v;
  v.source = content::ContentSource::modrinth;
  v.project_type = content::ProjectType::mod;
  v.id = std::move(raw.id);
  v.project_id = std::move(raw.project_id);
  v.name = std::move(raw.name);
  v.version_number = std::move(raw.version_number);
  v.changelog = std::move(raw.changelog);
  v.loaders = std::move(raw.loaders);
  v.game_versions = std::move(raw.game_versions);
  v.dependencies.reserve(raw.dependencies.size());
  for (auto& d : raw.dependencies) {
    v.dependencies.push_back({std::move(d.project_id), std::move(d.version_id), d.dependency_type,
                              std::nullopt, std::move(d.file_name)});
  }
  v.files.reserve(raw.files.size());
  for (auto& f : raw.files) {
    v.files.push_back({std::move(f.filename), std::move(f.url), f.primary, f.size, std::move(f.hashes.sha1),
                       std::move(f.hashes.sha512)});
  }
  v.date_published = std::move(raw.date_published);
  v.downloads = raw.downloads;
  v.version_type = std::move(raw.version_type);
  return v;
}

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

std::string project_versions_path(std::string_view project_id, const std::optional<std::string>& loader,
                                  const std::optional<std::string>& game_version, content::ProjectType type) {
  std::string path = "/project/" + url_encode(project_id) + "/version?";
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
    out.back().project_type = type;
  }
  return out;
}

std::vector<std::pair<std::string, RawVersion>> read_version_files_response(json::Cursor& cursor) {
  std::vector<std::pair<std::string, RawVersion>> members;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    std::string hash(key);
    members.emplace_back(std::move(hash), read_raw_version(cursor));
  }
  return members;
}

std::unordered_map<std::string, content::ModVersion> post_versions_by_hashes(
    const ModrinthClient& client, std::span<const std::string> hashes, std::stop_token stop) {
  std::unordered_map<std::string, content::ModVersion> out;
  if (hashes.empty()) return out;
  Json body = Json::object();
  body["hashes"] = Json::array();
  for (const auto& h : hashes) body["hashes"].push_back(h);
  body["algorithm"] = "sha1";
  // Members in answer order; a hash given twice keeps its later version.
  std::vector<std::pair<std::string, RawVersion>> raws =
      client.post_json("/version_files", body, read_version_files_response, stop);
  out.reserve(raws.size());
  for (auto& [hash, raw] : raws) out.insert_or_assign(std::move(hash), into_mod_version(std::move(raw)));
  return out;
}

}  // namespace tolvar::providers
