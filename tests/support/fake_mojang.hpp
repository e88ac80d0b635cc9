// A loopback stand-in for Mojang's manifest, version-file, client, library, log-configuration and asset
// hosts. Version files (real ones from tests/fixtures/minecraft or made up) are served with every address
// pointed at this server and every digest matching generated content. Thread-safe once set up.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/endpoints.hpp"
#include "support/fake_http_server.hpp"
#include "util/json.hpp"

namespace tolvar::test {

class FakeMojang {
 public:
  FakeMojang();

  FakeHttpServer& server() { return *server_; }
  const FakeHttpServer& server() const { return *server_; }
  std::string base() const { return server_->base(); }
  // mojang_meta and mojang_resources on this server.
  Endpoints endpoints() const;

  // Assets of an index id as (name, content) pairs; set before adding a version that names the index.
  void set_assets(const std::string& index_id, std::vector<std::pair<std::string, std::string>> assets);
  // Top-level keys of an index besides "objects" (e.g. {"virtual": true}); set before adding its version.
  void set_index_keys(const std::string& index_id, Json keys);
  // Serves a real version file from the fixtures, rewritten; answers the served record.
  Json add_fixture_version(const std::string& id,
                           const std::string& release_time = "2020-01-01T00:00:00+00:00");
  // Serves `version` (rewritten) and lists it in the manifest; answers the served record.
  Json add_version(Json version, const std::string& release_time = "2020-01-01T00:00:00+00:00");
  // Serves `path` and closes each connection after its reply, so stopping the server never waits for idle
  // keep-alive connections.
  void serve(const std::string& path, std::string body, int status = 200,
             std::string content_type = "application/octet-stream");
  // Content served at `path` (e.g. "/client/<id>.jar", "/libraries/<path>") in place of the generated one;
  // set before adding the version that names it.
  void set_content(const std::string& path, std::string content);
  // Serves one asset object.
  void add_object(const std::string& content);
  // Serves the manifest listing every added version (newest added first).
  void publish_manifest();

  // Paths served for each kind of file.
  static bool is_library_path(const std::string& path) { return path.rfind("/libraries/", 0) == 0; }
  static bool is_object_path(const std::string& path) { return path.rfind("/resources/", 0) == 0; }
  std::size_t count_prefix(const std::string& prefix) const;
  // The served text of a version file.
  std::string version_text(const std::string& id) const;
  // Content served for an asset object.
  std::string object_content(const std::string& hash) const;

 private:
  std::string put(const std::string& path, std::string content);  // answers the SHA-1 of the content
  std::size_t served_size(const std::string& path, const std::string& generated) const;
  void rewrite_artifact(Json& artifact, const std::string& fallback_path);
  void rewrite_version(Json& version);
  std::string asset_index_text(const std::string& index_id);

  std::unique_ptr<FakeHttpServer> server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;  // hash -> content
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> assets_;
  std::map<std::string, Json> index_keys_;
  std::vector<Json> manifest_entries_;
  std::map<std::string, std::string> version_texts_;
  std::map<std::string, std::string> contents_;  // path -> content in place of the generated one
};

// SHA-1 of `data` in lower-case hex.
std::string sha1_of(const std::string& data);

}  // namespace tolvar::test
