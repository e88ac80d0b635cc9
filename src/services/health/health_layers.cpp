// The real layers of the health check, kept apart so tests that replace every layer link without them.
#include "app/app_state.hpp"
#include "platform/gpu_info.hpp"
#include "services/health/health_checks.hpp"
#include "services/java/java_discovery.hpp"
#include "services/java/java_probe.hpp"

namespace tolvar::health {

HealthLayers default_health_layers(AppState& state) {
  HealthLayers layers;
  layers.memory = [] { return system_memory(); };
  layers.disks = [] { return list_disks(); };
  layers.gpu_name = [] { return primary_gpu_name(); };
  layers.java_major = [](const std::string& path) { return java::probe_java_major(path); };
  layers.installed_java = [roots = state.java_search](std::uint32_t major) -> std::optional<std::string> {
    if (auto found = java::find_installed_java(roots, major)) return found->path;
    return std::nullopt;
  };
  layers.installed = [](const instance::MinecraftInstance& instance) {
    return instance::load_installed_mods(instance);
  };
  layers.update_check = [&state](const instance::MinecraftInstance& instance,
                                 const std::vector<instance::InstalledMod>& installed) {
    return instance::check_content_updates(state, instance, installed);
  };
  return layers;
}

}  // namespace tolvar::health
