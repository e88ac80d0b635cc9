// Instances of the CurseForge app (one folder per instance with minecraftinstance.json) and of the Modrinth
// App (its app.db, read through SQLite, and its profiles/ folder). Only reads; nothing fails. Scan's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/import/discovered_instance.hpp"

namespace tolvar::import {

// The one statement run against app.db (181 bytes, unchanged).
extern const std::string_view kModrinthAppQuery;

// <root>/Instances when it is a folder, else the root: each sub-folder with a usable minecraftinstance.json.
std::vector<DiscoveredInstance> discover_curseforge_instances(const std::filesystem::path& root);
// The loader of "baseModLoader": a "forge-", "neoforge-", "fabric-" or "quilt-" name, else a non-empty
// "forgeVersion", else vanilla.
std::pair<instance::LoaderKind, std::optional<std::string>> curseforge_instance_loader(const Json& base);

// The rows of kModrinthAppQuery whose game folder is a folder below <root>/profiles, in row order.
std::vector<DiscoveredInstance> discover_modrinth_app_instances(const std::filesystem::path& root);
instance::LoaderKind modrinth_app_loader(std::string_view text);

}  // namespace tolvar::import
