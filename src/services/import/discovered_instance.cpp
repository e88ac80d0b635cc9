/*
 * Converts discovered instances to JSON and back. Writing yields objects, while reading also takes
 * a seven-element array, and both directions share one name table for the source. Members are read
 * in declaration order and the first one refused ends the reading with an exception, so a partly
 * filled value is not returned.
 */
#include "services/import/discovered_instance.hpp"

#include <array>
#include <vector>

namespace tolvar::import {

namespace {

// Indexed by the enum's value when writing, and searched for that index when reading, so the
// entries must stay in the enum's declaration order: curseforge is 1 in both.
constexpr std::array<std::string_view, 5> kSourceNames = {"prismlauncher", "curseforge", "tlauncher",
                                                          "sklauncher", "modrinthapp"};

const std::string& string_member(const Json& value) {
  return json::as_string(value);
}

std::optional<std::string> optional_string_value(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return json::as_string(value);
}

}  // namespace

std::string_view source_name(DiscoveredInstanceSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}

DiscoveredInstanceSource parse_discovered_source(std::string_view name, const Json& payload) {
  // The name is looked up before the payload is checked, so an unknown name is what gets reported
  // when both are wrong.
  auto index = json::word_index(name, kSourceNames);
  if (!payload.is_null())
    throw JsonError("invalid type: " + json::describe_type(payload) + ", expected unit variant");
  return static_cast<DiscoveredInstanceSource>(index);
}

DiscoveredInstanceSource discovered_source_from_json_value(const Json& value) {
  if (value.is_string()) return parse_discovered_source(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Counting first guarantees that begin() below refers to a member. {} and a two-member object
    // are refused here, {"curseforge": null} is read as curseforge, and {"curseforge": 1} fails on
    // its payload.
    if (value.size() != 1)
      throw JsonError("invalid value: " + json::describe_type(value) + ", expected map with a single key");
    return parse_discovered_source(value.begin().key(), value.begin().value());
  }
  throw JsonError("invalid type: " + json::describe_type(value) + ", expected string or map");
}

Json serialize_discovered_instance(const DiscoveredInstance& d) {
  Json out = Json::object();
  out["source"] = std::string(source_name(d.source));
  out["name"] = d.name;
  out["minecraft_version"] = d.minecraft_version;
  out["loader"] = instance::serialize_loader_field(d.loader);
  out["loader_version"] = json::or_null(d.loader_version);
  out["game_dir"] = d.game_dir;
  out["root_path"] = d.root_path;
  return out;
}

Json serialize_discovered_instances(const std::vector<DiscoveredInstance>& instances) {
  Json out = Json::array();
  for (const auto& d : instances) out.push_back(serialize_discovered_instance(d));
  return out;
}

DiscoveredInstance read_discovered_instance(const Json& value) {
  constexpr std::size_t kMembers = 7;
  DiscoveredInstance d;
  if (value.is_object()) {
    d.source = discovered_source_from_json_value(json::require(value, "source"));
    d.name = string_member(json::require(value, "name"));
    d.minecraft_version = string_member(json::require(value, "minecraft_version"));
    d.loader = instance::loader_from_json_value(json::require(value, "loader"));
    // A null pointer leaves the default, no loader version. The array form has a fixed slot for it
    // instead, so there an explicit null stands for none.
    if (const Json* v = json::optional_field(value, "loader_version")) d.loader_version = string_member(*v);
    d.game_dir = string_member(json::require(value, "game_dir"));
    d.root_path = string_member(json::require(value, "root_path"));
    return d;
  }
  if (value.is_array()) {
    // Both length tests come before the indexing, so value[6] exists by then: six elements fail
    // here, eight in the next test.
    if (value.size() < kMembers)
      throw JsonError("invalid length " + std::to_string(value.size()) +
                      ", expected struct DiscoveredInstance with 7 elements");
    if (value.size() > kMembers)
      throw JsonError("invalid length " + std::to_string(value.size()) +
                      ", expected fewer elements in array");
    d.source = discovered_source_from_json_value(value[0]);
    d.name = string_member(value[1]);
    d.minecraft_version = string_member(value[2]);
    d.loader = instance::loader_from_json_value(value[3]);
    d.loader_version = optional_string_value(value[4]);
    d.game_dir = string_member(value[5]);
    d.root_path = string_member(value[6]);
    return d;
  }
  throw JsonError("invalid type: " + json::describe_type(value) + ", expected struct DiscoveredInstance");
}

}  // namespace tolvar::import
