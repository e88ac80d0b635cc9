/*
 * Turns a launcher's game folder into DiscoveredInstance values by joining two sources, the
 * profiles in the launcher's JSON files and the version folders on disk.
 * discover_vanilla_style_instances takes the profiles first, adds the installed versions that no
 * profile of the root claims, and sends both through read_version_info for the game version and
 * loader. discover_sklauncher_instances puts the skprofiles folders ahead of that result and drops
 * later entries with the same game folder. The functions share no state: what they know comes from
 * the folder they are given.
 */
#include "services/import/vanilla_style.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "services/import/folder_facts.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;
using instance::LoaderKind;

namespace {

// The order counts: read_launcher_profiles walks the names in turn and keeps the first of two
// equal entries.
constexpr std::array<std::string_view, 2> kProfileFiles = {"launcher_profiles.json",
                                                           "launcher_profiles_microsoft_store.json"};

// A string member that is not blank after trimming, trimmed.
std::optional<std::string> trimmed_text(const Json& object, std::string_view key) {
  // A member of another type counts as missing, so "name": 5 makes the caller fall back just as an
  // absent name does.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view text = utf8::trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  // The view points into the document's own string; the copy lets the result outlive the document.
  return std::string(text);
}

std::optional<Json> parse_profiles_file(const stdfs::path& file) {
  auto text = read_foreign_file(file, "launcher profile file");
  if (!text) return std::nullopt;
  try {
    // Both options are there so that a leading byte-order mark or a repeated key does not cost the
    // file all its profiles.
    Json doc = json::parse_strict(*text, {.allow_bom = true, .allow_duplicate_keys = true});
    if (doc.is_object()) {
      auto it = doc.find("profiles");
      // Moving takes the object out of a document that is about to be destroyed, which saves a
      // deep copy.
      if (it != doc.end() && it->is_object()) return std::move(*it);
    }
    log::debug("import", "launcher profile file passed over: no \"profiles\" object");
  } catch (const JsonError& e) {
    // A parse error ends in nullopt like an absent file, so the caller goes on to the other
    // profile file.
    log::debug("import", "launcher profile file passed over: " + e.describe_without_values());
  }
  return std::nullopt;
}

// The game folder a profile names: its trimmed "gameDir" when that is a folder (relative to the root), else
// the root.
stdfs::path launcher_profile_game_dir(const Json& profile, const stdfs::path& root) {
  auto dir = trimmed_text(profile, "gameDir");
  if (!dir) return root;
  // Joining with an absolute path replaces the root: "/games/a" is used as it stands, while
  // "packs/a" lies under the root.
  stdfs::path chosen = root / stdfs::path(*dir);
  return is_folder(chosen) ? chosen : root;
}

// group:artifact:version, the version keeping any further colons.
std::optional<std::pair<LoaderKind, std::string>> loader_library(std::string_view name) {
  // In "net.fabricmc:fabric-loader:0.15.7" the colons stand at 12 and 26, so the artifact is the
  // 26 - 12 - 1 = 13 characters between them and the version is "0.15.7". A name with fewer than
  // two colons is no loader.
  auto first = name.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = name.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view group = name.substr(0, first);
  std::string_view artifact = name.substr(first + 1, second - first - 1);
  // May be empty, as for a name that ends in its second colon; merged_game_version checks for
  // that.
  std::string version(name.substr(second + 1));
  // The Forge installer names Forge's own library for older versions and only the FML loader for 1.17+.
  if (group == "net.minecraftforge" && (artifact == "forge" || artifact == "fmlloader"))
    return std::pair{LoaderKind::forge, version};
  if (group == "net.neoforged" && (artifact == "neoforge" || artifact == "fancymodloader"))
    return std::pair{LoaderKind::neoforge, version};
  if (group == "net.fabricmc" && artifact == "fabric-loader") return std::pair{LoaderKind::fabric, version};
  if (group == "org.quiltmc" && artifact == "quilt-loader") return std::pair{LoaderKind::quilt, version};
  // Other libraries give nothing, and version_info_of tries the next one.
  return std::nullopt;
}

// The value after `flag` among the plain strings of "arguments"."game"; any other shape has none.
std::optional<std::string> game_argument(const Json& doc, std::string_view flag) {
  auto arguments = doc.find("arguments");
  if (arguments == doc.end() || !arguments->is_object()) return std::nullopt;
  auto game = arguments->find("game");
  if (game == arguments->end() || !game->is_array()) return std::nullopt;
  // The bound keeps value inside the array and ends the loop at once for an empty one. The step is
  // one, not two, because objects can stand between the plain strings and shift the pairs.
  for (std::size_t i = 0; i + 1 < game->size(); ++i) {
    const Json& key = (*game)[i];
    const Json& value = (*game)[i + 1];
    // A flag followed by something other than a string does not end the search; a later occurrence
    // can still match.
    if (key.is_string() && key.get_ref<const std::string&>() == flag && value.is_string())
      return value.get<std::string>();
  }
  return std::nullopt;
}

// The version of the first library named `group`:`artifact`:<version>.
std::optional<std::string> library_version(const std::vector<std::string_view>& names, std::string_view group,
                                           std::string_view artifact) {
  // The closing colon makes the artifact match whole: "intermediary:" does not accept
  // "intermediary-extra:".
  const std::string prefix = std::string(group) + ":" + std::string(artifact) + ":";
  for (std::string_view name : names) {
    if (!name.starts_with(prefix)) continue;
    std::string_view version = name.substr(prefix.size());
    // A further colon means a classifier follows the version, so
    // "net.fabricmc:intermediary:1.20.1:v2" is skipped and the search goes on.
    if (!version.empty() && version.find(':') == std::string_view::npos) return std::string(version);
  }
  return std::nullopt;
}

// The game a merged version file (no "inheritsFrom": the launcher's own copy of game and loader in one file,
// under a name of its choosing such as TLauncher's "Forge 1.18.2") runs, as its loader records it: FML's
// --fml.mcVersion or the "<game>-<build>" of Forge's version, the "<loader>-loader-<version>-<game>" id of a
// Fabric or Quilt profile, else the intermediary mappings' version.
std::optional<std::string> merged_game_version(const Json& doc, const std::string& id, LoaderKind loader,
                                               const std::string& loader_version,
                                               const std::vector<std::string_view>& names) {
  switch (loader) {
    case LoaderKind::forge:
    case LoaderKind::neoforge: {
      // The argument states the game outright, so it goes before anything taken from the library's
      // version; an empty value counts as absent.
      if (auto game = game_argument(doc, "--fml.mcVersion"); game && !game->empty()) return game;
      const auto dash = loader_version.find('-');
      // "1.18.2-40.2.0" has its dash at 6 and gives "1.18.2". A dash at either end would leave one
      // half empty and is refused. NeoForge is left out because a dash there does not follow a
      // game version, as in "20.4.80-beta".
      if (loader == LoaderKind::forge && dash != std::string::npos && dash > 0 &&
          dash + 1 < loader_version.size())
        return loader_version.substr(0, dash);
      return std::nullopt;
    }
    case LoaderKind::fabric:
    case LoaderKind::quilt: {
      // For Fabric 0.15.7 the prefix is "fabric-loader-0.15.7-", 21 characters, so the id
      // "fabric-loader-0.15.7-1.20.1" leaves "1.20.1".
      const std::string prefix =
          std::string(loader == LoaderKind::fabric ? "fabric" : "quilt") + "-loader-" + loader_version + "-";
      // The size test is strict so that an id ending right after the prefix does not give an empty
      // game version.
      if (!loader_version.empty() && id.size() > prefix.size() && id.starts_with(prefix))
        return id.substr(prefix.size());
      // Reached when the launcher gave the version a name of its own; the mappings library is then
      // what still records the game.
      if (auto game = library_version(names, "net.fabricmc", "intermediary")) return game;
      if (loader == LoaderKind::quilt) return library_version(names, "org.quiltmc", "hashed");
      return std::nullopt;
    }
    // version_info_of does not ask for vanilla, since it returns early when no loader library was
    // found.
    case LoaderKind::vanilla:
      return std::nullopt;
  }
  return std::nullopt;
}

// The members of a version file this system reads, with their types checked. Throws JsonError.
VersionInfo version_info_of(const Json& doc) {
  json::expect_object(doc);
  // id and the views in names below refer to strings inside doc, so doc must stay alive and
  // unchanged until this function returns.
  const std::string& id = json::as_string(json::require(doc, "id"));
  VersionInfo info;
  const Json* parent = json::optional_field(doc, "inheritsFrom");
  // With a parent, the parent is the game: "fabric-loader-0.15.7-1.20.1" inheriting from "1.20.1"
  // gives "1.20.1". Without one the id stands for now, which is right for a plain game version and
  // is corrected below for a merged file.
  info.minecraft_version = parent ? json::as_string(*parent) : id;
  std::optional<std::pair<LoaderKind, std::string>> found;
  std::vector<std::string_view> names;
  auto libraries = doc.find("libraries");
  if (libraries != doc.end()) {
    json::expect_array(*libraries);
    for (const Json& library : *libraries) {
      json::expect_object(library);
      auto name = library.find("name");
      // A missing name is passed over, but a name of the wrong type throws and turns down the
      // whole file.
      if (name == library.end()) continue;
      const std::string& text = json::as_string(*name);
      names.push_back(text);
      // The first loader library wins. The loop still runs on because merged_game_version may need
      // a mappings library listed later.
      if (!found) found = loader_library(text);
    }
  }
  // Without a loader library the defaults stay: vanilla and no loader version.
  if (!found) return info;
  info.loader = found->first;
  info.loader_version = found->second;
  if (!parent) {
    // When no source names the game, minecraft_version stays the id.
    if (auto game = merged_game_version(doc, id, found->first, found->second, names))
      info.minecraft_version = std::move(*game);
    // FML's own argument names the build alone.
    const char* flag = info.loader == LoaderKind::forge      ? "--fml.forgeVersion"
                       : info.loader == LoaderKind::neoforge ? "--fml.neoForgeVersion"
                                                             : nullptr;
    // Fabric and Quilt have no flag here and keep the version from their library.
    auto build = flag ? game_argument(doc, flag) : std::nullopt;
    if (build && !build->empty()) {
      // Returning here skips the prefix step below, which is meant for the joined form in the
      // library name.
      info.loader_version = std::move(*build);
      return info;
    }
  }
  // Forge versions are "<game>-<build>"; the build alone is stored, as every other importer does.
  const std::string prefix = info.minecraft_version + "-";
  // With game "1.20.1", the library version "1.20.1-47.2.0" becomes "47.2.0". A version without
  // that prefix, or with nothing after it, is kept whole.
  if (info.loader == LoaderKind::forge && found->second.size() > prefix.size() &&
      found->second.starts_with(prefix))
    info.loader_version = found->second.substr(prefix.size());
  return info;
}

// Gives versions/1.20.1/1.20.1.json for id "1.20.1". The ending is added as text because
// replace_extension would take ".1" for an extension and give "1.20.json".
stdfs::path version_file(const stdfs::path& versions_dir, const std::string& id, std::string_view ext) {
  return versions_dir / id / (id + std::string(ext));
}

}  // namespace

std::vector<LauncherProfileEntry> read_launcher_profiles(const stdfs::path& root) {
  std::vector<LauncherProfileEntry> out;
  for (std::string_view file : kProfileFiles) {
    auto profiles = parse_profiles_file(root / file);
    if (!profiles) continue;
    std::vector<std::string> keys;
    for (auto it = profiles->begin(); it != profiles->end(); ++it) keys.push_back(it.key());
    // Sorting here fixes the order, whatever order the JSON object keeps its members in.
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
      const Json& profile = (*profiles)[key];
      if (!profile.is_object()) continue;
      auto version = trimmed_text(profile, "lastVersionId");
      // A profile without a version cannot be tied to a folder under versions/, so it gives no
      // entry.
      if (!version) continue;
      stdfs::path game_dir = launcher_profile_game_dir(profile, root);
      // A game folder holding only the player's files (mods, config, saves) runs a version of the root's.
      stdfs::path versions_root = game_dir;
      // The game folder's own copy of the version is preferred to the root's.
      if (!is_folder(versions_root / "versions" / *version)) versions_root = root;
      // An id with no folder in either place, as "latest-release" usually is, drops out here.
      if (!is_folder(versions_root / "versions" / *version)) continue;
      // A blank name falls back to the profile's key, so the entry still has a label.
      std::string name = trimmed_text(profile, "name").value_or(key);
      // Name, version and game folder must all agree; two profiles that share a name but run
      // different versions both stay.
      bool repeated = std::any_of(out.begin(), out.end(), [&](const LauncherProfileEntry& e) {
        return e.name == name && e.last_version_id == *version && same_path(e.game_dir, game_dir);
      });
      if (!repeated)
        out.push_back({std::move(name), std::move(game_dir), std::move(*version), std::move(versions_root)});
    }
  }
  return out;
}

// Only looks for the file, not at its content. scan_versions_folder asks it about a version and
// about its parent.
bool has_client_jar(const stdfs::path& versions_dir, const std::string& version_id) {
  return is_file(version_file(versions_dir, version_id, ".jar"));
}

std::vector<InstalledVersion> scan_versions_folder(const stdfs::path& root) {
  std::vector<InstalledVersion> out;
  const stdfs::path versions = root / "versions";
  std::error_code ec;
  stdfs::directory_iterator it(versions, ec);
  // A root without a readable versions folder gives an empty list.
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_folder(it->path())) continue;
    // The name is kept as the file system has it, because the paths below are built from it; it
    // goes through utf8::lossy only for the result.
    const std::string id = it->path().filename().native();
    auto text = read_foreign_file(version_file(versions, id, ".json"), "version file");
    if (!text) continue;
    std::optional<std::string> parent;
    try {
      // Only "inheritsFrom" is looked at here. The other members are checked in read_version_info,
      // so a version listed here can still be turned down there.
      Json doc = json::parse_strict(*text, {.allow_duplicate_keys = true});
      if (doc.is_object()) {
        auto p = doc.find("inheritsFrom");
        if (p != doc.end() && p->is_string()) parent = p->get<std::string>();
      }
    } catch (const JsonError& e) {
      log::debug("import", "version file passed over: " + e.describe_without_values());
      continue;
    }
    // A loader version often has no jar of its own: "fabric-loader-0.15.7-1.20.1" counts when
    // versions/1.20.1/1.20.1.jar exists. Only the direct parent is tried, not the parent's parent.
    if (!has_client_jar(versions, id) && !(parent && has_client_jar(versions, *parent))) continue;
    std::error_code time_ec;
    auto modified = it->last_write_time(time_ec);
    // An unreadable time puts the version last instead of dropping it.
    if (time_ec) modified = stdfs::file_time_type::min();
    out.push_back({utf8::lossy(id), modified});
  }
  // Equal times keep the order in which the folder was read. The comparison must stay strict, as
  // sorting requires.
  std::stable_sort(out.begin(), out.end(), [](const InstalledVersion& a, const InstalledVersion& b) {
    return a.modified > b.modified;
  });
  return out;
}

std::optional<VersionInfo> read_version_info(const stdfs::path& game_dir, const std::string& version_id) {
  auto text = read_foreign_file(version_file(game_dir / "versions", version_id, ".json"), "version file");
  if (!text) return std::nullopt;
  try {
    // The parsed document is a temporary that lives until this full expression ends, which covers
    // the views version_info_of holds into it.
    return version_info_of(json::parse_strict(*text));
  } catch (const JsonError& e) {
    log::debug("import", "version file passed over: " + e.describe_without_values());
    return std::nullopt;
  }
}

// Judges by folder time alone and opens no version file, so the caller must still pass the result
// to read_version_info.
std::optional<InstalledVersion> newest_version_folder(const stdfs::path& folder) {
  std::optional<InstalledVersion> newest;
  std::error_code ec;
  stdfs::directory_iterator it(folder / "versions", ec);
  if (ec) return newest;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_folder(it->path())) continue;
    std::error_code time_ec;
    auto modified = it->last_write_time(time_ec);
    if (time_ec) modified = stdfs::file_time_type::min();
    // The first folder is taken even at the minimum time; between equal times the one met later
    // wins.
    if (!newest || modified >= newest->modified)
      newest = InstalledVersion{path_text(it->path().filename()), modified};
  }
  return newest;
}

std::vector<DiscoveredInstance> discover_vanilla_style_instances(const stdfs::path& root,
                                                                 DiscoveredInstanceSource source) {
  std::vector<LauncherProfileEntry> profiles = read_launcher_profiles(root);
  std::vector<LauncherProfileEntry> unclaimed;
  for (const InstalledVersion& v : scan_versions_folder(root)) {
    bool claimed = std::any_of(profiles.begin(), profiles.end(), [&](const LauncherProfileEntry& e) {
      // Only a profile that plays in the root claims a version. One with its own game folder
      // leaves the root's copy to be listed separately.
      return e.last_version_id == v.version_id && same_path(e.game_dir, root);
    });
    if (!claimed) unclaimed.push_back({"Minecraft " + v.version_id, root, v.version_id, root});
  }
  std::vector<DiscoveredInstance> out;
  auto emit = [&](const LauncherProfileEntry& entry) {
    auto info = read_version_info(entry.versions_root, entry.last_version_id);
    // An entry whose version file is unusable is dropped without affecting the others.
    if (!info) return;
    const std::string dir = path_text(entry.game_dir);
    // The last value joins folder and version, as in "/games/mc#1.20.1", because several versions
    // can share one game folder.
    out.push_back({source, entry.name, info->minecraft_version, info->loader, info->loader_version, dir,
                   dir + "#" + entry.last_version_id});
  };
  // Profiles come out before the unclaimed versions, which keep their newest-first order.
  for (const auto& entry : profiles) emit(entry);
  for (const auto& entry : unclaimed) emit(entry);
  return out;
}

std::vector<DiscoveredInstance> discover_sklauncher_instances(const stdfs::path& root) {
  std::vector<DiscoveredInstance> out;
  std::error_code ec;
  stdfs::directory_iterator it(root / "skprofiles", ec);
  // Without a skprofiles folder only the ordinary entries of the root remain.
  if (!ec) {
    std::vector<LauncherProfileEntry> profiles = read_launcher_profiles(root);
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const stdfs::path folder = it->path();
      if (!is_folder(folder)) continue;
      // Stops a link inside skprofiles from bringing in a folder that lies elsewhere.
      if (!resolves_within(folder, root / "skprofiles")) {
        log::info("import", "a profile linked to a folder outside " + path_text(root) + " was passed over");
        continue;
      }
      auto newest = newest_version_folder(folder);
      if (!newest) continue;
      // Read from the profile's own versions folder, with no fallback to the root's.
      auto info = read_version_info(folder, newest->version_id);
      if (!info) continue;
      // The launcher profiles serve only to find a display name here; without a match the folder's
      // name is used.
      auto named = std::find_if(profiles.begin(), profiles.end(),
                                [&](const LauncherProfileEntry& e) { return same_path(e.game_dir, folder); });
      std::string name = named != profiles.end() ? named->name : path_text(folder.filename());
      const std::string dir = path_text(folder);
      // The folder alone fills the last value, since each skprofiles folder gives at most one
      // instance.
      out.push_back({DiscoveredInstanceSource::sklauncher, std::move(name), info->minecraft_version,
                     info->loader, info->loader_version, dir, dir});
    }
  }
  // Marks where the skprofiles entries end. The test below compares with those alone, so several
  // versions played in the root do not hide one another.
  const std::size_t own = out.size();
  for (auto& d : discover_vanilla_style_instances(root, DiscoveredInstanceSource::sklauncher)) {
    // The range is built anew for each entry because push_back can move the vector's storage.
    bool shadowed = std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(own),
                                [&](const DiscoveredInstance& a) { return a.game_dir == d.game_dir; });
    if (!shadowed) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tolvar::import
