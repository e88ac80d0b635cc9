/*
 * Checks and repairs one instance, and previews or applies a performance boost for it. Every
 * handler starts from the instanceId argument, calls into the health services and serializes what
 * comes back. The health check and the health fix build the same default layers from ctx.health,
 * so both work on the same set.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/health/health_checks.hpp"
#include "services/health/health_fix.hpp"
#include "services/health/performance.hpp"
#include "services/health/repair.hpp"
#include "services/instance/instance_store.hpp"

namespace tolvar {

void register_health_commands(CommandTable& table) {
  table.add("check_instance_health", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return health::serialize_health_report(
        health::check_instance_health(ctx.health, id, health::default_health_layers(ctx.health)));
  });
  table.add("fix_instance_health", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return health::serialize_health_report(
        health::fix_instance_health(ctx.health, id, health::default_health_layers(ctx.health)));
  });
  table.add("fix_instance", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    // The answer is a validation report, the same form validate_instance gives, and not the health
    // report that fix_instance_health answers.
    return launch::serialize_validation_report(health::fix_instance(ctx.health, id));
  });
  table.add("preview_performance_boost", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    // The preview needs the instance record and the Modrinth client, so the id is resolved here,
    // while the apply command passes the id on.
    return health::serialize_performance_items(
        health::build_performance_preview(find_instance(*ctx.instance_store, id), *ctx.modrinth));
  });
  table.add("apply_performance_boost", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    // The choice arrives as project ids from the caller; this handler keeps nothing from an
    // earlier preview.
    auto project_ids = args.required<std::vector<std::string>>("projectIds");
    return health::serialize_performance_boost_result(
        health::apply_performance_boost(ctx.health, id, project_ids));
  });
}

}  // namespace tolvar
