// Storage commands: the disk-space report, the clean-up preview and the clean-up.
#include <algorithm>

#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/storage/storage_service.hpp"

namespace tolvar {

namespace {

// With no instance store the list is empty and the commands still run, just without instances. The
// fields are moved out of each element, so an element must not be read again after its turn in the
// loop.
std::vector<storage::StorageInstance> storage_instances(CommandContext& ctx) {
  std::vector<storage::StorageInstance> out;
  if (!ctx.instance_store) return out;
  for (auto& i : instance::get_all_instances(*ctx.instance_store)) {
    out.push_back(
        {std::move(i.id), std::move(i.name), std::move(i.minecraft_version), std::move(i.game_dir)});
  }
  return out;
}

// Queued, paused and verifying tasks count as well as downloading ones, so a single paused task is
// enough for true. An empty task list or a missing download manager gives false.
bool downloads_running(const CommandContext& ctx) {
  if (!ctx.download_manager) return false;
  const auto tasks = ctx.download_manager.list();
  return std::any_of(tasks.begin(), tasks.end(), [](const download::DownloadTask& t) {
    return t.status == download::DownloadStatus::queued ||
           t.status == download::DownloadStatus::downloading ||
           t.status == download::DownloadStatus::paused || t.status == download::DownloadStatus::verifying;
  });
}

storage::ScanOptions scan_options(const CommandContext& ctx) {
  storage::ScanOptions options;
  // A snapshot taken while the command runs: a download that starts afterwards does not change the
  // options already handed over.
  options.downloads_active = downloads_running(ctx);
  return options;
}

}  // namespace

void register_storage_commands(CommandTable& table) {
  table.add("get_storage_report", [](CommandContext& ctx, const Args&) {
    auto instances = storage_instances(ctx);
    return storage::storage_report_to_json(
        storage::build_storage_report(ctx.data_dir, instances, scan_options(ctx)));
  });
  table.add("preview_storage_cleanup", [](CommandContext& ctx, const Args&) {
    auto instances = storage_instances(ctx);
    // Starts as an array so that a scan without results answers [] and not null.
    Json out = Json::array();
    for (const auto& item : storage::scan_cleanup_items(ctx.data_dir, instances, scan_options(ctx))) {
      out.push_back(storage::cleanup_item_to_json(item));
    }
    return out;
  });
  table.add("clean_storage_items", [](CommandContext& ctx, const Args& args) {
    const auto ids = args.required<std::vector<std::string>>("itemIds");
    // Instances and download state are gathered again here; the ids are all that this command
    // takes from its caller.
    auto instances = storage_instances(ctx);
    return Json(storage::clean_storage_items(ctx.data_dir, instances, ids, scan_options(ctx)));
  });
}

}  // namespace tolvar
