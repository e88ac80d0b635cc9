// The files of a loopback mirror holding one game version, "bench": the version manifest, the version file,
// an asset index of generated objects, 30 libraries and a client archive, each listed by its sha1.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tolvar::bench {

struct VersionSiteShape {
  std::uint64_t seed = 42;
  int assets = 0;
  std::function<std::size_t(std::mt19937_64&)> asset_size;    // bytes of each asset object
  std::function<std::size_t(std::mt19937_64&)> library_size;  // bytes of each library archive
  std::size_t client_size = 0;
  bool virtual_index = false;   // as older games have: every launch also checks the assets placed by name
  Json extra = Json::object();  // more members of the version file
};

struct VersionSite {
  std::map<std::string, std::string> files;  // path ("/v1/bench.json", ...) -> body
  std::vector<std::string> download_paths;  // what an installation fetches: objects, index, libraries, client
};

// The mirror's files, their URLs under `base` (the manifest at /mc/game/version_manifest_v2.json).
VersionSite make_version_site(const std::string& base, const VersionSiteShape& shape);

}  // namespace tolvar::bench
