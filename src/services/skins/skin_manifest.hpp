// A profile's saved-skin library on disk: <data>/skins/<profile>/manifest.json and one PNG per skin. No store
// in memory: every reader loads the file afresh; changes go through update_skin_manifest, which serialises
// the load-change-save cycles of one profile folder. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvar::skins {

struct MineSkinRef {
  std::string uuid;
  std::string url;  // the generated texture's address, exactly as MineSkin gave it
  std::string variant;
  std::uint64_t uploaded_at = 0;  // Unix seconds

  bool operator==(const MineSkinRef&) const = default;
};

struct SavedSkin {
  std::string id;  // also names the PNG file
  std::optional<std::string> name;
  std::string variant;         // "slim" or "classic" when written by the launcher; read as any text
  std::uint64_t added_at = 0;  // Unix seconds
  bool favorite = false;
  std::optional<MineSkinRef> mineskin;

  bool operator==(const SavedSkin&) const = default;
};

struct SkinManifest {
  std::vector<SavedSkin> skins;          // stored order
  std::optional<std::string> active_id;  // the skin last applied; need not be listed

  bool operator==(const SkinManifest&) const = default;
};

// <data>/skins/<sanitised profile id>; computes only.
std::filesystem::path profile_skins_dir(const std::filesystem::path& data_dir, std::string_view profile_id);
// <profile folder>/<sanitised skin id>.png; computes only.
std::filesystem::path saved_skin_path(const std::filesystem::path& data_dir, std::string_view profile_id,
                                      std::string_view skin_id);

// Reads a manifest document: repeated keys, wrong types and missing required keys fail (JsonError); keys it
// does not know are dropped.
SkinManifest parse_skin_manifest(std::string_view text);
// The stored form: two-space pretty JSON, every key written (absent values as null), no final newline.
std::string skin_manifest_text(const SkinManifest& manifest);

// The JSON objects of the answers, keys in stored order.
Json mineskin_ref_json(const MineSkinRef& ref);
Json saved_skin_json(const SavedSkin& skin);
// Compact answer text of a MineSkinRef.
std::string serialize_mineskin_ref(const MineSkinRef& ref);

// The profile's manifest; a missing, unreadable or invalid file gives the empty manifest. Creates nothing.
SkinManifest load_skin_manifest(const std::filesystem::path& data_dir, std::string_view profile_id);
// Makes the profile folder and replaces manifest.json atomically. Throws CommandError (error_from_io).
void save_skin_manifest(const std::filesystem::path& data_dir, std::string_view profile_id,
                        const SkinManifest& manifest);

// One load-change-save cycle under the profile folder's lock. `change` edits the loaded manifest and answers
// whether to save it (it may throw to stop with nothing written). A manifest.json that exists but cannot be
// read is passed on as empty and kept aside as manifest.json.invalid-<UTC time> before the save replaces it.
// Throws CommandError.
void update_skin_manifest(const std::filesystem::path& data_dir, std::string_view profile_id,
                          const std::function<bool(SkinManifest&)>& change);

}  // namespace tolvar::skins
