/*
 * Answers hash lookups and project queries from two maps of JSON text that add_file and
 * add_project fill. The constructor hooks the handlers onto a server the caller owns, and they
 * capture this object, so it must outlive the requests they answer. One mutex guards the maps, the
 * failure switch and the lookup log, so a test can change them while the server is answering.
 */
#include "support/fake_modrinth_files.hpp"

#include "util/hash.hpp"
#include "util/json.hpp"

namespace tolvar::test {

FakeModrinthFiles::FakeModrinthFiles(FakeHttpServer& server) : server_(server) {
  server_.serve("/v2/tag/category", "[]", "application/json");
  // A hash with no entry is left out of the reply and is no error: two hashes asked with one known
  // give an object with one key.
  server_.on("POST", "/v2/version_files", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = json::parse_strict(req.body);
    std::lock_guard lock(mutex_);
    std::vector<std::string> hashes;
    Json out = Json::object();
    for (const auto& h : body.at("hashes")) {
      hashes.push_back(h.get<std::string>());
      if (auto it = versions_by_sha1_.find(hashes.back()); it != versions_by_sha1_.end()) {
        out[hashes.back()] = json::parse_strict(it->second);
      }
    }
    // Unknown hashes are logged too, in the order asked. The move comes last because the loop
    // still reads hashes.back().
    lookups_.push_back(std::move(hashes));
    res.set_content(out.dump(), "application/json");
  });
  server_.on("GET", "/v2/projects", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (fail_projects_) {
      res.status = 500;
      return;
    }
    Json out = Json::array();
    // The ids parameter is itself a JSON array in text, such as ["a","b"]. Unknown ids are skipped
    // and the rest keep the order of the request.
    for (const auto& id : json::parse_strict(req.get_param_value("ids"))) {
      if (auto it = projects_.find(id.get<std::string>()); it != projects_.end()) {
        out.push_back(json::parse_strict(it->second));
      }
    }
    res.set_content(out.dump(), "application/json");
  });
  server_.on_regex("GET", "/v2/project/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto it = projects_.find(req.path.substr(std::string("/v2/project/").size()));
    // The failure switch wins over a missing project, so an unknown id also answers 500 while it
    // is on.
    if (fail_projects_ || it == projects_.end()) {
      res.status = fail_projects_ ? 500 : 404;
      return;
    }
    res.set_content(it->second, "application/json");
  });
}

// The version is filed under the true digest of the bytes even when listed_digest is false, so the
// lookup still finds it while its file entry names another digest. Adding the same bytes again
// replaces the earlier version.
void FakeModrinthFiles::add_file(const FakeFile& file) {
  const std::string sha1 = sha1_hex(file.bytes);
  Json version{{"id", file.version_id},
               {"project_id", file.project_id},
               {"name", file.version_id + " name"},
               {"version_number", "1.0.0"},
               {"version_type", "release"},
               {"downloads", 0},
               {"date_published", "2024-01-01T00:00:00Z"},
               {"loaders", {"fabric"}},
               {"game_versions", {"1.20.1"}},
               {"dependencies", {{{"project_id", "dep"}, {"dependency_type", "required"}}}},
               {"files",
                {{{"hashes", {{"sha1", file.listed_digest ? sha1 : std::string(40, '0')}}},
                  {"url", server_.url("/files/" + file.filename)},
                  {"filename", file.filename},
                  {"primary", true},
                  {"size", file.bytes.size()}}}}};
  std::lock_guard lock(mutex_);
  versions_by_sha1_[sha1] = version.dump();
}

void FakeModrinthFiles::add_project(const std::string& id, const std::string& title,
                                    const std::string& project_type) {
  Json project{{"id", id},
               {"slug", id},
               {"title", title},
               {"description", title + " summary"},
               {"project_type", project_type},
               {"downloads", 0},
               {"followers", 0},
               {"icon_url", server_.url("/icons/" + id + ".png")}};
  std::lock_guard lock(mutex_);
  projects_[id] = project.dump();
}

void FakeModrinthFiles::fail_projects(bool fail) {
  std::lock_guard lock(mutex_);
  fail_projects_ = fail;
}

std::vector<std::vector<std::string>> FakeModrinthFiles::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

}  // namespace tolvar::test
