/*
 * Installs the mods a caller picked from an instance's performance preview and turns the outcome
 * into JSON. The preview is built afresh on each call and the picked ids merely select from it, so
 * an id the preview does not offer is passed over without appearing in either result list.
 * Installs run one after another in preview order, and a CommandError from one is recorded before
 * the next is tried.
 */
#include <algorithm>

#include "services/health/health_context.hpp"
#include "services/health/performance.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/content_install.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::health {

Json serialize_performance_boost_result(const PerformanceBoostResult& result) {
  Json failed = Json::array();
  for (const auto& failure : result.failed)
    failed.push_back({{"name", failure.name}, {"reason", failure.reason}});
  Json out = Json::object();
  out["installed"] = result.installed;
  out["failed"] = std::move(failed);
  return out;
}

PerformanceBoostResult apply_performance_boost(HealthContext& ctx, std::string_view instance_id,
                                               const std::vector<std::string>& project_ids) {
  const instance::MinecraftInstance instance = find_instance(*ctx.instance_store, instance_id);
  const auto preview = build_performance_preview(instance, *ctx.modrinth);
  PerformanceBoostResult result;
  for (const auto& item : preview) {
    // The test for a missing project_id must stay ahead of the search, which dereferences it.
    if (item.status != PerformanceItemStatus::available || !item.project_id ||
        std::find(project_ids.begin(), project_ids.end(), *item.project_id) == project_ids.end())
      continue;
    mods::InstallModRequest request;
    request.instance_id = instance.id;
    request.project_id = *item.project_id;
    request.project_type = content::ProjectType::mod;
    request.source = content::ContentSource::modrinth;
    try {
      mods::InstallResult installed = mods::install_content(ctx.content, request, true);
      result.installed.push_back(installed.installed.name);
      // Dependencies installed along the way are reported too, right after the mod that brought
      // them in.
      for (const auto& dependency : installed.installed_dependencies)
        result.installed.push_back(dependency.name);
    } catch (const CommandError& e) {
      log::warn("performance", "preset install failed: " + describe_failure(e));
      // The preview's name is used because a failed install returns no record to take one from.
      result.failed.push_back({item.name, e.message});
    }
  }
  result.installed.erase(std::unique(result.installed.begin(), result.installed.end()),
                         result.installed.end());
  return result;
}

}  // namespace tolvar::health
