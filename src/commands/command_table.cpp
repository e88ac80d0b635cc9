// The one table of every command the pages can call.
#include "commands/command_table.hpp"

#include <stdexcept>

#include "commands/groups.hpp"

namespace tolvar {

// Keeps the map and the order list in step: the name is copied into the map, so it is still whole
// for the error text and for the move into order_. A repeated name throws before order_ grows, and
// the first body stays registered.
void CommandTable::add(std::string name, CommandBody body) {
  if (!entries_.emplace(name, std::move(body)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
  order_.push_back(std::move(name));
}

const CommandBody* CommandTable::find(std::string_view name) const {
  // The map's keys are std::string without transparent lookup, so the view is copied first.
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  return order_;
}

const CommandTable& command_table() {
  // Built on the first call; concurrent first callers wait for it. The order of the calls below is
  // the order names() returns.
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
    register_servers_commands(t);
    register_worlds_commands(t);
    register_skins_commands(t);
    register_updater_commands(t);
    register_mods_commands(t);
    register_content_commands(t);
    register_crash_commands(t);
    register_modpack_commands(t);
    register_evolution_commands(t);
    register_health_commands(t);
    register_import_commands(t);
    return t;
  }();
  return table;
}

}  // namespace tolvar
