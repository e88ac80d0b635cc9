// Game assets: the asset index of a version and its objects below meta/assets, fetched when missing, with
// music, records and non-English languages optionally held back for a background batch. Called by the
// installation (the asset branch) and read by the launch and the instance checks. Blocking; any thread.
#pragma once

#include <filesystem>
#include <memory>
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
// The same, shared: a file unchanged since an earlier read (same identity, not freshly written) is not read
// or parsed again. Failures are not kept.
std::shared_ptr<const AssetIndex> load_asset_index(const std::filesystem::path& path);

// Where an older game finds the index's assets by name: <game_dir>/resources when the index maps to
// resources, meta/assets/virtual/<index id> when it is virtual; nothing for any other index or a bad id.
std::optional<std::filesystem::path> named_assets_dir(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& game_dir,
                                                      std::string_view index_id, const AssetIndex& index);
// Every stored object of `index` under its name below `folder`: a hard link, a copy when linking fails.
// Names already there are kept; names that would leave the folder are skipped. Throws CommandError.
void place_named_assets(const std::filesystem::path& data_dir, const AssetIndex& index,
                        const std::filesystem::path& folder);
// The folder of the version's assets by name, from its stored index; the virtual folder of its index name
// when the index is missing or names no such folder.
std::filesystem::path game_assets_dir(const std::filesystem::path& data_dir,
                                      const std::filesystem::path& game_dir, const VersionDetail& version);

// The asset branch of an installation. An index that names its assets by name holds nothing back and has
// its objects placed by name (below `game_dir` for resources; without one those are left out).
// Throws CommandError; a held-back batch never reports.
void install_assets(const MinecraftService& service, const VersionDetail& version,
                    const std::optional<std::string>& instance_id, bool defer_assets,
                    const std::optional<std::filesystem::path>& game_dir = std::nullopt);

// meta/assets/log_configs/<id> for the version's log configuration; nothing without one or for a bad id.
std::optional<std::filesystem::path> log_config_path(const std::filesystem::path& data_dir,
                                                     const VersionDetail& version);
// Fetches the version's log configuration when it names one and it is not there. Throws CommandError.
void install_log_config(const MinecraftService& service, const VersionDetail& version,
                        const std::optional<std::string>& instance_id);

// The background batch of held-back objects; runs detached, reports nothing, releases its index id at the
// end.
void download_deferred_assets(download::DownloadManager manager, std::string index_id,
                              std::vector<download::DownloadRequest> requests,
                              std::optional<std::string> instance_id);

// True while a background batch for `index_id` runs.
bool deferred_assets_running(std::string_view index_id);

}  // namespace tolvar::minecraft
