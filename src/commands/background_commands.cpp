#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/groups.hpp"

namespace tolvar {

void register_background_commands(CommandTable& /*table*/) {}

}  // namespace tolvar
