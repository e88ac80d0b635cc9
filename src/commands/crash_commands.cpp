/*
 * Registers the commands that analyze an instance's crash, apply a chosen fix and share its log,
 * all run against the crash context.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/crash/crash_analysis.hpp"
#include "services/crash/crash_fix.hpp"
#include "services/crash/log_share.hpp"

namespace tolvar {

void register_crash_commands(CommandTable& table) {
  table.add("analyze_crash", [](CommandContext& ctx, const Args& args) {
    return crash::analyze_crash(ctx.crash, args.required<std::string>("instanceId"));
  });
  table.add("apply_crash_fix", [](CommandContext& ctx, const Args& args) {
    const auto id = args.required<std::string>("instanceId");
    // A JsonError from the reader becomes a rejection naming `action`, before any fix starts. With
    // both arguments missing, `instanceId` is the one reported.
    const auto action = args.required_with("action", content::read_fix_action);
    return Json(crash::apply_crash_fix(ctx.crash, id, action));
  });
  table.add("share_instance_log", [](CommandContext& ctx, const Args& args) {
    return crash::share_instance_log(ctx.crash, args.required<std::string>("instanceId"));
  });
}

}  // namespace tolvar
