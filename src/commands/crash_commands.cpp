#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/crash/crash_analysis.hpp"
#include "services/crash/crash_fix.hpp"
#include "services/crash/log_share.hpp"

namespace tolvar {

void register_crash_commands(CommandTable& table) {
  table.add("analyze_crash", [](AppState& state, const Args& args) {
    return crash::analyze_crash(state, args.required<std::string>("instanceId"));
  });
  table.add("apply_crash_fix", [](AppState& state, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    const auto action = args.required_with("action", content::read_fix_action);
    return Json(crash::apply_crash_fix(state, id, action));
  });
  table.add("share_instance_log", [](AppState& state, const Args& args) {
    return crash::share_instance_log(state, args.required<std::string>("instanceId"));
  });
}

}  // namespace tolvar
