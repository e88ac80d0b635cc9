// One instance found in another launcher's folders, its launcher family, and their JSON forms: written in the
// scan's answer and read back from the import's argument. Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"
#include "util/json.hpp"

namespace tolvar::import {

// Declaration order is the JSON index and the order the reader's error lists the names in.
enum class DiscoveredInstanceSource { prismlauncher, curseforge, tlauncher, sklauncher, modrinthapp };

struct DiscoveredInstance {
  DiscoveredInstanceSource source = DiscoveredInstanceSource::prismlauncher;
  std::string name;
  std::string minecraft_version;
  instance::LoaderKind loader = instance::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::string game_dir;   // the folder the import copies
  std::string root_path;  // identifies the record within its launcher

  bool operator==(const DiscoveredInstance&) const = default;
};

std::string_view source_name(DiscoveredInstanceSource source);

// The variant named exactly (case-sensitive); a `payload` other than null is refused as a unit variant.
// Throws JsonError naming the expected variants.
DiscoveredInstanceSource parse_discovered_source(std::string_view name, const Json& payload = nullptr);
// A name, or an object with exactly one member whose key names the variant and whose value is null.
// Throws JsonError ("map with a single key", "string or map" expectations).
DiscoveredInstanceSource discovered_source_from_json_value(const Json& value);

// The object with the seven keys in declaration order; `loader_version` is null when absent.
Json serialize_discovered_instance(const DiscoveredInstance& instance);
Json serialize_discovered_instances(const std::vector<DiscoveredInstance>& instances);

// An object (the six keys other than `loader_version` required, unknown keys ignored) or an array of exactly
// seven values in key order. Throws JsonError.
DiscoveredInstance read_discovered_instance(const Json& value);

}  // namespace tolvar::import
