#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/crash/log_share.hpp"

namespace tolvar {

void register_crash_commands(CommandTable& table) {
  table.add("share_instance_log", [](AppState& state, const Args& args) {
    return crash::share_instance_log(state, args.required<std::string>("instanceId"));
  });
}

}  // namespace tolvar
