// Self-update commands: check, pending, discard, download, install, the failed install on exit, release notes
// and rollback.
#include "base/process_flags.hpp"
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/updater/releases.hpp"

namespace tolvar {

namespace {

// Builds a new context for each command. The updater and the event sink are dereferenced here, so
// both must be set before a command that uses this runs; the settings store is passed on as it is.
updater::UpdaterContext context(CommandContext& ctx) {
  return updater::UpdaterContext{*ctx.updater, process_flags(), ctx.settings_store, *ctx.events};
}

}  // namespace

// Registering runs none of the updater's work. The handlers capture nothing and take their state
// from the context they are called with.
void register_updater_commands(CommandTable& table) {
  table.add("updater_check", [](CommandContext& ctx, const Args& args) {
    const bool manual = args.required<bool>("manual");
    return updater::updater_check(context(ctx), manual);
  });
  table.add("updater_pending",
            [](CommandContext& ctx, const Args&) { return updater::updater_pending(context(ctx)); });
  table.add("updater_discard",
            [](CommandContext& ctx, const Args&) { return updater::updater_discard(context(ctx)); });
  table.add("updater_download",
            [](CommandContext& ctx, const Args&) { return updater::updater_download(context(ctx)); });
  table.add("updater_install",
            [](CommandContext& ctx, const Args&) -> Json { updater::install_update(context(ctx)); });
  // Needs just the updater itself, so it skips context() and works without the process flags,
  // settings store and events.
  table.add("updater_take_failed_install", [](CommandContext& ctx, const Args&) {
    return updater::updater_take_failed_install(*ctx.updater);
  });
  // The notes are fetched from the updater's setup alone, then turned into JSON for the caller.
  table.add("get_release_notes", [](CommandContext& ctx, const Args&) {
    return updater::release_notes_to_json(updater::fetch_release_notes(ctx.updater->setup()));
  });
  table.add("updater_rollback_targets",
            [](CommandContext& ctx, const Args&) { return updater::updater_rollback_targets(context(ctx)); });
  table.add("updater_prepare_rollback", [](CommandContext& ctx, const Args& args) {
    // The version is read before the context is built, so the rollback gets its target straight
    // from the caller's argument.
    const auto version = args.required<std::string>("version");
    return updater::updater_prepare_rollback(context(ctx), version);
  });
}

}  // namespace tolvar
