// Network commands: the connectivity status, and a check on demand.
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"

namespace tolvar {

void register_network_commands(CommandTable& table) {
  table.add("get_network_status", [](AppState& state, const Args&) {
    return network::network_status_to_json(state.connectivity->current_network_status());
  });
  table.add("force_network_check", [](AppState& state, const Args&) {
    state.connectivity->check_connectivity();
    return network::network_status_to_json(state.connectivity->current_network_status());
  });
}

}  // namespace tolvar
