// The one table of every command the pages can call.
#include "app/dispatcher.hpp"
#include "commands/groups.hpp"

namespace tolvar {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_network_commands(t);
    register_storage_commands(t);
    register_settings_commands(t);
    register_background_commands(t);
    register_downloads_commands(t);
    register_versions_commands(t);
    register_java_commands(t);
    register_auth_commands(t);
    register_instances_commands(t);
    register_loaders_commands(t);
    register_launch_commands(t);
    register_system_commands(t);
    return t;
  }();
  return table;
}

}  // namespace tolvar
