// The instance health check: runs the checks one after another in their fixed order and scores the rows.
// Called by check_instance_health and twice by the health fix, on pool threads; reads only (the update check
// asks the content providers). Never fails: every problem becomes a row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_info.hpp"
#include "services/health/health_context.hpp"
#include "services/health/health_report.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/launch/instance_validation.hpp"
#include "services/mods/content_install.hpp"
#include "services/mods/installed_content.hpp"

namespace tolvar::health {

// What the checks read from the machine and the content services; tests replace any of them.
struct HealthLayers {
  std::function<SystemMemory()> memory;
  std::function<std::vector<DiskInfo>()> disks;
  std::function<std::optional<std::string>()> gpu_name;
  std::function<std::optional<std::uint32_t>(const std::string&)> java_major;  // the runtime's "-version"
  // An installed runtime of the major (provisioned or discovered) that a launch would use; unset: none.
  std::function<std::optional<std::string>(std::uint32_t)> installed_java;
  std::function<std::vector<mods::InstalledMod>(const instance::MinecraftInstance&)> installed;
  std::function<std::vector<mods::UpdateCheckEntry>(const instance::MinecraftInstance&,
                                                    const std::vector<mods::InstalledMod>&)>
      update_check;
  // A project's name from a provider's cache (no request); unset: none known.
  std::function<std::optional<std::string>(content::ContentSource, const std::string&)> cached_project_name;
};

// /proc, /sys/class/drm, the Java probe, tolvar_mods.json and check_updates_together over `ctx`.
HealthLayers default_health_layers(HealthContext& ctx);

// check_content_updates with the items' provider questions running together (the provider clients bound
// how many are in flight); the entries in list order, a failure kept in its item's entry.
std::vector<mods::UpdateCheckEntry> check_updates_together(HealthContext& ctx,
                                                           const instance::MinecraftInstance& instance,
                                                           const std::vector<mods::InstalledMod>& installed);

HealthReport run_health_checks(HealthContext& ctx, const instance::MinecraftInstance& instance,
                               const std::optional<std::string>& default_java_path,
                               const HealthLayers& layers);

// The command: the instance by id (not-found error), the settings' default Java, the checks.
HealthReport check_instance_health(HealthContext& ctx, std::string_view instance_id,
                                   const HealthLayers& layers);

// The validate_instance command: the instance by id (not-found error), its checks (validate_instance_files
// with the settings' default Java), then a warning for each required project that a turned-on item needs
// and that is turned off or not installed, by the dependency row's rule. Changes nothing.
launch::ValidationReport validate_instance(HealthContext& ctx, std::string_view instance_id,
                                           const HealthLayers& layers);

}  // namespace tolvar::health
