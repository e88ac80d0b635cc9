// The instance record of instances.json, its loader enumeration, the creation request and their JSON forms.
// Used by the instance store and commands and by every subsystem that reads or writes an instance.
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tolvar::instance {

enum class LoaderKind { vanilla, fabric, forge, neoforge, quilt };

// The provider an instance's modpack came from.
enum class ModpackSource { modrinth, curseforge };

// Members in declaration order; the JSON keys are the member names, written in this order.
struct MinecraftInstance {
  std::string id;
  std::string name;
  std::string minecraft_version;
  LoaderKind loader = LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::string game_dir;
  std::optional<std::string> java_path;
  std::optional<std::string> java_args;
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<std::string> icon;  // "data:<media type>;base64,<data>"
  std::uint64_t created_at = 0;     // Unix seconds
  std::optional<std::uint64_t> last_played;
  std::uint64_t total_playtime_secs = 0;
  bool imported = false;
  std::optional<ModpackSource> modpack_source;
  std::optional<std::string> modpack_project_id;
  std::optional<std::string> modpack_version_id;
  bool auto_update_content = false;
  std::optional<std::string> group;
  std::optional<std::string> notes;
  std::optional<std::string> pre_launch_command;
  std::optional<std::string> post_exit_command;
  bool favorite = false;

  bool operator==(const MinecraftInstance&) const = default;
};

struct CreateInstanceRequest {
  std::string name;
  std::string minecraft_version;
  LoaderKind loader = LoaderKind::vanilla;
  std::optional<std::string> loader_version;  // none: the loader's recommended version
  std::optional<std::string> java_path;
  std::optional<std::string> existing_game_dir;  // none: a new folder under instances/
};

// "vanilla", "fabric", "forge", "neoforge", "quilt".
std::string_view loader_name(LoaderKind kind);
std::optional<LoaderKind> parse_loader_name(std::string_view name);
// A loader given as its name, or as an object with one key naming the variant (value null). Throws JsonError
// ("unknown variant `x`, expected one of ..." or "invalid type: ...").
LoaderKind loader_from_json_value(const Json& value);
Json serialize_loader_field(LoaderKind kind);

std::string_view modpack_source_name(ModpackSource source);

// The record as a JSON object with its 25 keys in declaration order (absent values as null). This is the
// stored form and, written compactly, the answer form of every command that answers an instance.
Json serialize_instance(const MinecraftInstance& instance);
Json instance_to_response(const MinecraftInstance& instance);

// Reads one record. Types are exact; `id`, `name`, `minecraft_version`, `loader` and `game_dir` are required,
// optional members may be missing or null, missing counters and flags read as 0 and false, unknown keys are
// skipped. Throws JsonError.
MinecraftInstance deserialize_instance(const Json& value);

CreateInstanceRequest read_create_instance_request(const Json& value);

}  // namespace tolvar::instance
