// Applies one settings change: saves it through the store, then sets off what depends on it (the
// install-on-close flag, the connectivity check, the Discord presence, the GPU preference of recorded Java
// executables). Called by the settings commands; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/process_flags.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::settings {

// What a change sets off outside the store. Each runs after a successful save with no settings lock held;
// an empty function does nothing.
struct SettingsEffects {
  std::function<void()> check_connectivity;     // offline mode changed
  std::function<void()> start_presence;         // Discord presence switched on
  std::function<void()> clear_presence;         // Discord presence switched off
  std::function<void()> refresh_game_presence;  // join mode changed: rebuild a game's activity
  // GPU preference changed: apply it to every Java executable it was applied to before.
  std::function<void(GpuPreference)> reapply_gpu_preference;
};

// Every setter answers the whole record as saved. A failed save throws std::filesystem::filesystem_error,
// keeps the change in memory (see update_settings) and sets off no effect. Presence and GPU failures are
// logged and never fail the change.
class SettingsService {
 public:
  SettingsService(SettingsStore store, ProcessFlags& flags, SettingsEffects effects);

  LauncherSettings settings() const;

  // Texts are stored exactly as given; nullopt stores absent.
  LauncherSettings set_curseforge_api_key(std::optional<std::string> key);
  LauncherSettings set_microsoft_client_id(std::optional<std::string> client_id);
  LauncherSettings set_default_java_path(std::optional<std::string> path);
  LauncherSettings set_discord_client_id(std::optional<std::string> client_id);

  LauncherSettings set_auto_install_dependencies(bool enabled);
  LauncherSettings set_full_assets_before_launch(bool enabled);
  LauncherSettings set_background_enabled(bool enabled);
  // Above 100 is stored as 100.
  LauncherSettings set_background_overlay_opacity(std::uint8_t opacity);

  // Then runs the connectivity check.
  LauncherSettings set_offline_mode(OfflineMode mode);
  // Bounds the check interval (0 stays 0 = never, else 15 to 1440 minutes) and sets the install-on-close
  // flag before the save, so the flag follows the choice even when the save fails.
  LauncherSettings set_update_preferences(UpdatePreferences prefs);
  // Then starts or clears the presence.
  LauncherSettings set_discord_rpc_enabled(bool enabled);
  // Then refreshes a running game's presence.
  LauncherSettings set_discord_join_mode(JoinMode mode);
  // Then re-applies the preference.
  LauncherSettings set_gpu_preference(GpuPreference preference);

 private:
  LauncherSettings save(const std::function<void(LauncherSettings&)>& change);

  SettingsStore store_;
  ProcessFlags& flags_;
  SettingsEffects effects_;
};

}  // namespace tolvar::settings
