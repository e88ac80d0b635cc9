/*
 * Finds Java installations, checks one path and provides the default Java. Discovery works from
 * ctx.java_search and the default from ctx.java, while the path check needs nothing but its
 * argument.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/java/java_default.hpp"
#include "services/java/java_discovery.hpp"
#include "services/java/java_probe.hpp"

namespace tolvar {

void register_java_commands(CommandTable& table) {
  table.add("detect_java", [](CommandContext& ctx, const Args&) {
    // Created as an array so that finding no Java answers an empty list, not null.
    Json list = Json::array();
    for (const auto& found : java::discover_java_installations(ctx.java_search)) {
      list.push_back(java::serialize_java_installation(found));
    }
    return list;
  });
  table.add("validate_java_path", [](CommandContext&, const Args& args) {
    const auto path = args.required<std::string>("path");
    return Json(java::check_java_runs(path));
  });
  table.add("ensure_default_java", [](CommandContext& ctx, const Args&) {
    return java::serialize_default_java(java::ensure_default_java(ctx.java));
  });
}

}  // namespace tolvar
