// The rows of the instance health check, each built from figures already read (validation issues, probe
// answers, memory and disk figures, the installed-content list and its update check). Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_info.hpp"
#include "services/health/health_report.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/launch/instance_validation.hpp"
#include "services/mods/content_install.hpp"
#include "services/mods/installed_content.hpp"

namespace tolvar::health {

// Error listing the messages of the missing-installation issues (folder, version file, client, libraries,
// assets), else ok.
HealthCheckItem installation_item(const std::vector<launch::ValidationIssue>& issues);

// What the Java row asks: a runtime's major version (nothing when it does not run or answer) and whether a
// managed runtime of a major lies in the data folder.
struct JavaLookups {
  std::function<std::optional<std::uint32_t>(const std::string&)> probe_major;
  std::function<bool(std::uint32_t)> managed_runtime_present;
  std::function<std::optional<std::string>(std::uint32_t)> installed_java;  // unset: none installed
};
// `required`: the major the version file declares, nothing when it is not known yet.
HealthCheckItem java_item(std::optional<std::uint32_t> required, const instance::MinecraftInstance& instance,
                          const std::optional<std::string>& default_java_path, const JavaLookups& lookups);

// The instance's allocation against the machine's memory.
HealthCheckItem memory_item(std::optional<std::uint32_t> memory_mb, const SystemMemory& memory);

// The free space of the disk holding `game_dir` (the longest mount point that is a leading part of it,
// component by component; the last listed among equals); nothing when no disk holds it.
std::optional<HealthCheckItem> disk_item(const std::string& game_dir, const std::vector<DiskInfo>& disks);
// Whether `mount_point` is `path` or a folder above it, compared by path components.
bool mount_holds(const std::string& mount_point, const std::string& path);

HealthCheckItem gpu_item(const std::optional<std::string>& name);

HealthCheckItem outdated_item(const std::vector<mods::UpdateCheckEntry>& entries);

// The name a provider's cached copy of a project gives it, without a request; nothing when none is cached.
using CachedProjectName =
    std::function<std::optional<std::string>(content::ContentSource source, const std::string& project_id)>;

// A required project that a turned-on item needs and that no turned-on item is. Only turned-on items need
// anything, and only turned-on items meet a need.
struct UnmetDependency {
  std::string project_id;
  // Turned off: its record's name, else the dependency's name, else the id. Missing: the dependency's name,
  // else `cached_name`, else the id.
  std::string name;
  std::string required_by;  // the name of the item that needs it
  bool turned_off = false;  // installed, but every record of it is turned off
  bool operator==(const UnmetDependency&) const = default;
};

// Every unmet need, in record order: a project once for each item that needs it.
std::vector<UnmetDependency> unmet_dependencies(const std::vector<mods::InstalledMod>& installed,
                                                const CachedProjectName& cached_name = {});

// The unmet needs as instance-check warnings, one per project (its first need): "turned_off_dependency" or
// "missing_dependency".
std::vector<launch::ValidationIssue> dependency_issues(const std::vector<UnmetDependency>& unmet);

// The dependency row (from unmet_dependencies: a missing project each time it is needed, a turned-off one
// once), then the conflict row (only with a conflict, both sides turned on) and the shader row (only with a
// shader pack installed).
std::vector<HealthCheckItem> content_items(const std::vector<mods::InstalledMod>& installed,
                                           const CachedProjectName& cached_name = {});

// The first turned-off record of a project none of whose records is turned on; null otherwise.
const mods::InstalledMod* turned_off_record(const std::vector<mods::InstalledMod>& installed,
                                            std::string_view project_id);

}  // namespace tolvar::health
