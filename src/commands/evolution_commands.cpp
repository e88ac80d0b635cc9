/*
 * Registers the commands for an instance's snapshots and for migrating it to another version or
 * loader. Bodies pass the instance on by id, with the data directory and instance store for
 * snapshots and the evolution context for scanning and executing. A migration takes two calls: the
 * scan answers a plan, and the execution reads a plan back from the page. An interrupted one is
 * looked up by its marker and resolved by a separate command.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/evolution/evolution_files.hpp"
#include "services/evolution/migration_execute.hpp"
#include "services/evolution/migration_scan.hpp"
#include "services/evolution/snapshots.hpp"

namespace tolvar {

void register_evolution_commands(CommandTable& table) {
  table.add("list_instance_snapshots", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    return evolution::serialize_snapshot_list(evolution::load_snapshot_records(ctx.data_dir, id));
  });
  table.add("create_instance_snapshot", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    return evolution::serialize_snapshot_record(
        evolution::create_instance_snapshot(ctx.data_dir, *ctx.instance_store, id));
  });
  table.add("rollback_instance_snapshot", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    const auto snapshot = args.required<std::string>("snapshotId");
    // The answer is the restored instance, not the snapshot, in the same form
    // resolve_interrupted_migration uses.
    return instance::instance_to_response(
        evolution::restore_snapshot(ctx.data_dir, *ctx.instance_store, id, snapshot));
  });
  table.add("delete_instance_snapshot", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    const auto snapshot = args.required<std::string>("snapshotId");
    evolution::delete_instance_snapshot(ctx.data_dir, id, snapshot);
    return Json(nullptr);
  });
  table.add("scan_instance_migration", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    const auto target = args.required<std::string>("targetVersion");
    const auto loader = args.required_with("targetLoader", instance::loader_from_json_value);
    // Missing and null both give an empty optional, which is passed to the scan as it is;
    // `targetLoader` itself must be present.
    const auto loader_version = args.optional<std::string>("targetLoaderVersion");
    return evolution::serialize_migration_plan(
        evolution::scan_instance_migration(ctx.evolution, id, target, loader, loader_version));
  });
  table.add("execute_instance_migration", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    // The plan is parsed from the call, not taken from an earlier scan, so it must keep the form
    // migration_plan_from_json reads. A malformed one is rejected before the migration starts.
    const auto plan = args.required_with("plan", evolution::migration_plan_from_json);
    return evolution::serialize_migration_report(
        evolution::execute_instance_migration(ctx.evolution, id, plan));
  });
  table.add("check_interrupted_migration", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    const auto marker = evolution::read_in_progress_marker(ctx.data_dir, id);
    // Null tells the page that no marker was found for this instance.
    return marker ? evolution::serialize_in_progress_marker(*marker) : Json(nullptr);
  });
  table.add("resolve_interrupted_migration", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    // Required with no default, so the page has to choose explicitly between restoring and not
    // restoring.
    const bool restore = args.required<bool>("restore");
    const auto restored =
        evolution::resolve_interrupted_migration(ctx.data_dir, *ctx.instance_store, id, restore);
    // An instance is answered only when the service returns one; otherwise the page gets null.
    return restored ? instance::instance_to_response(*restored) : Json(nullptr);
  });
  table.add("list_instance_migration_history", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    // Starts as an array so that an empty history answers [] rather than null.
    Json out = Json::array();
    for (const auto& entry : evolution::list_instance_migration_history(ctx.data_dir, id))
      out.push_back(evolution::serialize_history_entry(entry));
    return out;
  });
}

}  // namespace tolvar
