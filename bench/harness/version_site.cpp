/*
 * Builds the mirror in memory from the leaves up, because each document records the sha1 of what
 * it points to: objects before the index, libraries and client before the version file, and that
 * before the manifest. Every body goes through one helper that stores it and returns its hash. A
 * single generator, seeded from the shape, supplies sizes and contents in turn, so an added or
 * moved draw changes what follows it.
 */
#include "harness/version_site.hpp"

#include "harness/bench_harness.hpp"
#include "util/hash.hpp"

namespace tolvar::bench {

VersionSite make_version_site(const std::string& base, const VersionSiteShape& shape) {
  std::mt19937_64 rng(shape.seed);
  VersionSite site;
  auto add = [&](const std::string& path, std::string body, bool fetched) {
    // Hashed first, as the move on the next line may leave body empty.
    const std::string sha1 = sha1_hex(body);
    site.files[path] = std::move(body);
    if (fetched) site.download_paths.push_back(path);
    return sha1;
  };
  Json objects = Json::object();
  for (int i = 0; i < shape.assets; ++i) {
    const std::size_t size = shape.asset_size(rng);
    std::string body = random_bytes(rng, size);
    const std::string hash = sha1_hex(body);
    // The size is read here, before body is moved into the site. An object whose hash starts with
    // "ab" is served from /resources/ab/ followed by the full hash.
    objects["minecraft/sounds/block/b" + std::to_string(i) + ".ogg"] =
        Json{{"hash", hash}, {"size", body.size()}};
    add("/resources/" + hash.substr(0, 2) + "/" + hash, std::move(body), true);
  }
  // Serialised once and kept, since the sha1 and size in assetIndex must describe exactly these
  // bytes.
  const std::string index = json::dump_compact(
      shape.virtual_index ? Json{{"virtual", true}, {"objects", objects}} : Json{{"objects", objects}});
  const std::string index_sha1 = add("/indexes/bench.json", index, true);
  Json libraries = Json::array();
  for (int i = 0; i < 30; ++i) {
    const std::string path =
        "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
    const std::size_t library_size = shape.library_size(rng);
    std::string body = random_bytes(rng, library_size);
    const std::string sha1 = add("/libraries/" + path, std::move(body), true);
    libraries.push_back(Json{{"name", "org.bench:lib" + std::to_string(i) + ":1.0"},
                             {"downloads",
                              {{"artifact",
                                {{"path", path},
                                 {"url", base + "/libraries/" + path},
                                 {"sha1", sha1},
                                 {"size", library_size}}}}}});
  }
  const std::string client_sha1 = add("/client/bench.jar", random_bytes(rng, shape.client_size), true);
  Json version{{"id", "bench"}, {"mainClass", "net.minecraft.client.main.Main"}};
  // Extra members may replace id and mainClass, but libraries, downloads and assetIndex are set
  // afterwards and win over any given here.
  for (const auto& [key, value] : shape.extra.items()) version[key] = value;
  version["libraries"] = libraries;
  version["downloads"] = {
      {"client", {{"url", base + "/client/bench.jar"}, {"sha1", client_sha1}, {"size", shape.client_size}}}};
  version["assetIndex"] = {
      {"id", "bench"}, {"sha1", index_sha1}, {"size", index.size()}, {"url", base + "/indexes/bench.json"}};
  const std::string version_sha1 = add("/v1/bench.json", json::dump_compact(version), false);
  const Json manifest{{"latest", {{"release", "bench"}, {"snapshot", "bench"}}},
                      {"versions",
                       {{{"id", "bench"},
                         {"type", "release"},
                         {"url", base + "/v1/bench.json"},
                         {"time", "t"},
                         {"releaseTime", "t"},
                         {"sha1", version_sha1}}}}};
  add("/mc/game/version_manifest_v2.json", json::dump_compact(manifest), false);
  return site;
}

}  // namespace tolvar::bench
