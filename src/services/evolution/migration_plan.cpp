/*
 * Converts a migration plan to JSON and back. Reading is driven by tables:
 * migration_plan_from_json gives read_record the plan's fields, whose entries call the list
 * readers, which run read_record again with the tables for content items and world warnings. A
 * record may come as an object, matched by key, or as an array, matched by position, so the order
 * of a table is part of the format. Words become enum values through their index in a word list.
 * Input of the wrong shape ends the whole reading with a JsonError.
 */
#include "services/evolution/migration_plan.hpp"

#include <array>
#include <span>

namespace tolvar::evolution {

namespace {

// Indexed by the MigrationStatus value in to_word and cast back from the index when read, so the
// order must match the enumerators in both directions.
constexpr std::array<std::string_view, 5> kStatusWords{"compatible", "updateavailable", "downgradeavailable",
                                                       "incompatible", "unknown"};
constexpr std::array<std::string_view, 5> kPlanLoaderWords{"vanilla", "fabric", "forge", "neoforge", "quilt"};

[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
  throw JsonError("invalid type: " + json::describe_type(value) + ", expected " + std::string(expected));
}

// A word as a string, or as the one-key object {"<word>": null}.
std::size_t read_enum_word(const Json& value, std::span<const std::string_view> words) {
  if (value.is_object()) {
    // Exactly one key is allowed, and its value must be null: {"fabric": null} gives index 1, just
    // as "fabric" does, while {"fabric": 1} is refused.
    if (value.size() != 1) invalid_type(value, "map with a single key");
    const auto it = value.begin();
    const std::size_t index = json::word_index(it.key(), words);
    if (!it.value().is_null()) invalid_type(it.value(), "unit variant");
    return index;
  }
  if (!value.is_string()) invalid_type(value, "string or map");
  // Borrows the string inside the JSON value, so no copy is made for the lookup.
  return json::word_index(value.get_ref<const std::string&>(), words);
}

instance::LoaderKind loader_value(const Json& v) {
  return static_cast<instance::LoaderKind>(read_enum_word(v, kPlanLoaderWords));
}
std::string text_value(const Json& v) {
  return json::as_string(v);
}
// Accepts null as "no value". In object form a missing key ends the same way, because its reader
// is never called and the member stays empty.
std::optional<std::string> optional_text_value(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return json::as_string(v);
}

// Describes how one member is read. The reader is a plain function pointer, so the lambdas in the
// tables cannot capture anything.
template <typename Record>
struct Field {
  std::string_view key;
  // Looked at only for the object form; in array form even an optional member needs its place,
  // filled with null when it has no value.
  bool required;
  void (*read)(Record&, const Json&);
};

// One record in object or array form (see the reading rules of the plan).
template <typename Record, std::size_t N>
Record read_record(const Json& value, std::string_view struct_name,
                   const std::array<Field<Record>, N>& fields) {
  // Value-initialised, so members whose optional key is absent keep their defaults.
  Record record{};
  if (value.is_array()) {
    // Elements are read before the length is known to fit. An array of 3 for the 4 world warning
    // fields reads three members and then fails with "invalid length 3", but a bad element among
    // those three is reported first.
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.size())
        throw JsonError("invalid length " + std::to_string(value.size()) + ", expected struct " +
                        std::string(struct_name) + " with " + std::to_string(N) + " elements");
      fields[i].read(record, value[i]);
    }
    // Surplus elements are refused, whereas unknown keys in the object form below are passed over.
    if (value.size() > N)
      throw JsonError("invalid length " + std::to_string(value.size()) +
                      ", expected fewer elements in array");
    return record;
  }
  if (!value.is_object()) invalid_type(value, "struct " + std::string(struct_name));
  // Notes which fields were met, so that the check after the loop can tell a missing key from one
  // that was given a default-looking value such as "" or false.
  std::array<bool, N> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != it.key()) continue;
      fields[i].read(record, it.value());
      seen[i] = true;
      break;
    }
  }
  // The first missing required field in table order is the one named in the error.
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].required && !seen[i]) throw JsonError::missing_field(fields[i].key);
  return record;
}

// Keeps the input order and stops at the first element that `read` refuses, so no partial list is
// returned.
template <typename Record, typename Read>
std::vector<Record> read_list(const Json& value, Read&& read) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  std::vector<Record> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(read(element));
  return out;
}

using CM = ContentMigration;
// The first eight fields are required and the last three optional. In array form status is element
// 7 and reason element 10, so inserting a field in the middle shifts the ones after it.
const std::array<Field<CM>, 11> kContentFields{{
    {"installed_id", true, [](CM& r, const Json& v) { r.installed_id = text_value(v); }},
    {"project_id", true, [](CM& r, const Json& v) { r.project_id = text_value(v); }},
    {"source", true, [](CM& r, const Json& v) { r.source = source_from_json_value(v); }},
    {"project_type", true, [](CM& r, const Json& v) { r.project_type = project_type_from_json_value(v); }},
    {"name", true, [](CM& r, const Json& v) { r.name = text_value(v); }},
    {"current_version_number", true, [](CM& r, const Json& v) { r.current_version_number = text_value(v); }},
    {"current_version_id", true, [](CM& r, const Json& v) { r.current_version_id = text_value(v); }},
    {"status", true, [](CM& r, const Json& v) { r.status = migration_status_from_json_value(v); }},
    {"resolved_version_id", false,
     [](CM& r, const Json& v) { r.resolved_version_id = optional_text_value(v); }},
    {"resolved_version_number", false,
     [](CM& r, const Json& v) { r.resolved_version_number = optional_text_value(v); }},
    {"reason", false, [](CM& r, const Json& v) { r.reason = optional_text_value(v); }},
}};

// last_version is the one optional field; in an array it still takes element 2, before
// target_is_older.
const std::array<Field<WorldWarning>, 4> kWarningFields{{
    {"folder_name", true, [](WorldWarning& r, const Json& v) { r.folder_name = text_value(v); }},
    {"display_name", true, [](WorldWarning& r, const Json& v) { r.display_name = text_value(v); }},
    {"last_version", false, [](WorldWarning& r, const Json& v) { r.last_version = optional_text_value(v); }},
    {"target_is_older", true, [](WorldWarning& r, const Json& v) { r.target_is_older = json::as_bool(v); }},
}};

using MP = MigrationPlan;
// The four lists are required but may be empty: a plan without shaders needs "shaders": [] and
// cannot leave the key out.
const std::array<Field<MP>, 9> kPlanFields{{
    {"source_version", true, [](MP& r, const Json& v) { r.source_version = text_value(v); }},
    {"target_version", true, [](MP& r, const Json& v) { r.target_version = text_value(v); }},
    {"source_loader", true, [](MP& r, const Json& v) { r.source_loader = loader_value(v); }},
    {"target_loader", true, [](MP& r, const Json& v) { r.target_loader = loader_value(v); }},
    {"target_loader_version", false,
     [](MP& r, const Json& v) { r.target_loader_version = optional_text_value(v); }},
    {"mods", true, [](MP& r, const Json& v) { r.mods = read_content_migration_list(v); }},
    {"resourcepacks", true, [](MP& r, const Json& v) { r.resourcepacks = read_content_migration_list(v); }},
    {"shaders", true, [](MP& r, const Json& v) { r.shaders = read_content_migration_list(v); }},
    {"world_warnings", true, [](MP& r, const Json& v) { r.world_warnings = read_world_warning_list(v); }},
}};

Json content_list(const std::vector<ContentMigration>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(serialize_content_migration(item));
  return out;
}

}  // namespace

// Uses the status as an index without a range check, so it must be one of the five enumerators.
std::string_view to_word(MigrationStatus status) {
  return kStatusWords[static_cast<std::size_t>(status)];
}

// Copies the identity and present version of an installed item. The resolved version is not set
// here; a caller that has found one fills it in, and without its id apply_content_migration
// installs nothing for the item.
ContentMigration make_content_migration(const mods::InstalledMod& mod, MigrationStatus status,
                                        std::optional<std::string> reason) {
  ContentMigration item;
  item.installed_id = mod.id;
  item.project_id = mod.project_id;
  item.source = mod.source;
  item.project_type = mod.project_type;
  item.name = mod.name;
  item.current_version_number = mod.version_number;
  item.current_version_id = mod.version_id;
  item.status = status;
  item.reason = std::move(reason);
  return item;
}

Json serialize_content_migration(const ContentMigration& item) {
  Json out = Json::object();
  out["installed_id"] = item.installed_id;
  out["project_id"] = item.project_id;
  // These two helpers get the object itself and add their own fields, rather than returning a
  // value to assign.
  content::serialize_source_field(out, item.source);
  content::serialize_project_type_field(out, item.project_type);
  out["name"] = item.name;
  out["current_version_number"] = item.current_version_number;
  out["current_version_id"] = item.current_version_id;
  out["status"] = std::string(to_word(item.status));
  // Empty optionals are written as null and not left out; optional_text_value turns the null back
  // into an empty optional.
  out["resolved_version_id"] = json::or_null(item.resolved_version_id);
  out["resolved_version_number"] = json::or_null(item.resolved_version_number);
  out["reason"] = json::or_null(item.reason);
  return out;
}

Json serialize_world_warning(const WorldWarning& warning) {
  Json out = Json::object();
  out["folder_name"] = warning.folder_name;
  out["display_name"] = warning.display_name;
  out["last_version"] = json::or_null(warning.last_version);
  out["target_is_older"] = warning.target_is_older;
  return out;
}

Json serialize_migration_plan(const MigrationPlan& plan) {
  Json out = Json::object();
  out["source_version"] = plan.source_version;
  out["target_version"] = plan.target_version;
  out["source_loader"] = instance::serialize_loader_field(plan.source_loader);
  out["target_loader"] = instance::serialize_loader_field(plan.target_loader);
  out["target_loader_version"] = json::or_null(plan.target_loader_version);
  out["mods"] = content_list(plan.mods);
  out["resourcepacks"] = content_list(plan.resourcepacks);
  out["shaders"] = content_list(plan.shaders);
  Json warnings = Json::array();
  for (const auto& w : plan.world_warnings) warnings.push_back(serialize_world_warning(w));
  // Moved, since the local array is not used again.
  out["world_warnings"] = std::move(warnings);
  return out;
}

MigrationPlan migration_plan_from_json(const Json& value) {
  return read_record(value, "MigrationPlan", kPlanFields);
}

// Called from the plan's table for mods, resource packs and shaders alike, so a change to the item
// format affects all three.
std::vector<ContentMigration> read_content_migration_list(const Json& value) {
  return read_list<ContentMigration>(
      value, [](const Json& v) { return read_record(v, "ContentMigration", kContentFields); });
}

std::vector<WorldWarning> read_world_warning_list(const Json& value) {
  return read_list<WorldWarning>(
      value, [](const Json& v) { return read_record(v, "WorldWarning", kWarningFields); });
}

// The index in the shared word list is cast to the enum, so that list has to follow the order of
// the enumerators; the same holds for the project types below.
content::ContentSource source_from_json_value(const Json& value) {
  return static_cast<content::ContentSource>(read_enum_word(value, content::kContentSourceWords));
}

content::ProjectType project_type_from_json_value(const Json& value) {
  return static_cast<content::ProjectType>(read_enum_word(value, content::kProjectTypeWords));
}

MigrationStatus migration_status_from_json_value(const Json& value) {
  return static_cast<MigrationStatus>(read_enum_word(value, kStatusWords));
}

}  // namespace tolvar::evolution
