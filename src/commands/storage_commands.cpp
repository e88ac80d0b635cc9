// Storage commands: the disk-space report, the clean-up preview and the clean-up.
#include <algorithm>

#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/storage/storage_service.hpp"

namespace tolvar {

namespace {

std::vector<storage::StorageInstance> storage_instances(AppState& state) {
  std::vector<storage::StorageInstance> out;
  if (!state.instance_store) return out;
  for (auto& i : instance::get_all_instances(*state.instance_store)) {
    out.push_back(
        {std::move(i.id), std::move(i.name), std::move(i.minecraft_version), std::move(i.game_dir)});
  }
  return out;
}

bool downloads_running(const AppState& state) {
  if (!state.download_manager) return false;
  const auto tasks = state.download_manager.list();
  return std::any_of(tasks.begin(), tasks.end(), [](const download::DownloadTask& t) {
    return t.status == download::DownloadStatus::queued ||
           t.status == download::DownloadStatus::downloading ||
           t.status == download::DownloadStatus::paused || t.status == download::DownloadStatus::verifying;
  });
}

storage::ScanOptions scan_options(const AppState& state) {
  storage::ScanOptions options;
  options.downloads_active = downloads_running(state);
  return options;
}

}  // namespace

void register_storage_commands(CommandTable& table) {
  table.add("get_storage_report", [](AppState& state, const Args&) {
    auto instances = storage_instances(state);
    return storage::storage_report_to_json(
        storage::build_storage_report(state.data_dir, instances, scan_options(state)));
  });
  table.add("preview_storage_cleanup", [](AppState& state, const Args&) {
    auto instances = storage_instances(state);
    Json out = Json::array();
    for (const auto& item : storage::scan_cleanup_items(state.data_dir, instances, scan_options(state))) {
      out.push_back(storage::cleanup_item_to_json(item));
    }
    return out;
  });
  table.add("clean_storage_items", [](AppState& state, const Args& args) {
    const auto ids = args.required<std::vector<std::string>>("itemIds");
    auto instances = storage_instances(state);
    return Json(storage::clean_storage_items(state.data_dir, instances, ids, scan_options(state)));
  });
}

}  // namespace tolvar
