// What a killed run leaves of instances: folders claimed for a new instance that was never stored, and the
// temporary folders of exports beside their destinations. Called once at start-up, before any command runs.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "services/instance/instance_store.hpp"

namespace tolvar::instance {

// The folders a new managed instance starts with.
inline constexpr std::array<std::string_view, 8> kInstanceSkeletonFolders = {
    "mods",           "resourcepacks",           "shaderpacks",          "saves", "config",
    "mods/.disabled", "resourcepacks/.disabled", "shaderpacks/.disabled"};

// Removes each folder directly inside the instances folder that no stored instance uses and that holds
// nothing but the start skeleton (empty skeleton folders, a server list holding at most the featured
// server). A folder with anything else in it is kept. Answers how many were removed; never throws.
std::size_t remove_unstored_instance_folders(const InstanceStore& store);

// Removes what exports killed part way left: for each record in the data folder's unfinished-exports, the
// private folder beside the destination it names (only the export's own files in it, then the folder; links
// never followed), then the record. A folder that cannot be cleared for a passing reason keeps its record for
// the next start. Answers how many records were cleared; never throws.
std::size_t remove_unfinished_exports(const std::filesystem::path& data_dir);

}  // namespace tolvar::instance
