/*
 * Lists, deletes and backs up the worlds of an instance, and lists and deletes its screenshots.
 * The handlers turn the instance id into a game folder through the instance store, then pass that
 * folder to the worlds or screenshots service. The backup also holds a lock on the folder while it
 * runs.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/instance/instance_store.hpp"
#include "services/screenshots/screenshots.hpp"
#include "services/worlds/worlds.hpp"

namespace tolvar {

namespace {

// Looks the instance up on each call, so a command works with the folder stored at that moment.
// The instance store is dereferenced and must be set.
std::filesystem::path worlds_game_dir(CommandContext& ctx, const std::string& instance_id) {
  return instance::find_instance(*ctx.instance_store, instance_id).game_dir;
}

}  // namespace

void register_worlds_commands(CommandTable& table) {
  table.add("list_worlds", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return worlds::serialize_world_list(worlds::scan_worlds(worlds_game_dir(ctx, id)));
  });
  table.add("delete_world", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto folder = args.required<std::string>("folderName");
    worlds::delete_world(worlds_game_dir(ctx, id), folder);
    // A deletion has no result to hand back, so reaching this line is answered with null.
    return Json(nullptr);
  });
  table.add("backup_world", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto folder = args.required<std::string>("folderName");
    // The whole instance is kept, not just its folder as in worlds_game_dir, because the lock
    // below needs it too.
    const auto instance = instance::find_instance(*ctx.instance_store, id);
    // Held for the whole backup: a deletion of the instance waits for it, then removes what it wrote.
    const auto held = instance::lock_stored_game_dir(*ctx.instance_store, instance);
    // The path is computed before the locals are destroyed, so the lock is released after
    // backup_world has returned.
    return Json(worlds::backup_world(instance.game_dir, folder).string());
  });
  table.add("list_screenshots", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    return screenshots::serialize_screenshot_list(screenshots::list_screenshots(worlds_game_dir(ctx, id)));
  });
  table.add("delete_screenshot", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto filename = args.required<std::string>("filename");
    screenshots::delete_screenshot(worlds_game_dir(ctx, id), filename);
    return Json(nullptr);
  });
}

}  // namespace tolvar
