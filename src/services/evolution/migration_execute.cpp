/*
 * Moves an instance to the version and loader of a plan and brings its content along.
 * execute_instance_migration locks and looks up the instance, then execute_migration takes a
 * snapshot, writes the marker, and lets move_instance install and store the new version. A failure
 * in that move puts the stored version fields back and is thrown on. Once the move stands,
 * apply_content_migration runs over mods, resource packs and shaders, where a failed item is
 * logged and counted instead of ending the run. The marker is removed before the history entry is
 * appended.
 */
#include "services/evolution/migration_execute.hpp"

#include "services/evolution/evolution_context.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/instance_store.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/install.hpp"
#include "services/mods/content_toggle.hpp"
#include "services/settings/settings_store.hpp"
#include "services/worlds/worlds.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::evolution {

namespace {

// Gives false when `action` throws a std::exception, after logging it under `what`. Callers may
// pass a string built in the call as `what`, since it lives until the call returns.
bool try_action(const std::function<void()>& action, std::string_view what) {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    log::warn("evolution", std::string(what) + ": " + describe_failure(e));
    return false;
  }
}

// Steps 5 to 7: prepare the loader, install the game version, store the moved record.
void move_instance(EvolutionContext& ctx, instance::MinecraftInstance& moved, const MigrationPlan& plan) {
  std::string version_id;
  try {
    // Comes first because the installation below needs the version id it returns.
    version_id = ensure_instance_loader(ctx.loaders, ctx.minecraft_service, ctx.instance_store, moved);
  } catch (CommandError& e) {
    // Only the message is changed; the bare throw passes on the same CommandError with its other
    // members intact. For target 1.21 it begins "Couldn't prepare Minecraft 1.21: ".
    e.message = "Couldn't prepare Minecraft " + plan.target_version + ": " + e.message;
    throw;
  }
  // Installed before the record is stored, so a failed installation skips the update below.
  minecraft::install_minecraft_version(ctx.minecraft_service, moved.id, moved.minecraft_version, version_id,
                                       false, std::filesystem::path(moved.game_dir));
  // Only the moved fields: a change the user made to the record meanwhile (its name, notes) stays.
  instance::update_stored_instance(*ctx.instance_store, moved.id, [&](instance::MinecraftInstance& stored) {
    stored.minecraft_version = moved.minecraft_version;
    stored.loader = moved.loader;
    stored.loader_version = moved.loader_version;
  });
}

}  // namespace

// Each item raises exactly one counter, so the four add up to the number of items. Take a
// compatible item, an update that installs, an update whose installation fails and an unknown one:
// with `disable_leftovers` the counts are 1 unchanged, 1 updated, 2 disabled, 0 unknown, and
// without it 1, 1, 0, 2.
ContentPassCounts apply_content_migration(const std::string& instance_id,
                                          const std::vector<ContentMigration>& items, bool disable_leftovers,
                                          const ContentPassActions& actions) {
  ContentPassCounts counts;
  for (const auto& item : items) {
    if (item.status == MigrationStatus::compatible) {
      ++counts.unchanged;
      continue;
    }
    const bool changes =
        item.status == MigrationStatus::updateavailable || item.status == MigrationStatus::downgradeavailable;
    // An update or downgrade without a resolved version has nothing to install and is treated as a
    // leftover. So is one whose installation fails, as only a success reaches the continue.
    if (changes && item.resolved_version_id) {
      mods::InstallModRequest request;
      request.instance_id = instance_id;
      request.project_id = item.project_id;
      request.version_id = item.resolved_version_id;
      request.project_type = item.project_type;
      request.source = item.source;
      if (try_action([&] { actions.install(request); },
                     "migration install of " + item.project_id + " failed")) {
        ++counts.updated;
        continue;
      }
    }
    // A leftover counts as turned off even when turning it off failed (the failure is logged).
    if (disable_leftovers) {
      try_action([&] { actions.disable(item.installed_id); }, "cannot turn off " + item.installed_id);
      ++counts.disabled;
    } else {
      ++counts.unknown;
    }
  }
  return counts;
}

std::string migration_snapshot_reason(const MigrationPlan& plan) {
  return "Before migrating " + plan.source_version + " \u2192 " + plan.target_version;
}

MigrationReport execute_migration(EvolutionContext& ctx, const instance::MinecraftInstance& instance,
                                  const MigrationPlan& plan) {
  auto lock = lock_evolution(ctx.data_dir, instance.id);
  // Taken before the marker because the marker stores its id. If it throws, neither the marker nor
  // the stored record has been touched.
  const SnapshotRecord snapshot = take_snapshot(ctx.data_dir, instance, migration_snapshot_reason(plan));
  write_in_progress_marker(ctx.data_dir, instance.id,
                           {unix_seconds_now(), plan.source_version, plan.target_version, snapshot.id});

  // A copy, so that `instance` keeps the old version and loader for the way back below.
  instance::MinecraftInstance moved = instance;
  moved.minecraft_version = plan.target_version;
  moved.loader = plan.target_loader;
  moved.loader_version = plan.target_loader_version;
  try {
    move_instance(ctx, moved, plan);
  } catch (...) {
    // The stored record goes back to where it was, whatever step 5 stored.
    try_action(
        [&] {
          instance::update_stored_instance(*ctx.instance_store, instance.id,
                                           [&](instance::MinecraftInstance& i) {
                                             i.minecraft_version = instance.minecraft_version;
                                             i.loader = instance.loader;
                                             i.loader_version = instance.loader_version;
                                           });
        },
        "cannot put back the version of " + instance.id);
    remove_in_progress_marker(ctx.data_dir, instance.id);
    // Throws the failure of the move itself; a std::exception from putting the record back was
    // already caught and logged by try_action.
    throw;
  }

  // Read once, so all three passes use the same choice even if the setting changes meanwhile.
  const bool with_dependencies =
      settings::read_settings(ctx.settings_store).auto_install_required_dependencies;
  // The actions hold references to locals of this function and must not outlive it.
  const ContentPassActions actions{
      [&](const mods::InstallModRequest& request) {
        mods::install_content(ctx.content, request, with_dependencies);
      },
      [&](const std::string& id) {
        // Named so that the game folder stays locked until the item has been turned off.
        const auto held = instance::lock_stored_game_dir(*ctx.instance_store, moved);
        mods::set_content_enabled(moved, id, false);
      },
  };
  // Only mods are turned off when they cannot be carried over; leftover resource packs and shaders
  // stay as they are and count as unknown.
  const auto mods = apply_content_migration(moved.id, plan.mods, true, actions);
  const auto packs = apply_content_migration(moved.id, plan.resourcepacks, false, actions);
  const auto shaders = apply_content_migration(moved.id, plan.shaders, false, actions);

  MigrationReport report;
  report.mods_unchanged = mods.unchanged;
  report.mods_updated = mods.updated;
  report.mods_disabled = mods.disabled;
  report.mods_unknown = mods.unknown;
  // Kept and replaced packs are reported together: 4 unchanged and 2 updated give 6 compatible.
  report.resourcepacks_compatible = packs.unchanged + packs.updated;
  report.resourcepacks_unknown = packs.unknown;
  report.shaders_compatible = shaders.unchanged + shaders.updated;
  report.shaders_unknown = shaders.unknown;
  try {
    // When the scan fails the count stays 0 and the migration still succeeds.
    report.worlds_preserved = static_cast<std::uint32_t>(worlds::scan_worlds(moved.game_dir).size());
  } catch (const std::exception& e) {
    log::warn("evolution", "worlds not counted: " + describe_failure(e));
  }
  report.snapshot_id = snapshot.id;
  // Removed before the history is written, so a failure there does not leave a finished move
  // marked as in progress.
  remove_in_progress_marker(ctx.data_dir, instance.id);

  MigrationHistoryEntry entry;
  entry.id = new_evolution_id();
  // The time the run ended, not the start time held in the marker.
  entry.timestamp = unix_seconds_now();
  entry.source_version = plan.source_version;
  entry.target_version = plan.target_version;
  entry.source_loader = plan.source_loader;
  entry.target_loader = plan.target_loader;
  entry.snapshot_id = snapshot.id;
  entry.report = report;
  append_migration_history(ctx.data_dir, instance.id, entry);
  return report;
}

MigrationReport execute_instance_migration(EvolutionContext& ctx, std::string_view instance_id,
                                           const MigrationPlan& plan) {
  // Found under the evolution lock, which a deletion takes to remove the instance's evolution folder.
  auto lock = lock_evolution(ctx.data_dir, instance_id);
  return execute_migration(ctx, instance::find_instance(*ctx.instance_store, instance_id), plan);
}

}  // namespace tolvar::evolution
