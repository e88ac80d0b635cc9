// Settings commands: get_settings and every setter; each setter answers the whole settings record.
#include "base/process_flags.hpp"
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/gpu/gpu_preference.hpp"
#include "services/java/java_probe.hpp"
#include "services/settings/settings_service.hpp"

namespace tolvar {

namespace {

using settings::LauncherSettings;
using settings::SettingsService;

// The one conversion shared by get_settings and the setters, so a change to the JSON form reaches
// them together.
Json answer(const LauncherSettings& settings) {
  return settings::settings_to_json(settings);
}

// Builds a new service for each command. The connectivity hook captures ctx by reference, so the
// service must not outlive the handler call; the callers here use it as a temporary. The hooks are
// given by designated initializers, which C++ requires in the order the members are declared.
SettingsService settings_service(CommandContext& ctx) {
  return SettingsService(ctx.settings_store, process_flags(),
                         {.check_connectivity = [&ctx] { ctx.connectivity->check_connectivity(); },
                          .start_presence = ctx.presence_hooks.start_presence,
                          .clear_presence = ctx.presence_hooks.clear_presence,
                          .refresh_game_presence = ctx.presence_hooks.refresh_game_presence,
                          .reapply_gpu_preference =
                              [data_dir = ctx.data_dir](settings::GpuPreference p) {
                                // Uses a copy of the data folder captured by the hook, so this one
                                // does not depend on ctx staying alive.
                                gpu::reapply_gpu_preference(data_dir, p);
                              }});
}

// Setters of one optional text: missing and null both store absent.
void add_text_setter(CommandTable& table, const char* name, const char* key,
                     LauncherSettings (SettingsService::*set)(std::optional<std::string>)) {
  // Both values are captured by copy because the table keeps the handler after this function has
  // returned. The key is only a pointer, so its text must live as long as the table; the string
  // literals passed below do.
  table.add(name, [key, set](CommandContext& ctx, const Args& args) {
    // The parentheses around the member pointer are needed because a call binds tighter than .*
    // does. The temporary service lives to the end of the full expression, so it is still there
    // while the answer is built.
    return answer((settings_service(ctx).*set)(args.optional<std::string>(key)));
  });
}

// The argument key is always enabled and is required, so a flag cannot be cleared by leaving it
// out.
void add_flag_setter(CommandTable& table, const char* name, LauncherSettings (SettingsService::*set)(bool)) {
  table.add(name, [set](CommandContext& ctx, const Args& args) {
    return answer((settings_service(ctx).*set)(args.required<bool>("enabled")));
  });
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("get_settings",
            [](CommandContext& ctx, const Args&) { return answer(settings_service(ctx).settings()); });
  table.add("set_offline_mode", [](CommandContext& ctx, const Args& args) {
    // The template argument selects the enum the word is read as; the join mode and the GPU
    // preference use the same reader.
    const auto mode = args.required_with("preference", settings::read_argument_word<settings::OfflineMode>);
    return answer(settings_service(ctx).set_offline_mode(mode));
  });
  add_text_setter(table, "set_curseforge_api_key", "apiKey", &SettingsService::set_curseforge_api_key);
  // Shares the key clientId with set_discord_client_id, so only the command name decides which
  // setting changes.
  add_text_setter(table, "set_microsoft_client_id", "clientId", &SettingsService::set_microsoft_client_id);
  table.add("set_default_java_path", [](CommandContext& ctx, const Args& args) {
    auto path = args.optional<std::string>("path");
    // Only a path with content has to prove that it runs; an absent or blank one goes straight to
    // the setter. The check stands before the setter so that it comes ahead of storing, and the
    // optional is tested before it is dereferenced.
    if (path && !java::is_blank(*path)) java::require_runnable_java(*path);
    return answer(settings_service(ctx).set_default_java_path(std::move(path)));
  });
  add_text_setter(table, "set_discord_client_id", "clientId", &SettingsService::set_discord_client_id);
  add_flag_setter(table, "set_auto_install_dependencies", &SettingsService::set_auto_install_dependencies);
  add_flag_setter(table, "set_full_assets_before_launch", &SettingsService::set_full_assets_before_launch);
  add_flag_setter(table, "set_background_enabled", &SettingsService::set_background_enabled);
  table.add("set_background_overlay_opacity", [](CommandContext& ctx, const Args& args) {
    // Read as an 8-bit unsigned value, so the setter can receive only 0 to 255.
    return answer(
        settings_service(ctx).set_background_overlay_opacity(args.required<std::uint8_t>("opacity")));
  });
  table.add("set_update_preferences", [](CommandContext& ctx, const Args& args) {
    // The preferences are read as one value and moved into a single setter call, not set one by
    // one.
    auto prefs = args.required_with("preferences", settings::read_update_preferences_argument);
    return answer(settings_service(ctx).set_update_preferences(std::move(prefs)));
  });
  add_flag_setter(table, "set_discord_rpc_enabled", &SettingsService::set_discord_rpc_enabled);
  table.add("set_discord_join_mode", [](CommandContext& ctx, const Args& args) {
    const auto mode = args.required_with("mode", settings::read_argument_word<settings::JoinMode>);
    return answer(settings_service(ctx).set_discord_join_mode(mode));
  });
  table.add("set_gpu_preference", [](CommandContext& ctx, const Args& args) {
    const auto preference =
        args.required_with("preference", settings::read_argument_word<settings::GpuPreference>);
    // The service built for this call carries the hook that reapplies the GPU preference with the
    // data folder.
    return answer(settings_service(ctx).set_gpu_preference(preference));
  });
}

}  // namespace tolvar
