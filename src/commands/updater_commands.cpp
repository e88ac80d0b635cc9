// Self-update commands: check, pending, discard, download, install, the failed install on exit, release notes
// and rollback.
#include "app/app_state.hpp"
#include "base/process_flags.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/updater/releases.hpp"

namespace tolvar {

namespace {

updater::UpdaterContext context(AppState& state) {
  return updater::UpdaterContext{*state.updater, process_flags(), state.settings_store, *state.events};
}

}  // namespace

void register_updater_commands(CommandTable& table) {
  table.add("updater_check", [](AppState& state, const Args& args) {
    const bool manual = args.required<bool>("manual");
    return updater::updater_check(context(state), manual);
  });
  table.add("updater_pending",
            [](AppState& state, const Args&) { return updater::updater_pending(context(state)); });
  table.add("updater_discard",
            [](AppState& state, const Args&) { return updater::updater_discard(context(state)); });
  table.add("updater_download",
            [](AppState& state, const Args&) { return updater::updater_download(context(state)); });
  table.add("updater_install",
            [](AppState& state, const Args&) -> Json { updater::install_update(context(state)); });
  table.add("updater_take_failed_install", [](AppState& state, const Args&) {
    return updater::updater_take_failed_install(*state.updater);
  });
  table.add("get_release_notes", [](AppState& state, const Args&) {
    return updater::release_notes_to_json(updater::fetch_release_notes(state.updater->setup()));
  });
  table.add("updater_rollback_targets",
            [](AppState& state, const Args&) { return updater::updater_rollback_targets(context(state)); });
  table.add("updater_prepare_rollback", [](AppState& state, const Args& args) {
    const auto version = args.required<std::string>("version");
    return updater::updater_prepare_rollback(context(state), version);
  });
}

}  // namespace tolvar
