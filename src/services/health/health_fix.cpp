/*
 * Repairs an instance in one pass: a first health report decides which steps run, and a second
 * report is the answer. The steps go from installation through Java and content updates to
 * dependencies, so later ones read from disk what earlier ones left there. Failures while
 * provisioning Java, updating content or restoring a dependency are logged and the pass goes on.
 * The launch claim covers everything from before the first report to the end of the second.
 */
#include "services/health/health_fix.hpp"

#include <algorithm>
#include <unordered_set>

#include "services/health/health_context.hpp"
#include "services/health/health_rows.hpp"
#include "services/health/repair.hpp"
#include "services/instance/instance_store.hpp"
#include "services/java/java_provision.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/mods/content_install.hpp"
#include "services/mods/content_toggle.hpp"
#include "services/settings/settings_store.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::health {
namespace {

// The instance's launch claim for the length of the fix.
class LaunchClaim {
 public:
  // When the claim is refused the constructor throws, so the destructor does not run and the claim
  // of the running game is left alone.
  LaunchClaim(launch::RunningGames& games, std::string id) : games_(games), id_(std::move(id)) {
    if (!games_.begin_launch(id_))
      throw make_command_error(ErrorKind::conflict, "Close the game first.",
                               "fix_instance_health: instance is running");
  }
  ~LaunchClaim() { games_.end_launch(id_); }
  // A copy would end the same claim twice, the first time while the fix is still working.
  LaunchClaim(const LaunchClaim&) = delete;
  LaunchClaim& operator=(const LaunchClaim&) = delete;

 private:
  // Borrowed, so the RunningGames object must outlive the claim.
  launch::RunningGames& games_;
  std::string id_;
};

// A row that is absent does not qualify, as with the content rows of an instance without content.
// Only the ok status is excluded, so a skipped row marked fixable would qualify.
bool qualifies(const HealthReport& report, std::string_view id) {
  return std::any_of(report.items.begin(), report.items.end(), [&](const HealthCheckItem& item) {
    return item.id == id && item.fixable && item.status != HealthStatus::ok;
  });
}

// The executable of a runtime of the major the instance's version file names; nothing when any step fails.
std::optional<std::string> provision_java(HealthContext& ctx, const instance::MinecraftInstance& instance) {
  auto version_id = instance_version_id(instance);
  if (!version_id) return std::nullopt;
  auto version = minecraft::load_local_version(ctx.minecraft_service.meta, *version_id);
  if (!version || !version->java_version) return std::nullopt;
  try {
    return java::provision_java_runtime(ctx.launch.java, version->java_version->major_version);
  } catch (const std::exception& e) {
    log::warn("health", "Java runtime not provisioned: " + describe_failure(e));
    return std::nullopt;
  }
}

// A required project that is installed but turned off is turned back on; one not installed at all is
// installed. Only turned-on items count as needing anything, as in the health row.
void restore_missing_dependencies(HealthContext& ctx, const instance::MinecraftInstance& instance,
                                  bool install_dependencies) {
  // Loaded here and not passed in, so the list reflects the content update that may have run just
  // before.
  const auto installed = mods::load_installed_mods(instance);
  std::unordered_set<std::string> projects;
  for (const auto& mod : installed) projects.insert(mod.project_id);
  // The snapshot in installed keeps showing a record as off after it was turned on. This set stops
  // a second mod with the same requirement from toggling it again, also after a failed attempt.
  std::unordered_set<std::string> turned_on;
  for (const auto& mod : installed) {
    if (!mod.enabled) continue;
    for (const auto& dependency : mod.dependencies) {
      if (dependency.dependency_type != content::DependencyType::required || !dependency.project_id ||
          turned_on.contains(*dependency.project_id))
        continue;
      // Must come before the projects test below: that set also holds turned-off items, so the
      // other order would skip them instead of turning them on.
      if (const auto* record = turned_off_record(installed, *dependency.project_id)) {
        turned_on.insert(record->project_id);
        try {
          // Held until the end of the try block, so the game folder stays locked while the item is
          // toggled.
          const auto held = instance::lock_stored_game_dir(*ctx.instance_store, instance);
          mods::set_content_enabled(instance, record->id, true);
        } catch (const std::exception& e) {
          log::warn("health", "turning on " + record->name + " failed: " + describe_failure(e));
        }
        continue;
      }
      if (projects.contains(*dependency.project_id)) continue;
      mods::InstallModRequest request;
      request.instance_id = instance.id;
      request.project_id = *dependency.project_id;
      request.version_id = dependency.version_id;
      request.project_type = content::ProjectType::mod;
      // The project id comes from the record of the mod that needs it, so it is looked up at that
      // mod's own source.
      request.source = mod.source;
      try {
        mods::install_content(ctx.content, request, install_dependencies);
      } catch (const std::exception& e) {
        log::warn("health", "dependency install failed: " + describe_failure(e));
      }
    }
  }
}

}  // namespace

HealthReport fix_instance_health(HealthContext& ctx, std::string_view instance_id,
                                 const HealthLayers& layers) {
  instance::MinecraftInstance working = find_instance(*ctx.instance_store, instance_id);
  // Taken after the lookup, so an unknown id fails without a claim, and before the first report,
  // so no launch starts between the checks and the repairs.
  LaunchClaim claim(*ctx.running_games, working.id);

  const HealthReport first =
      run_health_checks(ctx, working, settings::read_settings(ctx.settings_store).default_java_path, layers);
  // Runs before the Java step, which reads the required major from the version file as it stands
  // on disk after the repair.
  if (qualifies(first, kInstallationCheck)) repair_instance(ctx, working);
  std::optional<std::string> java_path;
  if (qualifies(first, kJavaCheck)) java_path = provision_java(ctx, working);
  const bool install_dependencies =
      settings::read_settings(ctx.settings_store).auto_install_required_dependencies;
  if (qualifies(first, kOutdatedCheck)) {
    try {
      mods::update_all_content(ctx.content, working, mods::load_installed_mods(working),
                               install_dependencies);
    } catch (const std::exception& e) {
      log::warn("health", "content update failed: " + describe_failure(e));
    }
  }
  // Whether this runs was settled by the first report, but what it restores follows the
  // dependencies recorded after the update.
  if (qualifies(first, kDependenciesCheck)) restore_missing_dependencies(ctx, working, install_dependencies);

  // Only the Java path is written back, onto the stored record: a loader version the repair stored, or the
  // user's edits meanwhile, stay.
  const instance::MinecraftInstance stored = instance::update_stored_instance(
      *ctx.instance_store, working.id, [&](instance::MinecraftInstance& record) {
        // When nothing was provisioned, the path already stored is kept.
        if (java_path) record.java_path = java_path;
      });
  // The settings are read again, so a default Java changed during the fix counts. The claim is
  // released only after this report is complete.
  return run_health_checks(ctx, stored, settings::read_settings(ctx.settings_store).default_java_path,
                           layers);
}

}  // namespace tolvar::health
