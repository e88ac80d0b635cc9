/*
 * Reads and edits the server list of an instance and pings an address. The list commands turn the
 * instance id into its game folder and work on the list there. Each of them answers the server
 * list, so a caller can replace its own copy after an edit without asking again.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/instance/instance_store.hpp"
#include "services/servers/server_list_edit.hpp"
#include "services/servers/server_ping.hpp"

namespace tolvar {

namespace {

// Returns the path by value, so the result does not depend on how long the instance record lives.
// The folder is looked up on each call and not remembered between commands.
std::filesystem::path game_dir_of(CommandContext& ctx, const std::string& instance_id) {
  return instance::find_instance(*ctx.instance_store, instance_id).game_dir;
}

}  // namespace

void register_servers_commands(CommandTable& table) {
  table.add("list_servers", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return servers::serialize_server_list(servers::list_indexed_servers(game_dir_of(ctx, id)));
  });
  table.add("add_server", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto name = args.required<std::string>("name");
    auto address = args.required<std::string>("address");
    return servers::serialize_server_list(servers::add_server(game_dir_of(ctx, id), name, address));
  });
  table.add("update_server", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    // The index names the entry to change and is unsigned, so the type has no negative position.
    // Since an edit can change the list, the caller should take indexes from the latest answer.
    auto index = args.required<std::uint64_t>("index");
    auto name = args.required<std::string>("name");
    auto address = args.required<std::string>("address");
    // Name and address are both required, so a caller changing one of them sends the other again
    // as it was.
    return servers::serialize_server_list(servers::update_server(game_dir_of(ctx, id), index, name, address));
  });
  table.add("remove_server", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto index = args.required<std::uint64_t>("index");
    return servers::serialize_server_list(servers::remove_server(game_dir_of(ctx, id), index));
  });
  table.add("ping_server_address", [](CommandContext&, const Args& args) {
    auto address = args.required<std::string>("address");
    // Only the address is used, so a server can be pinged without an instance and before it is
    // added to a list.
    return servers::serialize_ping_result(servers::ping_server(address));
  });
}

}  // namespace tolvar
