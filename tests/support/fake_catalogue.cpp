/*
 * Turns the projects and versions a test registers into JSON routes on a borrowed FakeHttpServer.
 * Adding either one stores it and rebuilds that project's version list, so a project and its
 * versions can be added in either order. The single-item routes and the lists are snapshots taken
 * at registration, while the batch project lookup and the hash lookup are computed per request
 * from the same stored vectors. mutex_ guards those vectors between the test thread and the
 * server's handler threads.
 */
#include "support/fake_catalogue.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "support/archive_builder.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"

namespace tolvar::test {

// An empty `version_id` becomes JSON null: a dependency on the project with no version pinned.
Json modrinth_dependency(const std::string& project_id, const std::string& type,
                         const std::string& version_id) {
  return Json{{"project_id", project_id},
              {"version_id", version_id.empty() ? Json(nullptr) : Json(version_id)},
              {"file_name", nullptr},
              {"dependency_type", type}};
}

FakeCatalogue::FakeCatalogue(FakeHttpServer& server) : server_(server) {
  serve_lookups();
}

void FakeCatalogue::project(const std::string& id, const std::string& title,
                            const std::string& project_type) {
  const Json project{{"id", id},
                     {"slug", id},
                     {"project_type", project_type},
                     {"title", title},
                     {"description", title + " summary"},
                     {"icon_url", "https://cdn.invalid/" + id + ".png"},
                     {"downloads", 10},
                     {"followers", 2}};
  server_.serve("/v2/project/" + id, json::dump_compact(project), "application/json");
  {
    std::lock_guard lock(mutex_);
    projects_.push_back(project);
  }
  serve_list(id);
}

// Takes no lock itself: serve_list() and the hash lookup call it with mutex_ held, and locking
// that non-recursive mutex again would deadlock.
Json FakeCatalogue::version_json(const CatalogueVersion& v) const {
  Json files = Json::array();
  for (const auto& f : v.files) {
    // Forty 'a's have the length of a real SHA-1, so only a comparison with the bytes fails; the
    // SHA-512 and the size still match them.
    const std::string sha1 = f.wrong_sha1 ? std::string(40, 'a') : sha1_hex(f.bytes);
    files.push_back(Json{{"hashes", {{"sha1", sha1}, {"sha512", hash_hex(HashAlgorithm::sha512, f.bytes)}}},
                         {"url", f.url ? *f.url : server_.url("/files/" + v.id + "/" + f.filename)},
                         {"filename", f.filename},
                         {"primary", f.primary},
                         {"size", f.bytes.size()}});
  }
  return Json{{"id", v.id},
              {"project_id", v.project_id},
              {"name", v.project_id + " " + v.id},
              {"version_number", v.id},
              {"changelog", nullptr},
              {"dependencies", v.dependencies},
              {"game_versions", v.game_versions},
              {"version_type", "release"},
              {"loaders", v.loaders},
              {"downloads", 0},
              {"date_published", v.date},
              {"files", files}};
}

void FakeCatalogue::version(const CatalogueVersion& v) {
  {
    // The version must be stored before serve_list() rebuilds the list from versions_, and the
    // lock must be released by then because serve_list() takes it again.
    std::lock_guard lock(mutex_);
    versions_.push_back(v);
  }
  server_.serve("/v2/version/" + v.id, json::dump_compact(version_json(v)), "application/json");
  for (const auto& f : v.files) server_.serve("/files/" + v.id + "/" + f.filename, f.bytes);
  serve_list(v.project_id);
}

void FakeCatalogue::serve_list(const std::string& project_id) {
  Json list = Json::array();
  // Held until the route is set, so two concurrent additions cannot publish an older list over a
  // newer one.
  std::lock_guard lock(mutex_);
  for (const auto& v : versions_) {
    if (v.project_id == project_id && v.listed) list.push_back(version_json(v));
  }
  server_.serve("/v2/project/" + project_id + "/version", json::dump_compact(list), "application/json");
}

void FakeCatalogue::serve_lookups() {
  // Replies in the order projects were added and leaves out unknown ids: with a, then b stored,
  // ids=["b","a"] gives a, b. The handler captures `this`, so the catalogue must outlive its use
  // by the server.
  server_.on("GET", "/v2/projects", [this](const httplib::Request& req, httplib::Response& res) {
    const Json ids = Json::parse(req.get_param_value("ids"));
    Json out = Json::array();
    std::lock_guard lock(mutex_);
    for (const auto& project : projects_) {
      if (std::find(ids.begin(), ids.end(), project["id"]) != ids.end()) out.push_back(project);
    }
    res.set_content(json::dump_compact(out), "application/json");
  });
  server_.on("POST", "/v2/version_files", [this](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body);
    Json out = Json::object();
    std::lock_guard lock(mutex_);
    for (const auto& hash : body["hashes"]) {
      for (const auto& v : versions_) {
        for (const auto& f : v.files) {
          // Compares the real digest of the bytes, so a file with `wrong_sha1` is still found by
          // its true hash. Unknown hashes are absent from the reply; when versions share a file,
          // the one added last wins.
          if (sha1_hex(f.bytes) == hash.get<std::string>()) out[hash.get<std::string>()] = version_json(v);
        }
      }
    }
    res.set_content(json::dump_compact(out), "application/json");
  });
}

std::string fabric_jar_bytes(const std::string& mod_id, const std::string& version) {
  // Zip entries carry the time they were written: build each jar once so every caller sees the same bytes.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::string> built;
  std::lock_guard lock(mutex);
  const auto key = std::pair{mod_id, version};
  if (const auto found = built.find(key); found != built.end()) return found->second;
  TempDir dir;
  const auto path = dir / "mod.jar";
  const Json manifest{{"schemaVersion", 1}, {"id", mod_id}, {"version", version}};
  // The padding grows with the version's length: "1.0.0" gives 64 + 5 * 7 = 99 x's plus its 5
  // characters, 104 bytes, and "1.0.10" gives 112.
  write_zip(path, {{"fabric.mod.json", json::dump_compact(manifest)},
                   {"padding.txt", std::string(64 + version.size() * 7, 'x') + version}});
  return built[key] = read_text(path);
}

}  // namespace tolvar::test
