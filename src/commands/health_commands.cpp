#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/health/health_checks.hpp"
#include "services/health/health_fix.hpp"
#include "services/health/performance.hpp"
#include "services/health/repair.hpp"
#include "services/instance/instance_store.hpp"

namespace tolvar {

void register_health_commands(CommandTable& table) {
  table.add("check_instance_health", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return health::serialize_health_report(
        health::check_instance_health(state, id, health::default_health_layers(state)));
  });
  table.add("fix_instance_health", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return health::serialize_health_report(
        health::fix_instance_health(state, id, health::default_health_layers(state)));
  });
  table.add("fix_instance", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return launch::serialize_validation_report(health::fix_instance(state, id));
  });
  table.add("preview_performance_boost", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return health::serialize_performance_items(
        health::build_performance_preview(find_instance(*state.instance_store, id), *state.modrinth));
  });
  table.add("apply_performance_boost", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto project_ids = args.required<std::vector<std::string>>("projectIds");
    return health::serialize_performance_boost_result(
        health::apply_performance_boost(state, id, project_ids));
  });
}

}  // namespace tolvar
