// Settings commands: get_settings and every setter; each setter answers the whole settings record.
#include <algorithm>

#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "base/process_flags.hpp"
#include "commands/groups.hpp"
#include "services/gpu/gpu_preference.hpp"

namespace tolvar {

namespace {

Json answer(const settings::LauncherSettings& settings) {
  return settings::settings_to_json(settings);
}

settings::UpdatePreferences read_update_preferences_arg(const Json& v) {
  settings::UpdatePreferences p;
  auto mode = [&](const Json& x) {
    p.mode = *settings::update_mode_from_word(read_unit_enum(x, {"automatic", "ask", "notify", "off"}));
  };
  auto channel = [&](const Json& x) {
    p.channel = *settings::update_channel_from_word(read_unit_enum(x, {"stable", "beta"}));
  };
  auto skipped = [&](const Json& x) {
    if (x.is_null()) {
      p.skipped_version.reset();
    } else {
      p.skipped_version = json::as_string(x);
    }
  };
  auto interval = [&](const Json& x) { p.check_interval_minutes = json::as_u32(x); };
  auto install = [&](const Json& x) { p.install_on_close = json::as_bool(x); };
  auto whats_new = [&](const Json& x) { p.show_whats_new = json::as_bool(x); };

  if (v.is_array()) {
    if (v.size() > 6) {
      throw JsonError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    const std::size_t n = v.size();
    if (n > 0) mode(v[0]);
    if (n > 1) channel(v[1]);
    if (n > 2) skipped(v[2]);
    if (n > 3) interval(v[3]);
    if (n > 4) install(v[4]);
    if (n > 5) whats_new(v[5]);
    return p;
  }
  if (!v.is_object()) {
    throw JsonError("invalid type: " + json::describe_type(v) + ", expected struct settings::UpdatePreferences");
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    if (key == "mode") {
      mode(it.value());
    } else if (key == "channel") {
      channel(it.value());
    } else if (key == "skipped_version") {
      skipped(it.value());
    } else if (key == "check_interval_minutes") {
      interval(it.value());
    } else if (key == "install_on_close") {
      install(it.value());
    } else if (key == "show_whats_new") {
      whats_new(it.value());
    }
  }
  return p;
}

std::uint32_t bound_check_interval(std::uint32_t minutes) {
  if (minutes == 0) return 0;
  return std::clamp<std::uint32_t>(minutes, 15, 1440);
}

// Setters of one optional text: missing and null both store absent; texts are stored exactly as received.
void add_text_setter(CommandTable& table, const char* name, const char* key,
                     std::optional<std::string> settings::LauncherSettings::*field) {
  table.add(name, [key, field](AppState& state, const Args& args) {
    auto value = args.optional<std::string>(key);
    return answer(
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.*field = std::move(value); }));
  });
}

void add_flag_setter(CommandTable& table, const char* name, bool settings::LauncherSettings::*field,
                     bool invert = false) {
  table.add(name, [field, invert](AppState& state, const Args& args) {
    const bool enabled = args.required<bool>("enabled");
    return answer(
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.*field = enabled != invert; }));
  });
}

void run_hook(const std::function<void(AppState&)>& hook, AppState& state) {
  if (!hook) return;
  try {
    hook(state);
  } catch (...) {
    // Presence failures never reach the settings answer.
  }
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("get_settings",
            [](AppState& state, const Args&) { return answer(settings::read_settings(state.settings_store)); });

  table.add("set_offline_mode", [](AppState& state, const Args& args) {
    const auto mode = *settings::offline_mode_from_word(args.required_with("preference", [](const Json& v) {
      return read_unit_enum(v, {"automatic", "alwaysoffline"});
    }));
    settings::LauncherSettings saved =
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.offline_mode = mode; });
    state.connectivity->check_connectivity();
    return answer(saved);
  });

  add_text_setter(table, "set_curseforge_api_key", "apiKey", &settings::LauncherSettings::curseforge_api_key);
  add_text_setter(table, "set_microsoft_client_id", "clientId", &settings::LauncherSettings::microsoft_client_id);
  add_text_setter(table, "set_default_java_path", "path", &settings::LauncherSettings::default_java_path);
  add_text_setter(table, "set_discord_client_id", "clientId", &settings::LauncherSettings::discord_client_id);
  add_flag_setter(table, "set_auto_install_dependencies",
                  &settings::LauncherSettings::auto_install_required_dependencies);
  add_flag_setter(table, "set_full_assets_before_launch", &settings::LauncherSettings::full_assets_before_launch);
  add_flag_setter(table, "set_background_enabled", &settings::LauncherSettings::background_disabled, /*invert=*/true);

  table.add("set_background_overlay_opacity", [](AppState& state, const Args& args) {
    const std::uint8_t opacity = std::min<std::uint8_t>(args.required<std::uint8_t>("opacity"), 100);
    return answer(settings::update_settings(state.settings_store,
                                  [&](settings::LauncherSettings& s) { s.background_overlay_opacity = opacity; }));
  });

  table.add("set_update_preferences", [](AppState& state, const Args& args) {
    settings::UpdatePreferences prefs = args.required_with("preferences", read_update_preferences_arg);
    prefs.check_interval_minutes = bound_check_interval(prefs.check_interval_minutes);
    process_flags().install_on_close_flag.store(prefs.install_on_close);
    return answer(
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.updates = std::move(prefs); }));
  });

  table.add("set_discord_rpc_enabled", [](AppState& state, const Args& args) {
    const bool enabled = args.required<bool>("enabled");
    settings::LauncherSettings saved =
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.discord_rpc_enabled = enabled; });
    run_hook(enabled ? state.presence_hooks.start_presence : state.presence_hooks.clear_presence, state);
    return answer(saved);
  });

  table.add("set_discord_join_mode", [](AppState& state, const Args& args) {
    const auto mode = *settings::join_mode_from_word(args.required_with("mode", [](const Json& v) {
      return read_unit_enum(v, {"ask", "button"});
    }));
    settings::LauncherSettings saved =
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.discord_join_mode = mode; });
    run_hook(state.presence_hooks.refresh_game_presence, state);
    return answer(saved);
  });

  table.add("set_gpu_preference", [](AppState& state, const Args& args) {
    const auto preference = *settings::gpu_preference_from_word(args.required_with("preference", [](const Json& v) {
      return read_unit_enum(v, {"auto", "high_performance", "power_saving"});
    }));
    settings::LauncherSettings saved =
        settings::update_settings(state.settings_store, [&](settings::LauncherSettings& s) { s.gpu_preference = preference; });
    try {
      gpu::reapply_gpu_preference(state.data_dir, preference);
    } catch (...) {
      // The launch applies the stored preference again.
    }
    return answer(saved);
  });
}

}  // namespace tolvar
