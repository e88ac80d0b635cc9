/*
 * Stores the mod profiles of a game folder as one JSON list and switches the installed items that
 * a profile names. Create, update and delete read the whole list, edit it in memory and write it
 * all back, holding the game-folder lock from before the read until after the write so that no
 * other holder's change is lost. Loading and saving share one reader: a load uses its list, a save
 * only its damage flag. Applying a profile leaves the stored list alone and hands the ids to
 * set_contents_enabled.
 */
#include "services/mods/mod_profiles.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/stored_files.hpp"
#include "services/content/content_records.hpp"
#include "services/mods/content_toggle.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/json_cursor.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvar::mods {

namespace stdfs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kProfileKeys{"id", "name", "mod_ids"};

ModProfile read_mod_profile(json::Cursor& c) {
  ModProfile p;
  // The numbers are positions in kProfileKeys that must be present, and the targets follow the
  // same order, so a new key has to be added in step in all three places.
  json::read_record(c, kProfileKeys, {0, 1, 2}, p.id, p.name, p.mod_ids);
  return p;
}

struct LoadedProfiles {
  bool damaged = false;
  std::vector<ModProfile> profiles;
};

LoadedProfiles read_profiles_file(const stdfs::path& path, bool quiet) {
  LoadedProfiles out;
  // The list is assigned only after the whole text has parsed, so a failure halfway leaves it
  // empty instead of partly filled.
  out.damaged = read_record_file(path, "mod-profiles", quiet, [&](std::string_view text) {
                  out.profiles = json::read_text(
                      text, [](json::Cursor& c) { return json::read_list(c, read_mod_profile); });
                }) == RecordFileState::damaged;
  return out;
}

CommandError profile_not_found() {
  return not_found_error("This mod profile");
}

}  // namespace

Json serialize_mod_profile(const ModProfile& profile) {
  Json out = Json::object();
  out["id"] = profile.id;
  out["name"] = profile.name;
  out["mod_ids"] = profile.mod_ids;
  return out;
}

Json serialize_mod_profile_list(const std::vector<ModProfile>& profiles) {
  Json out = Json::array();
  for (const auto& p : profiles) out.push_back(serialize_mod_profile(p));
  return out;
}

ModProfile mod_profile_from_json(const Json& value) {
  return content::read_json_value(value, read_mod_profile);
}

stdfs::path mod_profiles_path(const stdfs::path& game_dir) {
  return game_dir / "tolvar_mod_profiles.json";
}

std::vector<ModProfile> load_mod_profiles(const instance::MinecraftInstance& instance) {
  return read_profiles_file(mod_profiles_path(instance.game_dir), false).profiles;
}

void save_mod_profiles(const instance::MinecraftInstance& instance, const std::vector<ModProfile>& profiles) {
  const stdfs::path path = mod_profiles_path(instance.game_dir);
  // Create, update and delete already hold this lock when they call here, so it must stay one that
  // the same thread can take again.
  auto lock = lock_game_dir(instance.game_dir);
  std::string text;
  // The text is complete before the file is touched; a list that cannot be serialized leaves the
  // stored one as it was.
  try {
    text = json::dump_pretty(serialize_mod_profile_list(profiles));
  } catch (const nlohmann::json::exception& e) {
    throw error_from_json(e);
  }
  replace_keeping_damaged(
      path, text, [&] { return read_profiles_file(path, true).damaged; }, "mod-profiles");
}

ModProfile create_mod_profile(const instance::MinecraftInstance& instance, std::string name,
                              std::vector<std::string> mod_ids) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<ModProfile> profiles = load_mod_profiles(instance);
  ModProfile profile{random_uuid_v4(), std::move(name), std::move(mod_ids)};
  profiles.push_back(profile);
  save_mod_profiles(instance, profiles);
  return profile;
}

ModProfile update_mod_profile(const instance::MinecraftInstance& instance, const ModProfile& profile) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<ModProfile> profiles = load_mod_profiles(instance);
  auto it =
      std::find_if(profiles.begin(), profiles.end(), [&](const ModProfile& p) { return p.id == profile.id; });
  // Thrown before the save, so an unknown id leaves the file unwritten.
  if (it == profiles.end()) throw profile_not_found();
  *it = profile;
  save_mod_profiles(instance, profiles);
  return profile;
}

void delete_mod_profile(const instance::MinecraftInstance& instance, std::string_view profile_id) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<ModProfile> profiles = load_mod_profiles(instance);
  std::erase_if(profiles, [&](const ModProfile& p) { return p.id == profile_id; });
  save_mod_profiles(instance, profiles);
}

std::vector<InstalledMod> apply_mod_profile(const instance::MinecraftInstance& instance,
                                            std::string_view profile_id, bool enabled) {
  const std::vector<ModProfile> profiles = load_mod_profiles(instance);
  auto it =
      std::find_if(profiles.begin(), profiles.end(), [&](const ModProfile& p) { return p.id == profile_id; });
  if (it == profiles.end()) throw profile_not_found();
  std::vector<ContentToggle> changes;
  for (const auto& mod_id : it->mod_ids) changes.push_back({mod_id, enabled});
  // The outcomes are matched to the changes by index below, which relies on one outcome per change
  // in the same order. An id listed twice in the profile is passed on twice.
  const auto outcomes = set_contents_enabled(instance, changes);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (outcomes[i].error)
      log::info("mod-profiles",
                "profile item " + changes[i].mod_id + " skipped: " + describe_failure(*outcomes[i].error));
  }
  return load_installed_mods(instance);
}

}  // namespace tolvar::mods
