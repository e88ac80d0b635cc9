// The mod ids that the jars of an instance's mods folder declare (fabric.mod.json, quilt.mod.json,
// META-INF/mods.toml, META-INF/neoforge.mods.toml), and the id comparison form. Never fails:
// what cannot be read gives fewer ids. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"

namespace tolvar::mods {

struct JarModIds {
  std::string file_name;             // as on disk
  std::vector<std::string> mod_ids;  // lower case; empty when unreadable
  bool operator==(const JarModIds&) const = default;
};

// One entry per file directly in <game_dir>/mods ending in ".jar" (any case), sorted by file name.
std::vector<JarModIds> scan_mod_jar_ids(const instance::MinecraftInstance& instance);
std::vector<std::string> read_jar_mod_ids(const std::filesystem::path& jar);

// Trimmed of Unicode white space, ASCII lower case, "_" read as "-".
std::string normalize_mod_id(std::string_view id);
// The first jar declaring `id` (compared in the normal form), or null.
const JarModIds* find_entry_by_mod_id(const std::vector<JarModIds>& jars, std::string_view id);

}  // namespace tolvar::mods
