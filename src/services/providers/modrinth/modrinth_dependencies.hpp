// Dependency resolution of one Modrinth version: each declared dependency with its project and one version of
// it that suits a loader and game version. Reads only; the dependency reads go straight to Modrinth, one at a
// time (while the offline switch refuses requests: to the response cache), and a failed one leaves null in
// its entry.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"

namespace tolvar::providers {

class ModrinthProvider;

struct ResolvedDependency {
  content::ModDependency dependency;
  std::optional<content::ModProject> project;
  std::optional<content::ModVersion> compatible_version;
};

// CurseForge versions resolve to nothing (no request). The version itself is read with the cache rule; its
// failure is the call's failure.
std::vector<ResolvedDependency> resolve_dependencies(const ModrinthProvider& provider,
                                                     content::ContentSource source,
                                                     std::string_view version_id, const std::string& loader,
                                                     const std::string& game_version,
                                                     std::stop_token stop = {});

// [{"dependency":…,"project":…|null,"compatible_version":…|null}, …]
Json serialize_resolved_dependencies(const std::vector<ResolvedDependency>& entries);

}  // namespace tolvar::providers
