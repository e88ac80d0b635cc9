// The user's settings record, its JSON words (one list per enumeration), the strict reader of settings.json
// with its two sets of defaults, the readers of settings in command arguments, and the two writers (pretty
// for the file, compact for answers). Pure values and functions; thread-safe.
#pragma once

#include <array>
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

// Each enumeration's words in enumerator order: the one list the file reader, the writers and the command
// argument readers share.
template <typename E>
struct EnumWords;
template <>
struct EnumWords<OfflineMode> {
  static constexpr std::array<std::string_view, 2> words{"automatic", "alwaysoffline"};
};
template <>
struct EnumWords<JoinMode> {
  static constexpr std::array<std::string_view, 2> words{"ask", "button"};
};
template <>
struct EnumWords<GpuPreference> {
  static constexpr std::array<std::string_view, 3> words{"auto", "high_performance", "power_saving"};
};
template <>
struct EnumWords<UpdateMode> {
  static constexpr std::array<std::string_view, 4> words{"automatic", "ask", "notify", "off"};
};
template <>
struct EnumWords<UpdateChannel> {
  static constexpr std::array<std::string_view, 2> words{"stable", "beta"};
};

template <typename E>
concept SettingsEnum = requires {
  EnumWords<E>::words;
};

template <SettingsEnum E>
std::string_view to_word(E value) {
  return EnumWords<E>::words[static_cast<std::size_t>(value)];
}

// The file form of a word: a string holding exactly one of the words. Throws JsonError.
template <SettingsEnum E>
E read_word(const Json& value) {
  return static_cast<E>(json::read_word(value, EnumWords<E>::words));
}

// The command argument form of a word: also the one-member object {"<word>": null}. Throws JsonError.
template <SettingsEnum E>
E read_argument_word(const Json& value) {
  return static_cast<E>(json::read_unit_word(value, EnumWords<E>::words));
}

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

// The update preferences as a command argument: the record as an object (unknown keys skipped), or a sequence
// of at most six fields in declaration order; words in the argument form. Missing fields keep their key
// defaults; the interval is not bounded here. Throws JsonError.
UpdatePreferences read_update_preferences_argument(const Json& value);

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
