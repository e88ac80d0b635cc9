// Mod profiles: named lists of installed-content ids of one instance (tolvar_mod_profiles.json in its game
// folder), applied by turning every listed item on or off. Each read-change-write runs under the game-folder
// lock. Blocking; throw CommandError.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"
#include "util/json.hpp"

namespace tolvar::mods {

struct ModProfile {
  std::string id;  // random UUID v4
  std::string name;
  std::vector<std::string> mod_ids;  // InstalledMod ids, as given
  bool operator==(const ModProfile&) const = default;
};

Json serialize_mod_profile(const ModProfile& profile);
Json serialize_mod_profile_list(const std::vector<ModProfile>& profiles);
// The three keys required, unknown keys skipped; throws JsonError.
ModProfile mod_profile_from_json(const Json& value);

// <game_dir>/tolvar_mod_profiles.json.
std::filesystem::path mod_profiles_path(const std::filesystem::path& game_dir);

// Stored order; a missing, unreadable or unparsable file reads as an empty list.
std::vector<ModProfile> load_mod_profiles(const instance::MinecraftInstance& instance);
// Writes the whole list (two-space layout); a file that exists but does not read is kept aside first.
void save_mod_profiles(const instance::MinecraftInstance& instance, const std::vector<ModProfile>& profiles);

ModProfile create_mod_profile(const instance::MinecraftInstance& instance, std::string name,
                              std::vector<std::string> mod_ids);
// Replaces the stored profile with the same id in its place; "This mod profile" not found otherwise.
ModProfile update_mod_profile(const instance::MinecraftInstance& instance, const ModProfile& profile);
// Removes every profile with that id (none is no error) and saves.
void delete_mod_profile(const instance::MinecraftInstance& instance, std::string_view profile_id);
// Turns the listed items on or off through set_contents_enabled, skipping items that fail; answers the
// instance's installed list afterwards.
std::vector<InstalledMod> apply_mod_profile(const instance::MinecraftInstance& instance,
                                            std::string_view profile_id, bool enabled);

}  // namespace tolvar::mods
