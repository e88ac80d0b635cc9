// What a killed run leaves in instance folders: folders claimed for a new instance that was never stored.
// Called once at start-up, before any command runs.
#pragma once

#include <array>
#include <cstddef>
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

}  // namespace tolvar::instance
