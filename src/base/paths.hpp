// The per-user data folder and its fixed layout: where it is, which sub-folders exist from the first start
// on, and the names of the files directly in it. Pure path arithmetic apart from
// resolve_data_dir/ensure_data_dirs.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/app_identity.hpp"

namespace tolvar {

// $XDG_DATA_HOME/com.tolvarlauncher.app, else $HOME/.local/share/com.tolvarlauncher.app.
// Throws std::runtime_error("app data dir must be resolvable: ...") when neither variable gives an absolute
// path.
std::filesystem::path resolve_data_dir();

// The sub-folders made at every start, in the order they are made.
inline constexpr std::array<std::string_view, 13> kDataSubfolders{
    "instances",           "cache",           "cache/modrinth", "cache/curseforge", "cache/images",
    "downloads/temp",      "downloads/cache", "java",           "meta/libraries",   "meta/assets/indexes",
    "meta/assets/objects", "meta/versions",   "skins",
};

// Makes the data folder (0700) and the 13 sub-folders in order, each with missing parents. Throws
// std::filesystem::filesystem_error for the first folder that cannot be made; the ones before it stay.
void ensure_data_dirs(const std::filesystem::path& data_dir);

// Names and places inside the data folder.
std::filesystem::path settings_file(const std::filesystem::path& data_dir);   // settings.json
std::filesystem::path instances_file(const std::filesystem::path& data_dir);  // instances.json
std::filesystem::path accounts_file(const std::filesystem::path& data_dir);   // auth.json
std::filesystem::path instances_dir(const std::filesystem::path& data_dir);
std::filesystem::path modrinth_cache_dir(const std::filesystem::path& data_dir);
std::filesystem::path curseforge_cache_dir(const std::filesystem::path& data_dir);
std::filesystem::path mojang_cache_dir(const std::filesystem::path& data_dir);
std::filesystem::path image_cache_dir(const std::filesystem::path& data_dir);
std::filesystem::path download_temp_dir(const std::filesystem::path& data_dir);
std::filesystem::path download_cache_dir(const std::filesystem::path& data_dir);
std::filesystem::path java_dir(const std::filesystem::path& data_dir);
std::filesystem::path libraries_dir(const std::filesystem::path& data_dir);
std::filesystem::path assets_dir(const std::filesystem::path& data_dir);  // the game's assets root
std::filesystem::path asset_indexes_dir(const std::filesystem::path& data_dir);
std::filesystem::path asset_objects_dir(const std::filesystem::path& data_dir);
std::filesystem::path asset_virtual_dir(const std::filesystem::path& data_dir);  // assets by name, per index
std::filesystem::path log_configs_dir(const std::filesystem::path& data_dir);    // log4j configuration files
std::filesystem::path versions_dir(const std::filesystem::path& data_dir);
std::filesystem::path skins_dir(const std::filesystem::path& data_dir);
// evolution/: one folder per instance, made when first written (not one of the start-up folders).
std::filesystem::path evolution_dir(const std::filesystem::path& data_dir);
// unfinished-exports/: one record per export under way naming its temporary folder beside the destination,
// made when first written.
std::filesystem::path unfinished_exports_dir(const std::filesystem::path& data_dir);
// unfinished-copies/: one record per new instance folder being copied (a duplicate, an import), made when
// first written.
std::filesystem::path unfinished_copies_dir(const std::filesystem::path& data_dir);
// evolution/<sanitize_file_name(instance id)>: one instance's snapshots, marker and migration history.
std::filesystem::path instance_evolution_dir(const std::filesystem::path& data_dir,
                                             std::string_view instance_id);

}  // namespace tolvar
