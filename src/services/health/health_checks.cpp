/*
 * Turns one instance into a scored list of health rows, or into a validation report. Both entries
 * that take an id look up the instance and the default Java first; the health one then hands over
 * to run_health_checks, which also accepts an instance directly. Machine readings and installed
 * content come through the HealthLayers callbacks, whereas version files, settings and provisioned
 * runtimes are read directly.
 */
#include "services/health/health_checks.hpp"

#include "services/health/health_context.hpp"
#include "services/health/health_rows.hpp"
#include "services/java/java_provision.hpp"
#include "services/launch/instance_validation.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::health {
namespace {

// The Java major the instance's version file declares, from stored files only.
std::optional<std::uint32_t> required_java(const HealthContext& ctx,
                                           const instance::MinecraftInstance& instance) {
  // Empty when the instance yields no version id, its version file cannot be loaded locally, or
  // that file declares no Java. The Java row is still built in these cases.
  auto version_id = instance_version_id(instance);
  if (!version_id) return std::nullopt;
  auto version = minecraft::load_local_version(ctx.minecraft_service.meta, *version_id);
  if (!version || !version->java_version) return std::nullopt;
  return version->java_version->major_version;
}

}  // namespace

HealthReport run_health_checks(HealthContext& ctx, const instance::MinecraftInstance& instance,
                               const std::optional<std::string>& default_java_path,
                               const HealthLayers& layers) {
  HealthReport report;
  auto& items = report.items;
  items.push_back(
      installation_item(launch::validate_instance_files(instance, default_java_path, ctx.minecraft_service)));

  const std::filesystem::path data_dir = ctx.data_dir;
  // The initialisers are matched by position. The lambda refers to the local data_dir, so this
  // object must not be kept beyond the call.
  JavaLookups java{layers.java_major,
                   [&](std::uint32_t major) {
                     return java::find_java(java::java_runtime_dir(data_dir, major)).has_value();
                   },
                   layers.installed_java};
  items.push_back(java_item(required_java(ctx, instance), instance, default_java_path, java));
  items.push_back(memory_item(instance.memory_mb, layers.memory()));
  // Without a result for the game folder there is no disk row at all, so the score is not touched.
  if (auto disk = disk_item(instance.game_dir, layers.disks())) items.push_back(std::move(*disk));
  items.push_back(gpu_item(layers.gpu_name()));

  // Read once, so the update row and the content rows describe the same list. When it is empty,
  // neither is added and no update check runs.
  const auto installed = layers.installed(instance);
  if (!installed.empty()) {
    items.push_back(outdated_item(layers.update_check(instance, installed)));
    for (auto& item : content_items(installed, layers.cached_project_name)) items.push_back(std::move(item));
  }
  // Has to follow the last push_back, because only rows already in the list count.
  report.score = health_score(items);
  return report;
}

HealthReport check_instance_health(HealthContext& ctx, std::string_view instance_id,
                                   const HealthLayers& layers) {
  const instance::MinecraftInstance instance = find_instance(*ctx.instance_store, instance_id);
  const auto default_java = settings::read_settings(ctx.settings_store).default_java_path;
  return run_health_checks(ctx, instance, default_java, layers);
}

launch::ValidationReport validate_instance(HealthContext& ctx, std::string_view instance_id,
                                           const HealthLayers& layers) {
  const instance::MinecraftInstance instance = find_instance(*ctx.instance_store, instance_id);
  const auto default_java = settings::read_settings(ctx.settings_store).default_java_path;
  auto issues = launch::validate_instance_files(instance, default_java, ctx.minecraft_service);
  // Dependency issues are appended before the report is made, so it is built from both kinds
  // together.
  for (auto& issue :
       dependency_issues(unmet_dependencies(layers.installed(instance), layers.cached_project_name)))
    issues.push_back(std::move(issue));
  return launch::make_validation_report(std::move(issues));
}

}  // namespace tolvar::health
