// The scan for other launchers' instances: which folders to look in (the launcher's usual folders below the
// home folder, or the root derived from a folder the user picked) and the dispatch to each launcher's reader.
// Reads the file system afresh on every call; never fails; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/import/discovered_instance.hpp"

namespace tolvar::import {

// $HOME when it is set and not empty; none otherwise (no default roots).
std::optional<std::filesystem::path> home_folder();
// The default roots of `source` below `home` that are folders, in the launcher's order.
std::vector<std::filesystem::path> default_scan_roots(DiscoveredInstanceSource source,
                                                      const std::filesystem::path& home);
// The root to scan for a folder the user picked: the launcher's data folder when the pick lies inside it.
std::filesystem::path resolve_scan_root(DiscoveredInstanceSource source, const std::filesystem::path& picked);
// Holds a file launcher_profiles.json or a folder versions.
bool is_vanilla_style_folder(const std::filesystem::path& folder);
// The last component, ASCII letters made lower case, is one of `names`.
bool file_name_in(const std::filesystem::path& path, std::span<const std::string_view> names);

std::vector<DiscoveredInstance> discover_instances(DiscoveredInstanceSource source,
                                                   const std::filesystem::path& root);
// `root_path` given: that one root, resolved; otherwise the default roots below `home`.
std::vector<DiscoveredInstance> scan_for_instances(DiscoveredInstanceSource source,
                                                   const std::optional<std::string>& root_path,
                                                   const std::optional<std::filesystem::path>& home);

}  // namespace tolvar::import
