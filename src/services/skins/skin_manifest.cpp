/*
 * Reads and writes the manifest.json of one profile folder. Stored text passes through the strict
 * parser into read_manifest, which builds plain structs field by field; the way back goes through
 * the JSON builders and an atomic write. Read failures become an empty manifest plus a flag, and
 * that flag matters only to the update cycle, which must not overwrite a file it could not
 * understand. The sole shared state is a process-wide table of mutexes, one for each normalised
 * folder path.
 */
#include "services/skins/skin_manifest.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "base/paths.hpp"
#include "base/stored_files.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::skins {
namespace {

constexpr const char* kManifestName = "manifest.json";

// A missing key and an explicit null both give no value, which matches the writer, since it stores
// absent values as null.
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return json::as_string(*it);
}

MineSkinRef read_mineskin_ref(const Json& value) {
  json::expect_object(value);
  MineSkinRef ref;
  ref.uuid = json::as_string(json::require(value, "uuid"));
  ref.url = json::as_string(json::require(value, "url"));
  ref.variant = json::as_string(json::require(value, "variant"));
  ref.uploaded_at = json::as_u64(json::require(value, "uploaded_at"));
  return ref;
}

SavedSkin read_saved_skin(const Json& value) {
  json::expect_object(value);
  SavedSkin skin;
  skin.id = json::as_string(json::require(value, "id"));
  skin.name = optional_text(value, "name");
  skin.variant = json::as_string(json::require(value, "variant"));
  skin.added_at = json::as_u64(json::require(value, "added_at"));
  // An absent favourite keeps the default false. Unlike name and mineskin, a null is not skipped
  // here: it reaches as_bool as a wrong type.
  if (auto it = value.find("favorite"); it != value.end()) skin.favorite = json::as_bool(*it);
  if (auto it = value.find("mineskin"); it != value.end() && !it->is_null()) {
    skin.mineskin = read_mineskin_ref(*it);
  }
  return skin;
}

SkinManifest read_manifest(const Json& doc) {
  json::expect_object(doc);
  SkinManifest manifest;
  // No "skins" key means an empty library, but one malformed entry throws out of the loop and
  // rejects the whole document, so a partly read list is never returned.
  if (auto it = doc.find("skins"); it != doc.end()) {
    json::expect_array(*it);
    for (const auto& skin : *it) manifest.skins.push_back(read_saved_skin(skin));
  }
  manifest.active_id = optional_text(doc, "active_id");
  return manifest;
}

struct LoadedManifest {
  SkinManifest manifest;
  bool unusable = false;  // a file stands there but gave no manifest
};

// Has three outcomes: a parsed manifest, an empty one with unusable false when there is nothing to
// read, and an empty one with unusable true when the content was refused. JsonError stops here.
LoadedManifest read_manifest_file(const std::filesystem::path& path) {
  bool unusable = false;
  std::optional<Json> doc = read_stored_json(path, unusable);
  if (!doc) return {{}, unusable};
  try {
    return {read_manifest(*doc), false};
  } catch (const JsonError& e) {
    log::warn("skins", path.string() + " holds no usable manifest: " + e.describe_without_values());
    return {{}, true};
  }
}

// One mutex per profile folder, for the whole run.
std::mutex& profile_lock(const std::filesystem::path& dir) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // Guards only the table lookup. Entries are never erased, so the returned reference stays valid
  // after this guard is released.
  std::lock_guard guard(registry_mutex);
  // Normalising makes spellings such as "data/./skins/a" and "data/skins/a" share one mutex. It
  // works on the text alone, so links are not resolved.
  auto& slot = locks[std::filesystem::absolute(dir).lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

std::filesystem::path profile_skins_dir(const std::filesystem::path& data_dir, std::string_view profile_id) {
  return skins_dir(data_dir) / sanitize_file_name(profile_id);
}

std::filesystem::path saved_skin_path(const std::filesystem::path& data_dir, std::string_view profile_id,
                                      std::string_view skin_id) {
  return profile_skins_dir(data_dir, profile_id) / (sanitize_file_name(skin_id) + ".png");
}

SkinManifest parse_skin_manifest(std::string_view text) {
  return read_manifest(json::parse_strict(text));
}

Json mineskin_ref_json(const MineSkinRef& ref) {
  return Json{
      {"uuid", ref.uuid}, {"url", ref.url}, {"variant", ref.variant}, {"uploaded_at", ref.uploaded_at}};
}

Json saved_skin_json(const SavedSkin& skin) {
  return Json{{"id", skin.id},
              {"name", json::or_null(skin.name)},
              {"variant", skin.variant},
              {"added_at", skin.added_at},
              {"favorite", skin.favorite},
              {"mineskin", skin.mineskin ? mineskin_ref_json(*skin.mineskin) : Json(nullptr)}};
}

std::string serialize_mineskin_ref(const MineSkinRef& ref) {
  return json::dump_compact(mineskin_ref_json(ref));
}

std::string skin_manifest_text(const SkinManifest& manifest) {
  Json skins = Json::array();
  for (const auto& skin : manifest.skins) skins.push_back(saved_skin_json(skin));
  return json::dump_pretty(
      Json{{"skins", std::move(skins)}, {"active_id", json::or_null(manifest.active_id)}});
}

SkinManifest load_skin_manifest(const std::filesystem::path& data_dir, std::string_view profile_id) {
  return read_manifest_file(profile_skins_dir(data_dir, profile_id) / kManifestName).manifest;
}

// Takes no lock itself. A caller that loads, edits and saves outside update_skin_manifest can
// overwrite a change made in between.
void save_skin_manifest(const std::filesystem::path& data_dir, std::string_view profile_id,
                        const SkinManifest& manifest) {
  const auto dir = profile_skins_dir(data_dir, profile_id);
  const std::string text = skin_manifest_text(manifest);
  try {
    fs::create_dirs(dir);
    fs::write_atomic(dir / kManifestName, text);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
}

void update_skin_manifest(const std::filesystem::path& data_dir, std::string_view profile_id,
                          const std::function<bool(SkinManifest&)>& change) {
  const auto dir = profile_skins_dir(data_dir, profile_id);
  // Held until the save is done. The mutex is not recursive, so `change` must not call
  // update_skin_manifest for the same profile.
  std::lock_guard lock(profile_lock(dir));
  LoadedManifest loaded = read_manifest_file(dir / kManifestName);
  // Declining the save also leaves an unusable file where it is, because moving it aside comes
  // later.
  if (!change(loaded.manifest)) return;
  // The old file has to be set aside before the save replaces it. If that fails, the throw comes
  // before any write.
  if (loaded.unusable) {
    try {
      const auto kept = keep_file_aside(dir / kManifestName);
      log::warn("skins", "kept the unreadable skin manifest as " + kept.string());
    } catch (const std::filesystem::filesystem_error& e) {
      throw error_from_io(e);
    }
  }
  save_skin_manifest(data_dir, profile_id, loaded.manifest);
}

}  // namespace tolvar::skins
