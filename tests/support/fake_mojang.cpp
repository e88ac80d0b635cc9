/*
 * Turns version records into a download tree on one loopback server. add_version rewrites the
 * addresses, digests and sizes in a record, serves the files it names and puts it on the list that
 * publish_manifest serves. Contents, assets and index keys are read during that rewrite, so they
 * must be set before the version is added, and the manifest published after the last one. The
 * mutex guards the maps shared with the asset handler; several helpers lock it themselves, so
 * callers must not hold it when calling those.
 */
#include "support/fake_mojang.hpp"

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvar::test {
namespace {

std::string read_fixture(const std::string& relative) {
  // A file that cannot be opened gives an empty string here, so a wrong fixture name shows up only
  // when the caller parses the text.
  std::ifstream in(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "minecraft" / relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// group/artifact/version/artifact-version[-classifier].jar of a coordinate (enough for fixture names).
std::string coordinate_path(const std::string& name) {
  // For example, org.lwjgl:lwjgl:3.3.1:natives-linux gives
  // org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar. Fewer than three parts make at() throw.
  std::vector<std::string> parts;
  std::stringstream ss(name);
  for (std::string p; std::getline(ss, p, ':');) parts.push_back(p);
  std::string group = parts.at(0);
  for (auto& c : group) c = c == '.' ? '/' : c;
  std::string file = parts.at(1) + "-" + parts.at(2) + (parts.size() > 3 ? "-" + parts[3] : "") + ".jar";
  return group + "/" + parts.at(1) + "/" + parts.at(2) + "/" + file;
}

// Points any address still naming an outside host at `base`.
void localize_urls(Json& value, const std::string& base) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0) {
      auto slash = s.find('/', s.find("://") + 3);
      // Addresses already on this server stay as they are. The new text is complete before the
      // assignment replaces the string that s refers to.
      if (s.rfind(base, 0) != 0)
        value = base + "/elsewhere" + (slash == std::string::npos ? "/" : s.substr(slash));
    }
  } else if (value.is_structured()) {
    for (auto& child : value) localize_urls(child, base);
  }
}

}  // namespace

std::string sha1_of(const std::string& data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first, so the byte 0x1f becomes "1f"; both halves are written even when zero,
    // which keeps the length at 40.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

FakeMojang::FakeMojang() : server_(std::make_unique<FakeHttpServer>()) {
  // Objects are looked up when the request arrives, so those added after construction are found as
  // well.
  server_->on_regex("GET", "/resources/[0-9a-f]{2}/[0-9a-f]{40}",
                    [this](const httplib::Request& req, httplib::Response& res) {
                      const std::string hash = req.path.substr(req.path.rfind('/') + 1);
                      res.set_header("Connection", "close");
                      std::lock_guard lock(mutex_);
                      auto it = objects_.find(hash);
                      if (it == objects_.end()) {
                        res.status = 404;
                        return;
                      }
                      res.set_content(it->second, "application/octet-stream");
                    });
}

Endpoints FakeMojang::endpoints() const {
  Endpoints e;
  e.mojang_meta = base();
  e.mojang_resources = base() + "/resources";
  return e;
}

// The handler owns its copy of the body, so a reply never depends on the maps or needs the mutex.
void FakeMojang::serve(const std::string& path, std::string body, int status, std::string content_type) {
  server_->on("GET", path,
              [body = std::move(body), status, content_type = std::move(content_type)](
                  const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_header("Connection", "close");
                res.set_content(body, content_type);
              });
}

// Makes the same choice as put between a set content and the generated one, so the size in a
// record fits the bytes served.
std::size_t FakeMojang::served_size(const std::string& path, const std::string& generated) const {
  std::lock_guard lock(mutex_);
  auto it = contents_.find(path);
  return it == contents_.end() ? generated.size() : it->second.size();
}

void FakeMojang::set_content(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  contents_[path] = std::move(content);
}

std::string FakeMojang::put(const std::string& path, std::string content) {
  {
    // The lock ends with this block, before the hashing and the server call. A content set for the
    // path replaces the generated one first, so the digest returned belongs to what is served.
    std::lock_guard lock(mutex_);
    if (auto it = contents_.find(path); it != contents_.end()) content = it->second;
  }
  std::string sha1 = sha1_of(content);
  serve(path, std::move(content));
  return sha1;
}

void FakeMojang::set_assets(const std::string& index_id,
                            std::vector<std::pair<std::string, std::string>> assets) {
  std::lock_guard lock(mutex_);
  assets_[index_id] = std::move(assets);
}

void FakeMojang::set_index_keys(const std::string& index_id, Json keys) {
  std::lock_guard lock(mutex_);
  index_keys_[index_id] = std::move(keys);
}

std::string FakeMojang::asset_index_text(const std::string& index_id) {
  std::lock_guard lock(mutex_);
  auto& assets = assets_[index_id];
  // Holds for an id never set and for one set to an empty list; both get this default set, which
  // is then kept for the id.
  if (assets.empty()) {
    assets = {{"icons/icon_16x16.png", "icon"},
              {"minecraft/lang/en_us.json", "{\"en\":1}"},
              {"minecraft/lang/de_de.json", "{\"de\":1}"},
              {"minecraft/sounds/music/game/calm1.ogg", "calm"},
              {"minecraft/sounds/records/cat.ogg", "cat"},
              {"minecraft/sounds/block/stone1.ogg", "stone"}};
  }
  Json objects = Json::object();
  for (const auto& [name, content] : assets) {
    const std::string hash = sha1_of(content);
    // Building the index also registers its objects, which is what lets the /resources handler
    // serve them. Assets with equal content share one hash and one entry.
    objects_[hash] = content;
    objects[name] = Json{{"hash", hash}, {"size", content.size()}};
  }
  Json index = index_keys_.contains(index_id) ? index_keys_[index_id] : Json::object();
  // Written after the extra keys, so an "objects" key among them is replaced by the real list.
  index["objects"] = objects;
  return json::dump_pretty(index);
}

// The artifact's own path wins over the one derived from the coordinate. The generated content
// contains the path, so libraries at different paths get different digests, and put and
// served_size must be given the same text.
void FakeMojang::rewrite_artifact(Json& artifact, const std::string& fallback_path) {
  const std::string path = artifact.contains("path") ? artifact["path"].get<std::string>() : fallback_path;
  artifact["url"] = base() + "/libraries/" + path;
  artifact["sha1"] = put("/libraries/" + path, "jar:" + path);
  artifact["size"] = served_size("/libraries/" + path, "jar:" + path);
}

void FakeMojang::rewrite_version(Json& v) {
  const std::string id = v["id"].get<std::string>();
  if (v.contains("downloads") && v["downloads"].is_object()) {
    // For version 1.20.1 the kind "client" is served at /client/1.20.1.jar with the content
    // "client:1.20.1", size 13, unless set_content named that path.
    for (auto& [kind, download] : v["downloads"].items()) {
      const std::string path = "/" + kind + "/" + id + ".jar";
      const std::string content = kind + ":" + id;
      download["url"] = base() + path;
      download["sha1"] = put(path, content);
      download["size"] = served_size(path, content);
    }
  }
  for (auto& lib : v["libraries"]) {
    const std::string name = lib["name"].get<std::string>();
    if (lib.contains("downloads")) {
      auto& d = lib["downloads"];
      if (d.contains("artifact")) rewrite_artifact(d["artifact"], coordinate_path(name));
      if (d.contains("classifiers")) {
        for (auto& [classifier, artifact] : d["classifiers"].items()) {
          rewrite_artifact(artifact, coordinate_path(name + ":" + classifier));
        }
      }
    } else if (lib.contains("url")) {
      // This form gives only a repository root, to which the reader adds the coordinate path. The
      // record has no digest to update here, so the answer of put is dropped.
      lib["url"] = base() + "/maven/";
      const std::string path = coordinate_path(name);
      put("/maven/" + path, "jar:" + path);
    }
  }
  if (v.contains("assetIndex")) {
    auto& index = v["assetIndex"];
    const std::string index_id = index["id"].get<std::string>();
    const std::string text = asset_index_text(index_id);
    const std::string path = "/indexes/" + index_id + ".json";
    index["url"] = base() + path;
    index["sha1"] = put(path, text);
    index["size"] = text.size();
  }
  if (v.contains("logging") && v["logging"].contains("client")) {
    auto& file = v["logging"]["client"]["file"];
    const std::string path = "/logging/" + file["id"].get<std::string>();
    const std::string content = "<Configuration name=\"" + file["id"].get<std::string>() + "\"/>";
    file["url"] = base() + path;
    file["sha1"] = put(path, content);
    file["size"] = served_size(path, content);
  }
  // Has to come last: it moves whatever outside addresses the steps above left, and skips those
  // they already pointed here.
  localize_urls(v, base());
}

Json FakeMojang::add_fixture_version(const std::string& id, const std::string& release_time) {
  return add_version(json::parse_strict(read_fixture("versions/" + id + ".json")), release_time);
}

Json FakeMojang::add_version(Json version, const std::string& release_time) {
  rewrite_version(version);
  const std::string id = version["id"].get<std::string>();
  const std::string text = json::dump_pretty(version);
  // The digest is taken from the rewritten text, the exact bytes served, and is part of the path.
  // Adding a changed record under the same id therefore gets a new address, while version_text
  // answers the latest one.
  const std::string sha1 = sha1_of(text);
  const std::string path = "/v1/packages/" + sha1 + "/" + id + ".json";
  serve(path, text, 200, "application/json");
  std::lock_guard lock(mutex_);
  version_texts_[id] = text;
  // Inserted at the front, so the order follows the calls and not release_time.
  manifest_entries_.insert(manifest_entries_.begin(), Json{{"id", id},
                                                           {"type", version.value("type", "release")},
                                                           {"url", base() + path},
                                                           {"time", release_time},
                                                           {"releaseTime", release_time},
                                                           {"sha1", sha1},
                                                           {"complianceLevel", 1}});
  return version;
}

void FakeMojang::add_object(const std::string& content) {
  std::lock_guard lock(mutex_);
  objects_[sha1_of(content)] = content;
}

void FakeMojang::publish_manifest() {
  // Serves a snapshot of the list: a version added later is missing until this is called again.
  // The newest added entry is named as both latest release and latest snapshot, whatever its type.
  // Holding the mutex across serve works because serve does not take it.
  std::lock_guard lock(mutex_);
  Json manifest{{"latest",
                 {{"release", manifest_entries_.empty() ? "" : manifest_entries_.front()["id"]},
                  {"snapshot", manifest_entries_.empty() ? "" : manifest_entries_.front()["id"]}}},
                {"versions", manifest_entries_}};
  serve("/mc/game/version_manifest_v2.json", json::dump_pretty(manifest), 200, "application/json");
}

std::size_t FakeMojang::count_prefix(const std::string& prefix) const {
  std::size_t n = 0;
  // rfind with position 0 matches only at the start of the path, and the comparison adds 1 or 0.
  for (const auto& r : server_->requests()) n += r.path.rfind(prefix, 0) == 0;
  return n;
}

std::string FakeMojang::version_text(const std::string& id) const {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an id that was never added.
  return version_texts_.at(id);
}

std::string FakeMojang::object_content(const std::string& hash) const {
  std::lock_guard lock(mutex_);
  return objects_.at(hash);
}

}  // namespace tolvar::test
