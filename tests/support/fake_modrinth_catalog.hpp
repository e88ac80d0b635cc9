// A loopback Modrinth for content tests: projects by id or slug, their versions (narrowed by the loaders and
// game_versions filters of the request), single versions, and the version files on a second server standing
// in for the file host. Optional delay per reply. Thread-safe once set up.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"
#include "util/json.hpp"

namespace tolvar::test {

struct CatalogDependency {
  std::string project_id;
  std::string dependency_type = "required";  // required, optional, incompatible, embedded
};

struct CatalogVersion {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::string file_name;
  std::string file_content;  // served by the file host; digests are computed
  std::string date_published = "2024-01-01T00:00:00Z";
  std::vector<CatalogDependency> dependencies;
};

class FakeModrinthCatalog {
 public:
  FakeModrinthCatalog();

  // Origin of the API (endpoint `modrinth`) and of the file host (endpoint `modrinth_cdn`).
  std::string origin() const { return api_.base(); }
  std::string file_host() const { return files_.base(); }
  FakeHttpServer& api() { return api_; }
  FakeHttpServer& files() { return files_; }

  // `loaders`: the project's loader list as search hits and project pages carry it.
  void add_project(const std::string& id, const std::string& slug, const std::string& title,
                   const std::string& icon_url = "", const std::vector<std::string>& loaders = {});
  // Newest first in the lists when added last with a later date.
  void add_version(CatalogVersion version);
  // Every API reply waits this long first.
  void set_delay(std::chrono::milliseconds delay);

  // The version as the API serves it.
  Json version_json(const CatalogVersion& version) const;

 private:
  void reply(httplib::Response& res, int status, const std::string& body) const;

  FakeHttpServer api_;
  FakeHttpServer files_;
  mutable std::mutex mutex_;
  std::map<std::string, Json> projects_;  // by id and by slug
  std::vector<CatalogVersion> versions_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace tolvar::test
