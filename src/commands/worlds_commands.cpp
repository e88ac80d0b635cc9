#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/instance/instance_store.hpp"
#include "services/instance/screenshots.hpp"
#include "services/instance/worlds.hpp"

namespace tolvar {

namespace {

std::filesystem::path game_dir_of(AppState& state, const std::string& instance_id) {
  return instance::find_instance(*state.instance_store, instance_id).game_dir;
}

}  // namespace

void register_worlds_commands(CommandTable& table) {
  table.add("list_worlds", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return instance::serialize_world_list(instance::scan_worlds(game_dir_of(state, id)));
  });
  table.add("delete_world", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto folder = args.required<std::string>("folderName");
    instance::delete_world(game_dir_of(state, id), folder);
    return Json(nullptr);
  });
  table.add("backup_world", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto folder = args.required<std::string>("folderName");
    return Json(instance::backup_world(game_dir_of(state, id), folder).string());
  });
  table.add("list_screenshots", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return instance::serialize_screenshot_list(instance::list_screenshots(game_dir_of(state, id)));
  });
  table.add("delete_screenshot", [](AppState& state, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto filename = args.required<std::string>("filename");
    instance::delete_screenshot(game_dir_of(state, id), filename);
    return Json(nullptr);
  });
}

}  // namespace tolvar
