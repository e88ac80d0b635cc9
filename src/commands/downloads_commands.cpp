// list_downloads, pause_download, resume_download, cancel_download: the pages' view of the download registry.
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/download/download_manager.hpp"

namespace tolvar {

void register_downloads_commands(CommandTable& table) {
  table.add("list_downloads", [](CommandContext& ctx, const Args&) -> Json {
    // Starts as an array because a default Json is null: with no downloads the page gets [] and
    // can still iterate.
    Json out = Json::array();
    for (const auto& task : ctx.download_manager.list()) out.push_back(to_json(task));
    return out;
  });
  table.add("pause_download", [](CommandContext& ctx, const Args& args) -> Json {
    // A missing or mistyped `taskId` is rejected before the manager is called; resume and cancel
    // follow the same order.
    const auto task_id = args.required<std::string>("taskId");
    ctx.download_manager.pause(task_id);
    return nullptr;
  });
  table.add("resume_download", [](CommandContext& ctx, const Args& args) -> Json {
    const auto task_id = args.required<std::string>("taskId");
    ctx.download_manager.resume(task_id);
    return nullptr;
  });
  table.add("cancel_download", [](CommandContext& ctx, const Args& args) -> Json {
    const auto task_id = args.required<std::string>("taskId");
    ctx.download_manager.cancel(task_id);
    // Like pause and resume, this answers null rather than the task, so the reply itself carries
    // no new download state.
    return nullptr;
  });
}

}  // namespace tolvar
