/*
 * Starts, stops and observes games, and handles the join and Discord calls around them. Launching
 * and installing go through ctx.launch, while the list, log, kill and statistics commands work
 * from the shared registry ctx.running_games.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/launch/game_session.hpp"
#include "services/launch/prepare_launch.hpp"

namespace tolvar {
void register_launch_commands(CommandTable& table) {
  table.add("take_pending_join", [](CommandContext& ctx, const Args&) {
    auto target = ctx.pending_join->take();
    // Null means that no join is waiting. The explicit Json gives both branches of the conditional
    // one type.
    return target ? join_link::serialize_join_target(*target) : Json(nullptr);
  });
  table.add("respond_discord_join_request", [](CommandContext& ctx, const Args& args) {
    discord_rpc::respond_discord_join_request(*ctx.discord, args.required<bool>("accept"));
    return Json(nullptr);
  });
  // The page may be absent, and that is passed on as no value. The double dereference reaches the
  // presence object held in ctx at the time of the call.
  table.add("set_discord_page", [](CommandContext& ctx, const Args& args) {
    (*ctx.presence)->set_discord_page(args.optional<std::string>("page"));
    return Json(nullptr);
  });
  table.add("launch_instance", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    // Without a target server the launch receives an empty optional, not an empty string.
    const auto target = args.optional<std::string>("targetServer");
    launch::prepare_launch(ctx.launch, id, target);
    return Json(nullptr);
  });
  table.add("ensure_instance_installed", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    launch::ensure_instance_installed(ctx.launch, id);
    return Json(nullptr);
  });
  table.add("list_running_instances", [](CommandContext& ctx, const Args&) {
    Json list = Json::array();
    for (const auto& game : ctx.running_games->list()) list.push_back(to_json(game));
    return list;
  });
  table.add("get_instance_log", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    return to_json(ctx.running_games->get_captured_log(id));
  });
  table.add("kill_instance", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    launch::kill_running_game(*ctx.running_games, id);
    return Json(nullptr);
  });
  table.add("get_process_stats", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    auto game = ctx.running_games->get_running_game(id);
    // The registry can lack the game, or hold it without a process id; both answer null. The game
    // is tested first because the second test dereferences it.
    if (!game || !game->pid) return Json(nullptr);
    auto figures = ctx.process_stats->measure(*game->pid);
    // A failed measurement is also null, so a caller can tell missing figures from a real reading
    // of 0.
    if (!figures) return Json(nullptr);
    Json out = Json::object();
    out["cpu_percent"] = launch::cpu_percent_to_json(figures->cpu_percent);
    out["memory_mb"] = figures->memory_mb;
    return out;
  });
}

}  // namespace tolvar
