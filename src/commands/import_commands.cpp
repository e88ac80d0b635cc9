/*
 * Scans for instances that can be brought in, then imports one of them into the instance store.
 * The scan only answers a list, and the import reads a discovered instance back from the caller,
 * so no scan result is held between the two commands.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/import/discovered_instance.hpp"
#include "services/import/instance_import.hpp"
#include "services/import/instance_scan.hpp"

namespace tolvar {

void register_import_commands(CommandTable& table) {
  table.add("scan_for_instances", [](CommandContext&, const Args& args) {
    auto source = args.required_with("source", import::discovered_source_from_json_value);
    auto root_path = args.optional<std::string>("rootPath");
    // The root path may be absent, and the home folder is passed beside it.
    return import::serialize_discovered_instances(
        import::scan_for_instances(source, root_path, import::home_folder()));
  });
  table.add("import_discovered_instance", [](CommandContext& ctx, const Args& args) {
    auto discovered = args.required_with("discovered", import::read_discovered_instance);
    return instance::instance_to_response(
        import::import_instance(*ctx.instance_store, discovered, ctx.endpoints.featured_server));
  });
}

}  // namespace tolvar
