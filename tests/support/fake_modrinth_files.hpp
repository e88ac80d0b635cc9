// A loopback Modrinth that knows some files by SHA-1: POST /v2/version_files answers the known digests,
// GET /v2/projects and /v2/project/<id> the known projects, GET /v2/tag/category the connectivity probe.
// Projects can be made to fail. Thread-safe through the server's own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace tolvar::test {

struct FakeFile {
  std::string bytes;
  std::string version_id;
  std::string project_id;
  std::string filename;       // the name Modrinth gives the file
  bool listed_digest = true;  // false: the version's file entry carries another sha1
};

class FakeModrinthFiles {
 public:
  explicit FakeModrinthFiles(FakeHttpServer& server);

  // A version holding one file; the version's name is "<version_id> name".
  void add_file(const FakeFile& file);
  // project_type: Modrinth's word ("mod", "resourcepack", "shader", "modpack", "datapack").
  void add_project(const std::string& id, const std::string& title, const std::string& project_type);
  void fail_projects(bool fail);

  // The hashes of each POST /v2/version_files so far.
  std::vector<std::vector<std::string>> lookups() const;

 private:
  FakeHttpServer& server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> versions_by_sha1_;  // raw version JSON
  std::map<std::string, std::string> projects_;          // raw project JSON
  bool fail_projects_ = false;
  std::vector<std::vector<std::string>> lookups_;
};

}  // namespace tolvar::test
