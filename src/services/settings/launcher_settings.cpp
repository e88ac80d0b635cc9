/*
 * Converts the launcher's settings record between JSON and its struct. Each record is described by
 * a table of field names and readers, and read_fields walks a JSON object against that table. Keys
 * that are absent leave the struct's own initial values in place. The writers list the same key
 * names by hand, so a new setting needs an entry in both the reader and the writer to survive a
 * save and a load.
 */
#include "services/settings/launcher_settings.hpp"

#include <functional>
#include <unordered_set>

#include "base/stored_files.hpp"

namespace tolvar::settings {

namespace {

// How a record is written: in settings.json, or as a command argument (words also as {"<word>": null}, update
// preferences also as a sequence of their fields).
enum class Form { file, argument };

// Both forms go through this one helper, so the table in read_update_preferences can serve the
// file and the command argument alike.
template <SettingsEnum E>
E read_enum(const Json& value, Form form) {
  return form == Form::file ? read_word<E>(value) : read_argument_word<E>(value);
}

// Null means not set; an empty string remains a value of its own.
std::optional<std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return json::as_string(value);
}

// One row of a record's table. `read` stores the converted value through references captured by
// its lambda, so a row must not be used after the record it writes to is gone.
struct Field {
  std::string_view name;
  std::function<void(const Json&)> read;
};

// Walks an object's members, matching known keys exactly; unknown keys are skipped and a known key seen twice
// is an error (the strict parser already refuses repeated keys; this keeps the rule local to the record).
void read_fields(const Json& object, std::initializer_list<Field> fields) {
  json::expect_object(object);
  std::unordered_set<std::string_view> seen;
  for (const auto& [key, value] : object.items()) {
    for (const auto& field : fields) {
      if (key != field.name) continue;
      // The set holds views of the table's names, which stay alive for the whole walk.
      if (!seen.insert(field.name).second)
        throw JsonError("duplicate field `" + std::string(field.name) + "`");
      field.read(value);
      break;
    }
  }
}

// The sequence form of a record: element i is field i.
void read_field_sequence(const Json& array, std::initializer_list<Field> fields) {
  // Checked before the loop, since `field` would otherwise run past the end of the table. A
  // shorter array is accepted, and the fields it does not reach keep their initial values.
  if (array.size() > fields.size()) {
    throw JsonError("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array");
  }
  auto field = fields.begin();
  for (const Json& element : array) (field++)->read(element);
}

UpdatePreferences read_update_preferences(const Json& value, Form form) {
  UpdatePreferences p;
  // The order of these rows is part of the argument format: in the sequence form the fourth
  // element is `check_interval_minutes`. Moving a row or inserting one in the middle changes the
  // meaning of existing sequences; append new fields at the end.
  const std::initializer_list<Field> fields = {
      {"mode", [&](const Json& v) { p.mode = read_enum<UpdateMode>(v, form); }},
      {"channel", [&](const Json& v) { p.channel = read_enum<UpdateChannel>(v, form); }},
      {"skipped_version", [&](const Json& v) { p.skipped_version = read_optional_text(v); }},
      {"check_interval_minutes", [&](const Json& v) { p.check_interval_minutes = json::as_u32(v); }},
      {"install_on_close", [&](const Json& v) { p.install_on_close = json::as_bool(v); }},
      {"show_whats_new", [&](const Json& v) { p.show_whats_new = json::as_bool(v); }},
  };
  // Only a command argument may be a sequence. In the file form an array goes on to read_fields,
  // whose expect_object() call deals with it.
  if (form == Form::argument) {
    if (value.is_array()) {
      read_field_sequence(value, fields);
      return p;
    }
    if (!value.is_object()) {
      throw JsonError("invalid type: " + json::describe_type(value) + ", expected struct UpdatePreferences");
    }
  }
  read_fields(value, fields);
  return p;
}

// Starts from a plain LauncherSettings and not from settings_file_defaults(), so a key missing
// from an existing object takes the struct's initial value.
LauncherSettings read_settings_record(const Json& object) {
  LauncherSettings s;
  read_fields(
      object,
      {
          {"offline_mode", [&](const Json& v) { s.offline_mode = read_word<OfflineMode>(v); }},
          {"curseforge_api_key", [&](const Json& v) { s.curseforge_api_key = read_optional_text(v); }},
          {"microsoft_client_id", [&](const Json& v) { s.microsoft_client_id = read_optional_text(v); }},
          {"default_java_path", [&](const Json& v) { s.default_java_path = read_optional_text(v); }},
          {"auto_install_required_dependencies",
           [&](const Json& v) { s.auto_install_required_dependencies = json::as_bool(v); }},
          {"selected_instance_id", [&](const Json& v) { s.selected_instance_id = read_optional_text(v); }},
          {"discord_rpc_enabled", [&](const Json& v) { s.discord_rpc_enabled = json::as_bool(v); }},
          {"discord_client_id", [&](const Json& v) { s.discord_client_id = read_optional_text(v); }},
          {"discord_join_mode", [&](const Json& v) { s.discord_join_mode = read_word<JoinMode>(v); }},
          {"background_disabled", [&](const Json& v) { s.background_disabled = json::as_bool(v); }},
          {"background_overlay_opacity",
           [&](const Json& v) { s.background_overlay_opacity = json::as_u8(v); }},
          {"full_assets_before_launch",
           [&](const Json& v) { s.full_assets_before_launch = json::as_bool(v); }},
          {"updates", [&](const Json& v) { s.updates = read_update_preferences(v, Form::file); }},
          {"gpu_preference", [&](const Json& v) { s.gpu_preference = read_word<GpuPreference>(v); }},
      });
  return s;
}

}  // namespace

// The values load_settings() passes along for the file as a whole. They differ from a plain
// LauncherSettings only in how they are set here, and read_settings_record does not consult them.
LauncherSettings settings_file_defaults() {
  LauncherSettings s;
  s.auto_install_required_dependencies = true;
  s.discord_rpc_enabled = true;
  s.background_overlay_opacity = 70;
  return s;
}

// Unlike load_settings(), this takes text already in memory and lets a JsonError from the field
// readers reach the caller.
LauncherSettings parse_settings(std::string_view text) {
  return read_settings_record(json::parse_strict(text));
}

UpdatePreferences read_update_preferences_argument(const Json& value) {
  return read_update_preferences(value, Form::argument);
}

// Passes on `keep_aside_before_save` beside the value, so the caller that later saves has to carry
// the flag along with the settings.
LoadedSettings load_settings(const std::filesystem::path& path) {
  auto loaded = load_stored_file(path, settings_file_defaults(), read_settings_record);
  return {std::move(loaded.value), loaded.keep_aside_before_save};
}

// An absent `skipped_version` is written as null and not left out; read_optional_text turns that
// null back into an absent value.
Json update_preferences_to_json(const UpdatePreferences& p) {
  Json out = Json::object();
  out["mode"] = to_word(p.mode);
  out["channel"] = to_word(p.channel);
  out["skipped_version"] = json::or_null(p.skipped_version);
  out["check_interval_minutes"] = p.check_interval_minutes;
  out["install_on_close"] = p.install_on_close;
  out["show_whats_new"] = p.show_whats_new;
  return out;
}

// Key names must match the table in read_settings_record exactly: a misspelt key would be skipped
// as unknown on the next load, and the setting would fall back to its initial value without an
// error.
Json settings_to_json(const LauncherSettings& s) {
  Json out = Json::object();
  out["offline_mode"] = to_word(s.offline_mode);
  out["curseforge_api_key"] = json::or_null(s.curseforge_api_key);
  out["microsoft_client_id"] = json::or_null(s.microsoft_client_id);
  out["default_java_path"] = json::or_null(s.default_java_path);
  out["auto_install_required_dependencies"] = s.auto_install_required_dependencies;
  out["selected_instance_id"] = json::or_null(s.selected_instance_id);
  out["discord_rpc_enabled"] = s.discord_rpc_enabled;
  out["discord_client_id"] = json::or_null(s.discord_client_id);
  out["discord_join_mode"] = to_word(s.discord_join_mode);
  out["background_disabled"] = s.background_disabled;
  out["background_overlay_opacity"] = s.background_overlay_opacity;
  out["full_assets_before_launch"] = s.full_assets_before_launch;
  out["updates"] = update_preferences_to_json(s.updates);
  out["gpu_preference"] = to_word(s.gpu_preference);
  return out;
}

// Shares settings_to_json() with the compact form below, so the two differ in layout and not in
// content.
std::string serialize_settings_pretty(const LauncherSettings& s) {
  return json::dump_pretty(settings_to_json(s));
}

std::string serialize_settings(const LauncherSettings& s) {
  return json::dump_compact(settings_to_json(s));
}

}  // namespace tolvar::settings
