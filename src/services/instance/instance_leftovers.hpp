// What a killed run leaves of instances: folders claimed for a new instance that was never stored, and the
// temporary folders of exports beside their destinations (copies: instance_copy.hpp). Called once at
// start-up, before any command of an instance runs.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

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
// The same with the records `stored` of the instances folder `instances_dir`, while the store is still
// being opened; a folder `may_remove` refuses (one a creation of this run has claimed) is kept.
std::size_t remove_unstored_instance_folders(
    const std::vector<MinecraftInstance>& stored, const std::filesystem::path& instances_dir,
    const std::function<bool(const std::filesystem::path& dir)>& may_remove = {});

// Where a delete moves an instance's game folder before removing it: "<instances>/.deleted-<instance id>".
std::filesystem::path deleted_instance_folder(const std::filesystem::path& instances_dir,
                                              std::string_view instance_id);
// Settles the folders of deletes a kill cut short, directly in `instances_dir` and named exactly
// ".deleted-<UUID>": the folder of an instance still stored whose game folder is missing goes back there (the
// delete is undone); the folder of an instance no longer stored is removed (the delete is finished), when
// `may_remove` allows. Anything else is left. Answers how many were settled; never throws.
std::size_t settle_unfinished_deletes(
    const std::vector<MinecraftInstance>& stored, const std::filesystem::path& instances_dir,
    const std::function<bool(const std::filesystem::path& dir)>& may_remove = {});

// Removes what exports killed part way left: for each record in the data folder's unfinished-exports (named
// by a UUID, as the export names it), the private folder beside the destination it names, only when that
// folder's name is exactly ".<file name>.<the record's UUID>.tmp" (only the export's own files in it, then
// the folder; links never followed), then the record. A folder that cannot be cleared for a passing reason
// keeps its record for the next start. Answers how many records were cleared; never throws.
std::size_t remove_unfinished_exports(const std::filesystem::path& data_dir);

}  // namespace tolvar::instance
