/*
 * Turns each setting change into one edit of the stored record, then triggers the work that
 * depends on it. Setters hand a small lambda to save, which runs it through update_settings, and
 * answer the copy that comes back. Dependent effects run after save returns, so a failed write
 * throws first and skips them; the install-on-close flag is the exception and is set beforehand.
 * Presence and GPU effects go through run_quietly, which logs their exceptions.
 */
#include "services/settings/settings_service.hpp"

#include <algorithm>
#include <exception>

#include "util/log.hpp"

namespace tolvar::settings {

namespace {

// Zero is let through before the clamp, which would otherwise raise it to 15 and turn the checks
// back on. Other values are pulled into range: 5 becomes 15, 2000 becomes 1440.
std::uint32_t bound_check_interval(std::uint32_t minutes) {
  if (minutes == 0) return 0;
  return std::clamp<std::uint32_t>(minutes, 15, 1440);
}

// Runs an effect whose failure must not reach the settings answer; the failure is logged.
void run_quietly(std::string_view what, const std::function<void()>& effect) {
  // Calling an empty std::function throws std::bad_function_call, which would be logged as a
  // failure; an unset effect is skipped silently instead.
  if (!effect) return;
  try {
    effect();
  } catch (const std::exception& e) {
    log::warn("settings", std::string(what) + " failed: " + e.what());
  } catch (...) {
    log::warn("settings", std::string(what) + " failed: unknown error");
  }
}

}  // namespace

SettingsService::SettingsService(SettingsStore store, ProcessFlags& flags, SettingsEffects effects)
    : store_(std::move(store)), flags_(flags), effects_(std::move(effects)) {}

// The change runs inside this call while the store's write lock is held, so setters can capture
// their arguments by reference, but a change must not call back into the service.
LauncherSettings SettingsService::save(const std::function<void(LauncherSettings&)>& change) {
  return update_settings(store_, change);
}

LauncherSettings SettingsService::settings() const {
  return read_settings(store_);
}

LauncherSettings SettingsService::set_curseforge_api_key(std::optional<std::string> key) {
  return save([&](LauncherSettings& s) { s.curseforge_api_key = std::move(key); });
}

LauncherSettings SettingsService::set_microsoft_client_id(std::optional<std::string> client_id) {
  return save([&](LauncherSettings& s) { s.microsoft_client_id = std::move(client_id); });
}

LauncherSettings SettingsService::set_default_java_path(std::optional<std::string> path) {
  return save([&](LauncherSettings& s) { s.default_java_path = std::move(path); });
}

LauncherSettings SettingsService::set_discord_client_id(std::optional<std::string> client_id) {
  return save([&](LauncherSettings& s) { s.discord_client_id = std::move(client_id); });
}

LauncherSettings SettingsService::set_auto_install_dependencies(bool enabled) {
  return save([&](LauncherSettings& s) { s.auto_install_required_dependencies = enabled; });
}

LauncherSettings SettingsService::set_full_assets_before_launch(bool enabled) {
  return save([&](LauncherSettings& s) { s.full_assets_before_launch = enabled; });
}

// The record stores the opposite sense: enabling the background writes false.
LauncherSettings SettingsService::set_background_enabled(bool enabled) {
  return save([&](LauncherSettings& s) { s.background_disabled = !enabled; });
}

LauncherSettings SettingsService::set_background_overlay_opacity(std::uint8_t opacity) {
  return save(
      [&](LauncherSettings& s) { s.background_overlay_opacity = std::min<std::uint8_t>(opacity, 100); });
}

LauncherSettings SettingsService::set_offline_mode(OfflineMode mode) {
  LauncherSettings saved = save([&](LauncherSettings& s) { s.offline_mode = mode; });
  if (effects_.check_connectivity) effects_.check_connectivity();
  return saved;
}

// Replaces the whole updates group, skipped_version included, so a caller changing one field must
// pass the others too. The interval is bounded before the save, so the file and the answer both
// carry the bounded value.
LauncherSettings SettingsService::set_update_preferences(UpdatePreferences prefs) {
  prefs.check_interval_minutes = bound_check_interval(prefs.check_interval_minutes);
  flags_.install_on_close_flag.store(prefs.install_on_close);
  return save([&](LauncherSettings& s) { s.updates = std::move(prefs); });
}

LauncherSettings SettingsService::set_discord_rpc_enabled(bool enabled) {
  LauncherSettings saved = save([&](LauncherSettings& s) { s.discord_rpc_enabled = enabled; });
  run_quietly(enabled ? "starting the Discord presence" : "clearing the Discord presence",
              enabled ? effects_.start_presence : effects_.clear_presence);
  return saved;
}

LauncherSettings SettingsService::set_discord_join_mode(JoinMode mode) {
  LauncherSettings saved = save([&](LauncherSettings& s) { s.discord_join_mode = mode; });
  run_quietly("refreshing the game's Discord presence", effects_.refresh_game_presence);
  return saved;
}

LauncherSettings SettingsService::set_gpu_preference(GpuPreference preference) {
  LauncherSettings saved = save([&](LauncherSettings& s) { s.gpu_preference = preference; });
  // The next launch applies the stored preference again.
  if (effects_.reapply_gpu_preference) {
    // The lambda that binds the argument is never empty, so run_quietly could not notice an unset
    // effect; the check has to come before it.
    run_quietly("re-applying the GPU preference", [&] { effects_.reapply_gpu_preference(preference); });
  }
  return saved;
}

}  // namespace tolvar::settings
