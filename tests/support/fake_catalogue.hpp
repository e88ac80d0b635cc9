// A content catalogue served the way Modrinth's v2 API answers it, on a FakeHttpServer: projects, versions,
// each project's version list (in the order added, not sorted), the files themselves under /files/ with their
// real SHA-1 and SHA-512, the hash lookup POST /v2/version_files and the batch GET /v2/projects.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"
#include "util/json.hpp"

namespace tolvar::test {

struct CatalogueFile {
  std::string filename;
  std::string bytes;
  bool primary = true;
  bool wrong_sha1 = false;                        // advertise a digest the bytes do not have
  std::optional<std::string> url = std::nullopt;  // replaces the address under /files/
};

struct CatalogueVersion {
  std::string id;
  std::string project_id;
  std::string date;  // date_published
  std::vector<std::string> loaders{"fabric"};
  std::vector<std::string> game_versions{"1.20.1"};
  Json dependencies = Json::array();  // Modrinth dependency objects
  std::vector<CatalogueFile> files;
  bool listed = true;  // part of the project's version list
};

// A Modrinth dependency object.
Json modrinth_dependency(const std::string& project_id, const std::string& type,
                         const std::string& version_id = "");

class FakeCatalogue {
 public:
  explicit FakeCatalogue(FakeHttpServer& server);

  // Serves /v2/project/<id> and an empty version list until versions are added.
  void project(const std::string& id, const std::string& title, const std::string& project_type = "mod");
  // Serves /v2/version/<id>, adds it to its project's list and serves its files.
  void version(const CatalogueVersion& version);
  // The version JSON as Modrinth writes it.
  Json version_json(const CatalogueVersion& version) const;

 private:
  void serve_list(const std::string& project_id);
  void serve_lookups();

  FakeHttpServer& server_;
  mutable std::mutex mutex_;
  std::vector<CatalogueVersion> versions_;
  std::vector<Json> projects_;
};

// A small jar (zip) holding a fabric.mod.json with `mod_id`, padded so jars differ in size; the same
// arguments give the same bytes for the whole run.
std::string fabric_jar_bytes(const std::string& mod_id, const std::string& version);

}  // namespace tolvar::test
