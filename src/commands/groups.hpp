// Registration of each command group into the one command table. Each group file holds thin entries:
// read arguments, call one service function, answer.
#pragma once

namespace tolvar {

// A forward declaration is enough because the table is only passed by reference here. A file that
// calls add on it has to include commands/command_table.hpp itself.
class CommandTable;

// The signature takes only the table, because a handler receives its CommandContext when its
// command runs, not when it is registered. The table is filled in place and nothing is returned. A
// new group needs a declaration here, a definition in its own file and a call from the code that
// fills the table.
void register_network_commands(CommandTable& table);
void register_storage_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_background_commands(CommandTable& table);
void register_downloads_commands(CommandTable& table);
void register_versions_commands(CommandTable& table);
void register_java_commands(CommandTable& table);
void register_auth_commands(CommandTable& table);
void register_instances_commands(CommandTable& table);
void register_loaders_commands(CommandTable& table);
void register_launch_commands(CommandTable& table);
void register_system_commands(CommandTable& table);
void register_servers_commands(CommandTable& table);
void register_worlds_commands(CommandTable& table);
void register_skins_commands(CommandTable& table);
void register_updater_commands(CommandTable& table);
void register_mods_commands(CommandTable& table);
void register_content_commands(CommandTable& table);
void register_crash_commands(CommandTable& table);
void register_modpack_commands(CommandTable& table);
void register_evolution_commands(CommandTable& table);
void register_health_commands(CommandTable& table);
void register_import_commands(CommandTable& table);

}  // namespace tolvar
