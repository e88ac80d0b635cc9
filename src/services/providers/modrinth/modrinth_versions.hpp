// Modrinth versions: the wire record of a version answer, its mapping to ModVersion, and the plain version
// requests (one by id, a project's list for a loader and game version, the lookup by file SHA-1).
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/content/content_records.hpp"
#include "services/providers/modrinth/modrinth_client.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::providers {

// A version answer read straight into the content record: every member as Modrinth writes it (dependencies
// and files in order, each file's hashes object as its two digests), source modrinth and project type mod.
struct RawVersion {
  content::ModVersion version;
};

RawVersion read_raw_version(json::Cursor& cursor);
content::ModVersion into_mod_version(RawVersion&& raw);

// Whether a loader narrows a listing or a search of this project type: always for mods, only the shader
// loaders for shaders, never otherwise.
bool loader_facet_applies(content::ProjectType type, std::string_view loader);

// GET /version/{id}.
content::ModVersion fetch_version(const ModrinthClient& client, std::string_view id,
                                  std::stop_token stop = {});
// The path of a project's version listing: /project/{id}/version?[loaders=...&][game_versions=...&].
std::string project_versions_path(std::string_view project_id, const std::optional<std::string>& loader,
                                  const std::optional<std::string>& game_version, content::ProjectType type);
// GET of that path; every version carries `type`, in Modrinth's order.
std::vector<content::ModVersion> fetch_project_versions(const ModrinthClient& client,
                                                        std::string_view project_id,
                                                        const std::optional<std::string>& loader,
                                                        const std::optional<std::string>& game_version,
                                                        content::ProjectType type, std::stop_token stop = {});
// The /version_files answer: an object of SHA-1 text to version, members in answer order.
std::vector<std::pair<std::string, RawVersion>> read_version_files_response(json::Cursor& cursor);
// POST /version_files with the SHA-1 texts; the versions Modrinth knows, by hash (no offline check here).
std::unordered_map<std::string, content::ModVersion> post_versions_by_hashes(
    const ModrinthClient& client, std::span<const std::string> hashes, std::stop_token stop = {});

}  // namespace tolvar::providers
