// Instances of a game folder laid out like the vanilla launcher's .minecraft (TLauncher, the vanilla
// launcher, SKLauncher with its skprofiles/): launcher profiles, installed versions and what their version
// files say. Only reads; nothing fails (unusable items are passed over). Runs on the scan's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/import/discovered_instance.hpp"

namespace tolvar::import {

struct LauncherProfileEntry {
  std::string name;
  std::filesystem::path game_dir;
  std::string last_version_id;
  // The folder whose versions/ holds the version: the game folder, or the root when only the root has it.
  std::filesystem::path versions_root;
};

struct InstalledVersion {
  std::string version_id;
  std::filesystem::file_time_type modified;
};

struct VersionInfo {
  std::string minecraft_version;
  instance::LoaderKind loader = instance::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
};

// The profiles of launcher_profiles.json, then of launcher_profiles_microsoft_store.json, each file's in
// ascending key order (bytes), without repeats; a profile counts when its game folder or the root holds its
// version.
std::vector<LauncherProfileEntry> read_launcher_profiles(const std::filesystem::path& root);
// The versions/ folders holding a version file and their own client jar or their parent's, newest first.
std::vector<InstalledVersion> scan_versions_folder(const std::filesystem::path& root);
bool has_client_jar(const std::filesystem::path& versions_dir, const std::string& version_id);
// The game version and loader of versions/<id>/<id>.json; none when the file is not a usable version file.
std::optional<VersionInfo> read_version_info(const std::filesystem::path& game_dir,
                                             const std::string& version_id);
std::optional<InstalledVersion> newest_version_folder(const std::filesystem::path& folder);

std::vector<DiscoveredInstance> discover_vanilla_style_instances(const std::filesystem::path& root,
                                                                 DiscoveredInstanceSource source);
std::vector<DiscoveredInstance> discover_sklauncher_instances(const std::filesystem::path& root);

}  // namespace tolvar::import
