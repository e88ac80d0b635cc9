// The user's settings record, its JSON words, the strict reader of settings.json with its two sets of
// defaults, and the two writers (pretty for the file, compact for answers). Pure values and functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tolvar::settings {

enum class OfflineMode : std::uint8_t { automatic, alwaysoffline };
enum class JoinMode : std::uint8_t { ask, button };
enum class GpuPreference : std::uint8_t { automatic, high_performance, power_saving };
enum class UpdateMode : std::uint8_t { automatic, ask, notify, off };
enum class UpdateChannel : std::uint8_t { stable, beta };

std::string_view to_word(OfflineMode value);
std::string_view to_word(JoinMode value);
std::string_view to_word(GpuPreference value);
std::string_view to_word(UpdateMode value);
std::string_view to_word(UpdateChannel value);

// Exact, case-sensitive word lookups; nullopt for any other text.
std::optional<OfflineMode> offline_mode_from_word(std::string_view word);
std::optional<JoinMode> join_mode_from_word(std::string_view word);
std::optional<GpuPreference> gpu_preference_from_word(std::string_view word);
std::optional<UpdateMode> update_mode_from_word(std::string_view word);
std::optional<UpdateChannel> update_channel_from_word(std::string_view word);

struct UpdatePreferences {
  UpdateMode mode = UpdateMode::automatic;
  UpdateChannel channel = UpdateChannel::stable;
  std::optional<std::string> skipped_version;
  std::uint32_t check_interval_minutes = 30;
  bool install_on_close = true;
  bool show_whats_new = true;

  bool operator==(const UpdatePreferences&) const = default;
};

// Field order is the key order of settings.json and of every answer. The member initialisers are the key
// defaults (a file that is read but lacks a key); settings_file_defaults() gives the defaults of a missing or
// unusable file.
struct LauncherSettings {
  OfflineMode offline_mode = OfflineMode::automatic;
  std::optional<std::string> curseforge_api_key;
  std::optional<std::string> microsoft_client_id;
  std::optional<std::string> default_java_path;
  bool auto_install_required_dependencies = false;
  std::optional<std::string> selected_instance_id;
  bool discord_rpc_enabled = false;
  std::optional<std::string> discord_client_id;
  JoinMode discord_join_mode = JoinMode::ask;
  bool background_disabled = false;
  std::uint8_t background_overlay_opacity = 0;
  bool full_assets_before_launch = false;
  UpdatePreferences updates;
  GpuPreference gpu_preference = GpuPreference::automatic;

  bool operator==(const LauncherSettings&) const = default;
};

LauncherSettings settings_file_defaults();

// Reads one settings record from settings.json text. Throws JsonError for anything but a valid file: text
// around the value, a byte-order mark, a repeated key, a value of the wrong form. Unknown keys are skipped.
LauncherSettings parse_settings(std::string_view text);

// What start-up found in settings.json.
struct LoadedSettings {
  LauncherSettings settings;
  // The file exists but could not be used; it must be kept aside before the first save replaces it.
  bool keep_aside_before_save = false;
};

// Reads settings.json once; never fails and never writes. Missing or unusable files give the file defaults.
LoadedSettings load_settings(const std::filesystem::path& path);

Json settings_to_json(const LauncherSettings& settings);
Json update_preferences_to_json(const UpdatePreferences& prefs);
// The text of settings.json: two-space indentation, no line feed after the closing brace.
std::string serialize_settings_pretty(const LauncherSettings& settings);
// The compact answer of get_settings and every setter.
std::string serialize_settings(const LauncherSettings& settings);

}  // namespace tolvar::settings
