/*
 * Answers a Modrinth-style API from projects and versions held in memory, with one regex handler
 * that works out each reply at request time, so additions show up in the next request. File
 * contents are served by a second server, files_, whose addresses are written into the version
 * JSON. mutex_ guards the stored data and the delay between the test and the handler threads.
 */
#include "support/fake_modrinth_catalog.hpp"

#include <algorithm>
#include <regex>
#include <thread>

#include "util/hash.hpp"

namespace tolvar::test {
namespace {

// The values of a filter such as loaders=["fabric"]; empty when the request has none.
std::vector<std::string> filter_values(const httplib::Request& req, const std::string& key) {
  // Parses the parameter as a JSON array: loaders=["fabric","quilt"] gives two strings. A missing
  // parameter and an empty array both give an empty list, which overlaps() treats as no filter.
  if (!req.has_param(key)) return {};
  std::vector<std::string> out;
  for (const auto& value : json::parse_strict(req.get_param_value(key)))
    out.push_back(value.get<std::string>());
  return out;
}

// True when the lists share at least one entry: {"fabric"} passes a filter of {"quilt","fabric"},
// {"forge"} does not. With a filter set, an empty `have` never passes.
bool overlaps(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  return std::any_of(have.begin(), have.end(), [&](const auto& h) {
    return std::find(wanted.begin(), wanted.end(), h) != wanted.end();
  });
}

}  // namespace

FakeModrinthCatalog::FakeModrinthCatalog() {
  api_.on_regex("GET", "/v2/.*", [this](const httplib::Request& req, httplib::Response& res) {
    // [^/]+ stops at a slash, so the project pattern cannot also match a path ending in /version.
    // Being static, the patterns are compiled only once.
    static const std::regex project_path("/v2/project/([^/]+)");
    static const std::regex versions_path("/v2/project/([^/]+)/version");
    static const std::regex version_path("/v2/version/([^/]+)");
    const std::string not_found = R"({"error":"not_found","description":"none"})";
    std::smatch match;
    std::chrono::milliseconds delay;
    {
      // The delay is copied out and slept without the lock, so delayed requests overlap instead of
      // queueing behind each other. It applies to every API reply, 404s included, but not to
      // downloads from files_.
      std::lock_guard lock(mutex_);
      delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    if (std::regex_match(req.path, match, project_path)) {
      auto it = projects_.find(match[1]);
      return it == projects_.end() ? reply(res, 404, not_found) : reply(res, 200, it->second.dump());
    }
    if (std::regex_match(req.path, match, versions_path)) {
      auto project = projects_.find(match[1]);
      if (project == projects_.end()) return reply(res, 404, not_found);
      const auto loaders = filter_values(req, "loaders");
      const auto game_versions = filter_values(req, "game_versions");
      Json list = Json::array();
      // Lists the version added last first, without looking at date_published. The project may
      // have been asked for by slug, so versions are compared with the id in its stored JSON.
      for (auto it = versions_.rbegin(); it != versions_.rend(); ++it)
        if (it->project_id == project->second["id"] && overlaps(it->loaders, loaders) &&
            overlaps(it->game_versions, game_versions))
          list.push_back(version_json(*it));
      return reply(res, 200, list.dump());
    }
    if (req.path == "/v2/tag/category") return reply(res, 200, "[]");  // the connectivity probe
    if (std::regex_match(req.path, match, version_path)) {
      // An id that no version has falls through to the 404 at the end.
      for (const auto& version : versions_)
        if (version.id == match[1]) return reply(res, 200, version_json(version).dump());
    }
    reply(res, 404, not_found);
  });
}

void FakeModrinthCatalog::reply(httplib::Response& res, int status, const std::string& body) const {
  res.status = status;
  // httplib compresses a bare "application/json" body with brotli at its highest quality, some milliseconds
  // a reply; the charset parameter keeps replies plain so timed runs measure the client, not the fake.
  res.set_content(body, "application/json; charset=utf-8");
}

void FakeModrinthCatalog::add_project(const std::string& id, const std::string& slug,
                                      const std::string& title, const std::string& icon_url,
                                      const std::vector<std::string>& loaders) {
  Json project = {{"id", id},
                  {"slug", slug},
                  {"title", title},
                  {"description", title},
                  {"project_type", "mod"},
                  {"downloads", 1},
                  {"followers", 1},
                  {"categories", Json::array()},
                  {"loaders", loaders},
                  {"game_versions", Json::array()}};
  // Without an icon the key is left out altogether rather than sent as an empty string.
  if (!icon_url.empty()) project["icon_url"] = icon_url;
  std::lock_guard lock(mutex_);
  // Stored under both keys so /v2/project/ answers to the id and to the slug alike.
  projects_[id] = project;
  projects_[slug] = project;
}

void FakeModrinthCatalog::add_version(CatalogVersion version) {
  // The file gets its route before the version becomes visible, so a client that sees the version
  // can already download it. The project need not exist yet, but its version list answers 404
  // until it does.
  files_.serve("/data/" + version.project_id + "/versions/" + version.id + "/" + version.file_name,
               version.file_content);
  std::lock_guard lock(mutex_);
  versions_.push_back(std::move(version));
}

void FakeModrinthCatalog::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // A request already sleeping keeps the delay it read; the new value applies to those that read
  // it afterwards.
  delay_ = delay;
}

// Called by the request handler with mutex_ held, so it must not lock it. Hashes and size are
// computed from the stored content on each call and therefore match what files_ serves.
Json FakeModrinthCatalog::version_json(const CatalogVersion& version) const {
  Json dependencies = Json::array();
  for (const auto& d : version.dependencies)
    dependencies.push_back({{"project_id", d.project_id},
                            {"version_id", nullptr},
                            {"file_name", nullptr},
                            {"dependency_type", d.dependency_type}});
  Json file = {{"hashes",
                {{"sha1", sha1_hex(version.file_content)},
                 {"sha512", hash_hex(HashAlgorithm::sha512, version.file_content)}}},
               {"url", files_.url("/data/" + version.project_id + "/versions/" + version.id + "/" +
                                  version.file_name)},
               {"filename", version.file_name},
               {"primary", true},
               {"size", version.file_content.size()}};
  return {{"id", version.id},
          {"project_id", version.project_id},
          {"name", version.version_number},
          {"version_number", version.version_number},
          {"changelog", nullptr},
          {"dependencies", dependencies},
          {"game_versions", version.game_versions},
          {"version_type", "release"},
          {"loaders", version.loaders},
          {"downloads", 1},
          {"date_published", version.date_published},
          {"files", Json::array({file})}};
}

}  // namespace tolvar::test
