// Network commands: the connectivity status, and a check on demand.
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"

namespace tolvar {

void register_network_commands(CommandTable& table) {
  table.add("get_network_status", [](CommandContext& ctx, const Args&) {
    return network::network_status_to_json(ctx.connectivity->current_network_status());
  });
  table.add("force_network_check", [](CommandContext& ctx, const Args&) {
    ctx.connectivity->check_connectivity();
    return network::network_status_to_json(ctx.connectivity->current_network_status());
  });
}

}  // namespace tolvar
