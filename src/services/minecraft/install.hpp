// Installation of a game version: the version file, the client archive, the libraries with their natives,
// the assets and the log configuration, fetched when missing (a present file is trusted). Called by the
// launch, ensure_instance_ installed, the instance health fix and the migration. Blocking; any thread; the
// three branches run at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/minecraft/minecraft_service.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::minecraft {

// The digest a Maven repository publishes beside an artifact at `url` + ".sha1" ("<hex>" or "<hex>  <file
// name>"), when it serves one; nothing when it does not or cannot be reached.
std::optional<std::string> repository_sha1(const MojangMetaService& meta, const std::string& url);

// <data>/meta/versions/<sanitized id>/client.jar.
std::filesystem::path client_jar_path(const std::filesystem::path& data_dir,
                                      std::string_view minecraft_version);

// Installs `minecraft_version` (the instance's game version) and the chain of `version_id` (the game version
// itself or a loader profile inheriting from it); answers the merged version of `version_id`. `game_dir` is
// the instance's folder, where an index that maps to resources places its assets. The first failing
// branch's CommandError is thrown at once; the other branches' downloads run to their end.
VersionDetail install_minecraft_version(const MinecraftService& service,
                                        const std::optional<std::string>& instance_id,
                                        std::string_view minecraft_version, std::string_view version_id,
                                        bool defer_assets,
                                        const std::optional<std::filesystem::path>& game_dir = std::nullopt);

// The library, asset and log-configuration branches of `version_id`'s chain, at once. Throws CommandError.
VersionDetail install_libraries_and_assets(
    const MinecraftService& service, std::string_view version_id,
    const std::optional<std::string>& instance_id, bool defer_assets,
    const std::optional<std::filesystem::path>& game_dir = std::nullopt);

// The library branch: every applying library's main and natives files in one batch. Throws CommandError.
void install_libraries(const MinecraftService& service, const VersionDetail& version,
                       const std::optional<std::string>& instance_id);

}  // namespace tolvar::minecraft
