// The version file store: meta/versions/<sanitized id>/version.json, read back, stored, and fetched through
// the manifest when missing (ensure_version_json). Called by the installation, the inheritance, the launch
// and the loader installers. Blocking; safe from any thread (no lock: concurrent stores of one id write whole
// files).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/minecraft/manifest.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::minecraft {

// <data>/meta/versions/<sanitize_file_name(id)>; touches no file.
std::filesystem::path version_dir(const std::filesystem::path& data_dir, std::string_view id);
std::filesystem::path version_json_path(const std::filesystem::path& data_dir, std::string_view id);

// The stored file of `id`, or nothing when it is missing, unreadable or not a valid version file.
std::optional<VersionDetail> read_version_json(const MojangMetaService& service, std::string_view id);

// Stores `content` as the version file of `id` (whole, atomically). Throws CommandError (error_from_io).
void save_version_json(const MojangMetaService& service, std::string_view id, std::string_view content);

// The stored file of `id`, else downloaded through the manifest and stored. Throws CommandError.
VersionDetail ensure_version_json(const MojangMetaService& service, std::string_view id);

}  // namespace tolvar::minecraft
