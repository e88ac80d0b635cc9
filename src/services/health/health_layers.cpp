// The real layers of the health check, kept apart so tests that replace every layer link without them.
#include <atomic>
#include <memory>

#include "platform/gpu_info.hpp"
#include "services/health/health_checks.hpp"
#include "services/health/health_context.hpp"
#include "services/java/java_discovery.hpp"
#include "services/java/java_probe.hpp"
#include "services/minecraft/branches.hpp"
#include "services/providers/modrinth/modrinth_client.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"

namespace tolvar::health {

// Spreads one check per item over a group of workers that share a counter, and collects the
// answers by index, so the order in which they finish does not matter.
std::vector<mods::UpdateCheckEntry> check_updates_together(HealthContext& ctx,
                                                           const instance::MinecraftInstance& instance,
                                                           const std::vector<mods::InstalledMod>& installed) {
  // Workers pull the next item; twice the Modrinth permits, so the provider clients' own limits decide what
  // is in flight even while some workers wait on another provider.
  constexpr std::size_t kWorkers = 2 * providers::kModrinthPermits;
  // Shared by the workers through a shared_ptr and filled with copies, so it lives as long as the
  // last worker holding it. Only ctx is captured by reference and must outlive them.
  struct Work {
    instance::MinecraftInstance instance;
    std::vector<mods::InstalledMod> installed;
    std::vector<mods::UpdateCheckEntry> entries;
    // Each increment hands an index to exactly one worker. With 3 items there are 3 workers:
    // indexes 0 to 2 are checked once each, and every worker stops on its first draw of 3 or more.
    std::atomic<std::size_t> next{0};
  };
  auto work = std::make_shared<Work>();
  work->instance = instance;
  work->installed = installed;
  // Sized before the workers start, so each writes to its own slot without a lock and the vector
  // never reallocates under them.
  work->entries.resize(installed.size());
  std::vector<std::function<void()>> workers;
  for (std::size_t n = 0; n < std::min(kWorkers, installed.size()); ++n)
    workers.push_back([work, &ctx] {
      for (std::size_t i = work->next++; i < work->installed.size(); i = work->next++)
        work->entries[i] = mods::check_content_update(ctx.content, work->instance, work->installed[i]);
    });
  minecraft::run_branches(std::move(workers));
  // Moving the entries out relies on all workers having finished by the time run_branches returns.
  return std::move(work->entries);
}

// The update check keeps a reference to ctx, so the layers must not be used after it is gone. The
// Java search roots and the Modrinth pointer are captured as copies.
HealthLayers default_health_layers(HealthContext& ctx) {
  HealthLayers layers;
  layers.memory = [] { return system_memory(); };
  layers.disks = [] { return list_disks(); };
  layers.gpu_name = [] { return primary_gpu_name(); };
  layers.java_major = [](const std::string& path) { return java::probe_java_major(path); };
  layers.installed_java = [roots = ctx.java_search](std::uint32_t major) -> std::optional<std::string> {
    if (auto found = java::find_installed_java(roots, major)) return found->path;
    return std::nullopt;
  };
  layers.installed = [](const instance::MinecraftInstance& instance) {
    return mods::load_installed_mods(instance);
  };
  layers.update_check = [&ctx](const instance::MinecraftInstance& instance,
                               const std::vector<mods::InstalledMod>& installed) {
    return check_updates_together(ctx, instance, installed);
  };
  layers.cached_project_name = [modrinth = ctx.modrinth](
                                   content::ContentSource source,
                                   const std::string& id) -> std::optional<std::string> {
    // Names are looked up for Modrinth projects only; another source, or no provider, counts as
    // unknown.
    if (source != content::ContentSource::modrinth || !modrinth) return std::nullopt;
    auto project = providers::cached_project(*modrinth, id);
    // An empty cached name is treated as unknown, so callers do not receive a blank one.
    if (!project || project->name.empty()) return std::nullopt;
    return project->name;
  };
  return layers;
}

}  // namespace tolvar::health
