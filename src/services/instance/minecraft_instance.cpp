/*
 * Converts instance records and create requests between C++ structs and JSON. Reading goes member
 * by member through field(), which adds the member's name to an error, and the first bad member
 * rejects the whole object. Writing puts out every member of the record under the same keys, so
 * serialize_instance and deserialize_instance must change together. Loader names go through one
 * shared table in both directions.
 */
#include "services/instance/minecraft_instance.hpp"

#include <array>

namespace tolvar::instance {

namespace {

// The position is the enum value: loader_name indexes with the cast kind and parse_loader_name
// casts the index back, so "fabric" at 1 stands for the LoaderKind of value 1. The order must
// follow the enum's, or stored loaders change their meaning.
constexpr std::array<std::string_view, 5> kLoaderNames = {"vanilla", "fabric", "forge", "neoforge", "quilt"};

std::string expected_loaders() {
  std::string out;
  for (std::size_t i = 0; i < kLoaderNames.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(kLoaderNames[i]) + "`";
  }
  return out;
}

// Turns an unknown name into an error that lists the accepted ones, where parse_loader_name just
// answers nothing.
LoaderKind loader_by_name(const std::string& name) {
  if (auto kind = parse_loader_name(name)) return *kind;
  throw JsonError("unknown variant `" + name + "`, expected one of " + expected_loaders());
}

// Without a value the result is empty rather than 0, so "not set" stays distinct from a number.
std::optional<std::uint32_t> opt_u32(const Json& object, std::string_view key) {
  const Json* v = json::optional_field(object, key);
  return v ? std::optional<std::uint32_t>(json::as_u32(*v)) : std::nullopt;
}

bool bool_or_false(const Json& object, std::string_view key) {
  const Json* v = json::optional_field(object, key);
  return v ? json::as_bool(*v) : false;
}

// Names the member in the error so a bad instances.json points at the field.
template <typename F>
auto field(std::string_view key, F&& read) {
  try {
    return read();
  } catch (const JsonError& e) {
    // An error that carries a line, or that reports a missing member, passes through unchanged.
    // Any other gets the key added: a description D read under "memory_mb" becomes "D for field
    // `memory_mb`".
    if (e.line() != 0 || e.fault() == JsonFault::missing_field) throw;
    throw JsonError(e.description() + " for field `" + std::string(key) + "`");
  }
}

}  // namespace

// The index is not checked, so `kind` must be one of the values the table covers.
std::string_view loader_name(LoaderKind kind) {
  return kLoaderNames[static_cast<std::size_t>(kind)];
}

std::optional<LoaderKind> parse_loader_name(std::string_view name) {
  if (auto i = json::find_word(kLoaderNames, name)) return static_cast<LoaderKind>(*i);
  return std::nullopt;
}

LoaderKind loader_from_json_value(const Json& value) {
  return json::read_unit_variant(value, "enum LoaderKind", loader_by_name);
}

Json serialize_loader_field(LoaderKind kind) {
  return std::string(loader_name(kind));
}

// Every value other than modrinth comes out as "curseforge", so a further source needs its own
// branch here and in deserialize_instance.
std::string_view modpack_source_name(ModpackSource source) {
  return source == ModpackSource::modrinth ? "modrinth" : "curseforge";
}

// A key spelled differently here than in deserialize_instance would go unnoticed for an optional
// member: it would read back as unset, and the next save would make that permanent.
Json serialize_instance(const MinecraftInstance& i) {
  Json out = Json::object();
  out["id"] = i.id;
  out["name"] = i.name;
  out["minecraft_version"] = i.minecraft_version;
  out["loader"] = serialize_loader_field(i.loader);
  out["loader_version"] = json::or_null(i.loader_version);
  out["game_dir"] = i.game_dir;
  out["java_path"] = json::or_null(i.java_path);
  out["java_args"] = json::or_null(i.java_args);
  out["memory_mb"] = json::or_null(i.memory_mb);
  out["window_width"] = json::or_null(i.window_width);
  out["window_height"] = json::or_null(i.window_height);
  out["icon"] = json::or_null(i.icon);
  out["created_at"] = i.created_at;
  out["last_played"] = json::or_null(i.last_played);
  out["total_playtime_secs"] = i.total_playtime_secs;
  out["imported"] = i.imported;
  // Both branches are wrapped in Json because a conditional expression needs one common type,
  // which a string and nullptr don't give.
  out["modpack_source"] =
      i.modpack_source ? Json(std::string(modpack_source_name(*i.modpack_source))) : Json(nullptr);
  out["modpack_project_id"] = json::or_null(i.modpack_project_id);
  out["modpack_version_id"] = json::or_null(i.modpack_version_id);
  out["auto_update_content"] = i.auto_update_content;
  out["group"] = json::or_null(i.group);
  out["notes"] = json::or_null(i.notes);
  out["pre_launch_command"] = json::or_null(i.pre_launch_command);
  out["post_exit_command"] = json::or_null(i.post_exit_command);
  out["favorite"] = i.favorite;
  return out;
}

// Pages get the same shape as the stored file, so a member added to serialize_instance appears in
// responses too.
Json instance_to_response(const MinecraftInstance& instance) {
  return serialize_instance(instance);
}

// Only id, name, minecraft_version, loader and game_dir are required; the rest fall back to empty,
// 0 or false. A new member should be optional as well, since a required one would make
// load_instances reject every file saved before it existed.
MinecraftInstance deserialize_instance(const Json& v) {
  json::expect_object(v);
  MinecraftInstance i;
  i.id = field("id", [&] { return json::as_string(json::require(v, "id")); });
  i.name = field("name", [&] { return json::as_string(json::require(v, "name")); });
  i.minecraft_version =
      field("minecraft_version", [&] { return json::as_string(json::require(v, "minecraft_version")); });
  i.loader = field("loader", [&] { return loader_from_json_value(json::require(v, "loader")); });
  i.loader_version = field("loader_version", [&] { return json::optional_string(v, "loader_version"); });
  i.game_dir = field("game_dir", [&] { return json::as_string(json::require(v, "game_dir")); });
  i.java_path = field("java_path", [&] { return json::optional_string(v, "java_path"); });
  i.java_args = field("java_args", [&] { return json::optional_string(v, "java_args"); });
  i.memory_mb = field("memory_mb", [&] { return opt_u32(v, "memory_mb"); });
  i.window_width = field("window_width", [&] { return opt_u32(v, "window_width"); });
  i.window_height = field("window_height", [&] { return opt_u32(v, "window_height"); });
  i.icon = field("icon", [&] { return json::optional_string(v, "icon"); });
  // A record without a creation time gets 0, while last_played below stays empty, so a missing
  // value there is not mistaken for a time.
  i.created_at = field("created_at", [&] { return json::optional_u64(v, "created_at").value_or(0); });
  i.last_played = field("last_played", [&] { return json::optional_u64(v, "last_played"); });
  i.total_playtime_secs =
      field("total_playtime_secs", [&] { return json::optional_u64(v, "total_playtime_secs").value_or(0); });
  i.imported = field("imported", [&] { return bool_or_false(v, "imported"); });
  // The return type is spelled out because the lambda returns both nullopt and enum values, from
  // which none can be deduced. The match is exact, so "Modrinth" is refused, and field() handles
  // the error like any other.
  i.modpack_source = field("modpack_source", [&]() -> std::optional<ModpackSource> {
    auto text = json::optional_string(v, "modpack_source");
    if (!text) return std::nullopt;
    if (*text == "modrinth") return ModpackSource::modrinth;
    if (*text == "curseforge") return ModpackSource::curseforge;
    throw JsonError("unknown variant `" + *text + "`, expected `modrinth` or `curseforge`");
  });
  i.modpack_project_id =
      field("modpack_project_id", [&] { return json::optional_string(v, "modpack_project_id"); });
  i.modpack_version_id =
      field("modpack_version_id", [&] { return json::optional_string(v, "modpack_version_id"); });
  i.auto_update_content =
      field("auto_update_content", [&] { return bool_or_false(v, "auto_update_content"); });
  i.group = field("group", [&] { return json::optional_string(v, "group"); });
  i.notes = field("notes", [&] { return json::optional_string(v, "notes"); });
  i.pre_launch_command =
      field("pre_launch_command", [&] { return json::optional_string(v, "pre_launch_command"); });
  i.post_exit_command =
      field("post_exit_command", [&] { return json::optional_string(v, "post_exit_command"); });
  i.favorite = field("favorite", [&] { return bool_or_false(v, "favorite"); });
  // Keys not read above are ignored, not kept, so they vanish from the file at the next save.
  return i;
}

// Checks the shape only: the loader must be a known name, but the text of the name, version and
// paths is not examined here. Optional members that are left out stay empty for the code that
// creates the instance to decide on.
CreateInstanceRequest read_create_instance_request(const Json& v) {
  json::expect_object(v);
  CreateInstanceRequest r;
  r.name = field("name", [&] { return json::as_string(json::require(v, "name")); });
  r.minecraft_version =
      field("minecraft_version", [&] { return json::as_string(json::require(v, "minecraft_version")); });
  r.loader = field("loader", [&] { return loader_from_json_value(json::require(v, "loader")); });
  r.loader_version = field("loader_version", [&] { return json::optional_string(v, "loader_version"); });
  r.java_path = field("java_path", [&] { return json::optional_string(v, "java_path"); });
  r.existing_game_dir =
      field("existing_game_dir", [&] { return json::optional_string(v, "existing_game_dir"); });
  return r;
}

}  // namespace tolvar::instance
