#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/java/java_default.hpp"
#include "services/java/java_discovery.hpp"
#include "services/java/java_probe.hpp"

namespace tolvar {

void register_java_commands(CommandTable& table) {
  table.add("detect_java", [](AppState& state, const Args&) {
    Json list = Json::array();
    for (const auto& found : java::discover_java_installations(state.java_search)) {
      list.push_back(java::serialize_java_installation(found));
    }
    return list;
  });
  table.add("validate_java_path", [](AppState&, const Args& args) {
    const auto path = args.required<std::string>("path");
    return Json(java::check_java_runs(path));
  });
  table.add("ensure_default_java", [](AppState& state, const Args&) {
    return java::serialize_java_installation(java::ensure_default_java(state));
  });
}

}  // namespace tolvar
