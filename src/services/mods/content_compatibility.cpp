// check_version_compatibility: whether one provider version fits an instance and what it already holds.
#include <algorithm>

#include "services/instance/instance_store.hpp"
#include "services/mods/content_context.hpp"
#include "services/mods/content_install.hpp"
#include "util/log.hpp"

namespace tolvar::mods {
namespace {

// The version loaders an instance's loader accepts; vanilla accepts none.
bool loader_fits(instance::LoaderKind kind, const std::string& version_loader) {
  switch (kind) {
    case instance::LoaderKind::vanilla:
      return false;
    case instance::LoaderKind::fabric:
      return version_loader == "fabric";
    case instance::LoaderKind::forge:
      return version_loader == "forge";
    case instance::LoaderKind::neoforge:
      return version_loader == "neoforge";
    // Quilt takes Fabric builds as well as its own; the Fabric case above does not take Quilt
    // builds in return.
    case instance::LoaderKind::quilt:
      return version_loader == "quilt" || version_loader == "fabric";
  }
  // Reached only by a value outside the enumerators, which then fits no loader.
  return false;
}

bool fits_instance(const content::ModVersion& version, const instance::MinecraftInstance& instance) {
  const auto& games = version.game_versions;
  // Game versions are compared as whole strings, so a version listing only "1.20" does not fit an
  // instance on "1.20.1".
  if (std::find(games.begin(), games.end(), instance.minecraft_version) == games.end()) return false;
  // Loaders count only for mods. A mod that lists no loader passes here for every instance,
  // vanilla included.
  if (version.project_type != content::ProjectType::mod || version.loaders.empty()) return true;
  return std::any_of(version.loaders.begin(), version.loaders.end(),
                     [&](const std::string& l) { return loader_fits(instance.loader, l); });
}

// The result points into `installed`, so it holds only while that list is alive and unchanged;
// null means the project is not there.
const InstalledMod* first_with_project(const std::vector<InstalledMod>& installed, const std::string& id) {
  for (const auto& mod : installed) {
    if (mod.project_id == id) return &mod;
  }
  return nullptr;
}

}  // namespace

// Runs three checks in order: game version and loader, then conflicts, then required dependencies.
// Each of the first two returns at once on failure, so `missing_dependencies` is filled only in a
// report that is still compatible. A missing dependency does not make the version incompatible;
// the installer fetches it afterwards.
CompatibilityReport check_version_compatibility(const content::ModVersion& version,
                                                const instance::MinecraftInstance& instance,
                                                const std::vector<InstalledMod>& installed) {
  CompatibilityReport report;
  if (!fits_instance(version, instance)) {
    report.compatible = false;
    report.reason = "This version doesn't support " + instance.minecraft_version + " on " +
                    std::string(instance::loader_name(instance.loader)) + ".";
    return report;
  }

  for (const auto& dependency : version.dependencies) {
    // A conflict entry without a project id names nothing that could be looked up, so it is passed
    // over.
    if (dependency.dependency_type != content::DependencyType::incompatible || !dependency.project_id)
      continue;
    if (const InstalledMod* mod = first_with_project(installed, *dependency.project_id)) {
      report.incompatible_with.push_back(mod->name);
    }
  }
  if (!report.incompatible_with.empty()) {
    std::string names;
    for (const auto& name : report.incompatible_with) {
      // Compares addresses, not text, to find the first element: two conflicting mods both named
      // "A" still give "A, A".
      if (&name != &report.incompatible_with.front()) names += ", ";
      names += name;
    }
    report.compatible = false;
    report.reason = "Conflicts with already-installed mod(s): " + names + ".";
    return report;
  }

  for (const auto& dependency : version.dependencies) {
    if (dependency.dependency_type != content::DependencyType::required) continue;
    // A required dependency without a project id cannot be matched to an installed item, so it is
    // reported as missing too.
    if (!dependency.project_id || !first_with_project(installed, *dependency.project_id)) {
      report.missing_dependencies.push_back(dependency);
    }
  }
  return report;
}

CompatibilityReport check_provider_version(ContentContext& ctx, std::string_view instance_id,
                                           content::ContentSource source, std::string_view version_id) {
  const instance::MinecraftInstance instance = instance::find_instance(*ctx.instance_store, instance_id);
  const content::ContentProvider& provider = content_provider(ctx, source);
  content::ModVersion version = provider.get_version(version_id);
  // The type decides whether fits_instance looks at loaders, so the project's own type is
  // preferred. Failing to read the project is only logged, while a failed lookup of the instance
  // or the version above ends the call.
  try {
    version.project_type = provider.get_project(version.project_id).project_type;
  } catch (const std::exception& e) {
    log::debug("content", "project " + version.project_id +
                              " not read; the version keeps its own type: " + describe_failure(e));
  }
  return check_version_compatibility(version, instance, load_installed_mods(instance));
}

Json serialize_compatibility_report(const CompatibilityReport& report) {
  Json out = Json::object();
  out["compatible"] = report.compatible;
  out["reason"] = json::or_null(report.reason);
  Json missing = Json::array();
  for (const auto& dependency : report.missing_dependencies) {
    missing.push_back(content::serialize_mod_dependency(dependency));
  }
  out["missing_dependencies"] = std::move(missing);
  out["incompatible_with"] = report.incompatible_with;
  return out;
}

}  // namespace tolvar::mods
