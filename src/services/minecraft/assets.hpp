// Game assets: the asset index of a version and its objects below meta/assets, fetched when missing, with
// music, records and non-English languages optionally held back for a background batch. Called by the
// installation (the asset branch) and read by the launch and the instance checks. Blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/download/download_manager.hpp"
#include "services/minecraft/asset_index.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::minecraft {

// <indexes>/<id>.json, or nothing for an id that cannot name a file there (separator, colon, "." or "..").
std::optional<std::filesystem::path> asset_index_path(const std::filesystem::path& base, std::string_view id);
// <objects>/<first two characters>/<hash>.
std::filesystem::path asset_object_path(const std::filesystem::path& base, std::string_view hash);
// Music, records and every language but en_us: fetched after the installation when it may hold them back.
bool is_deferred_asset(std::string_view name);

// Reads a stored asset index. Throws CommandError (error_from_io, error_from_json).
AssetIndex read_asset_index(const std::filesystem::path& path);

// The asset branch of an installation. Throws CommandError; a held-back batch never reports.
void install_assets(const MinecraftService& service, const VersionDetail& version,
                    const std::optional<std::string>& instance_id, bool defer_assets);

// The background batch of held-back objects; runs detached, reports nothing, releases its index id at the
// end.
void download_deferred_assets(download::DownloadManager manager, std::string index_id,
                              std::vector<download::DownloadRequest> requests,
                              std::optional<std::string> instance_id);

// True while a background batch for `index_id` runs.
bool deferred_assets_running(std::string_view index_id);

}  // namespace tolvar::minecraft
