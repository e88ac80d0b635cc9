#include "services/settings/launcher_settings.hpp"

#include <array>
#include <functional>
#include <unordered_set>

#include "base/stored_files.hpp"

namespace tolvar::settings {

namespace {

template <typename E, std::size_t N>
std::optional<E> from_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 2> kOfflineModeWords{"automatic", "alwaysoffline"};
constexpr std::array<std::string_view, 2> kJoinModeWords{"ask", "button"};
constexpr std::array<std::string_view, 3> kGpuPreferenceWords{"auto", "high_performance", "power_saving"};
constexpr std::array<std::string_view, 4> kUpdateModeWords{"automatic", "ask", "notify", "off"};
constexpr std::array<std::string_view, 2> kUpdateChannelWords{"stable", "beta"};

template <typename E, std::size_t N>
E read_word(const Json& value, const std::array<std::string_view, N>& words) {
  const std::string& text = json::as_string(value);
  if (auto e = from_word<E>(words, text)) return *e;
  throw JsonError("unknown variant `" + text + "`");
}

std::optional<std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return json::as_string(value);
}

Json optional_text_to_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Walks an object's members, matching known keys exactly; unknown keys are skipped and a known key seen twice
// is an error (the strict parser already refuses repeated keys; this keeps the rule local to the record).
using FieldReader = std::function<void(const Json&)>;
void read_fields(const Json& object, std::initializer_list<std::pair<std::string_view, FieldReader>> fields) {
  json::expect_object(object);
  std::unordered_set<std::string_view> seen;
  for (const auto& [key, value] : object.items()) {
    for (const auto& [name, reader] : fields) {
      if (key != name) continue;
      if (!seen.insert(name).second) throw JsonError("duplicate field `" + std::string(name) + "`");
      reader(value);
      break;
    }
  }
}

UpdatePreferences read_update_preferences(const Json& object) {
  UpdatePreferences p;
  read_fields(
      object,
      {
          {"mode", [&](const Json& v) { p.mode = read_word<UpdateMode>(v, kUpdateModeWords); }},
          {"channel", [&](const Json& v) { p.channel = read_word<UpdateChannel>(v, kUpdateChannelWords); }},
          {"skipped_version", [&](const Json& v) { p.skipped_version = read_optional_text(v); }},
          {"check_interval_minutes", [&](const Json& v) { p.check_interval_minutes = json::as_u32(v); }},
          {"install_on_close", [&](const Json& v) { p.install_on_close = json::as_bool(v); }},
          {"show_whats_new", [&](const Json& v) { p.show_whats_new = json::as_bool(v); }},
      });
  return p;
}

LauncherSettings read_settings_record(const Json& object) {
  LauncherSettings s;
  read_fields(
      object,
      {
          {"offline_mode",
           [&](const Json& v) { s.offline_mode = read_word<OfflineMode>(v, kOfflineModeWords); }},
          {"curseforge_api_key", [&](const Json& v) { s.curseforge_api_key = read_optional_text(v); }},
          {"microsoft_client_id", [&](const Json& v) { s.microsoft_client_id = read_optional_text(v); }},
          {"default_java_path", [&](const Json& v) { s.default_java_path = read_optional_text(v); }},
          {"auto_install_required_dependencies",
           [&](const Json& v) { s.auto_install_required_dependencies = json::as_bool(v); }},
          {"selected_instance_id", [&](const Json& v) { s.selected_instance_id = read_optional_text(v); }},
          {"discord_rpc_enabled", [&](const Json& v) { s.discord_rpc_enabled = json::as_bool(v); }},
          {"discord_client_id", [&](const Json& v) { s.discord_client_id = read_optional_text(v); }},
          {"discord_join_mode",
           [&](const Json& v) { s.discord_join_mode = read_word<JoinMode>(v, kJoinModeWords); }},
          {"background_disabled", [&](const Json& v) { s.background_disabled = json::as_bool(v); }},
          {"background_overlay_opacity",
           [&](const Json& v) { s.background_overlay_opacity = json::as_u8(v); }},
          {"full_assets_before_launch",
           [&](const Json& v) { s.full_assets_before_launch = json::as_bool(v); }},
          {"updates", [&](const Json& v) { s.updates = read_update_preferences(v); }},
          {"gpu_preference",
           [&](const Json& v) { s.gpu_preference = read_word<GpuPreference>(v, kGpuPreferenceWords); }},
      });
  return s;
}

}  // namespace

std::string_view to_word(OfflineMode v) {
  return kOfflineModeWords[static_cast<std::size_t>(v)];
}
std::string_view to_word(JoinMode v) {
  return kJoinModeWords[static_cast<std::size_t>(v)];
}
std::string_view to_word(GpuPreference v) {
  return kGpuPreferenceWords[static_cast<std::size_t>(v)];
}
std::string_view to_word(UpdateMode v) {
  return kUpdateModeWords[static_cast<std::size_t>(v)];
}
std::string_view to_word(UpdateChannel v) {
  return kUpdateChannelWords[static_cast<std::size_t>(v)];
}

std::optional<OfflineMode> offline_mode_from_word(std::string_view w) {
  return from_word<OfflineMode>(kOfflineModeWords, w);
}
std::optional<JoinMode> join_mode_from_word(std::string_view w) {
  return from_word<JoinMode>(kJoinModeWords, w);
}
std::optional<GpuPreference> gpu_preference_from_word(std::string_view w) {
  return from_word<GpuPreference>(kGpuPreferenceWords, w);
}
std::optional<UpdateMode> update_mode_from_word(std::string_view w) {
  return from_word<UpdateMode>(kUpdateModeWords, w);
}
std::optional<UpdateChannel> update_channel_from_word(std::string_view w) {
  return from_word<UpdateChannel>(kUpdateChannelWords, w);
}

LauncherSettings settings_file_defaults() {
  LauncherSettings s;
  s.auto_install_required_dependencies = true;
  s.discord_rpc_enabled = true;
  s.background_overlay_opacity = 70;
  return s;
}

LauncherSettings parse_settings(std::string_view text) {
  return read_settings_record(json::parse_strict(text));
}

LoadedSettings load_settings(const std::filesystem::path& path) {
  auto loaded = load_stored_file(path, settings_file_defaults(), read_settings_record);
  return {std::move(loaded.value), loaded.keep_aside_before_save};
}

Json update_preferences_to_json(const UpdatePreferences& p) {
  Json out = Json::object();
  out["mode"] = to_word(p.mode);
  out["channel"] = to_word(p.channel);
  out["skipped_version"] = optional_text_to_json(p.skipped_version);
  out["check_interval_minutes"] = p.check_interval_minutes;
  out["install_on_close"] = p.install_on_close;
  out["show_whats_new"] = p.show_whats_new;
  return out;
}

Json settings_to_json(const LauncherSettings& s) {
  Json out = Json::object();
  out["offline_mode"] = to_word(s.offline_mode);
  out["curseforge_api_key"] = optional_text_to_json(s.curseforge_api_key);
  out["microsoft_client_id"] = optional_text_to_json(s.microsoft_client_id);
  out["default_java_path"] = optional_text_to_json(s.default_java_path);
  out["auto_install_required_dependencies"] = s.auto_install_required_dependencies;
  out["selected_instance_id"] = optional_text_to_json(s.selected_instance_id);
  out["discord_rpc_enabled"] = s.discord_rpc_enabled;
  out["discord_client_id"] = optional_text_to_json(s.discord_client_id);
  out["discord_join_mode"] = to_word(s.discord_join_mode);
  out["background_disabled"] = s.background_disabled;
  out["background_overlay_opacity"] = s.background_overlay_opacity;
  out["full_assets_before_launch"] = s.full_assets_before_launch;
  out["updates"] = update_preferences_to_json(s.updates);
  out["gpu_preference"] = to_word(s.gpu_preference);
  return out;
}

std::string serialize_settings_pretty(const LauncherSettings& s) {
  return json::dump_pretty(settings_to_json(s));
}

std::string serialize_settings(const LauncherSettings& s) {
  return json::dump_compact(settings_to_json(s));
}

}  // namespace tolvar::settings
