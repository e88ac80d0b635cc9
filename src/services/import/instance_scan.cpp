/*
 * Turns a launcher kind and a starting folder into the list of instances found on disk.
 * scan_for_instances runs the whole path: it settles the roots, through resolve_scan_root for a
 * picked folder or default_scan_roots for the home folder, then hands each root to
 * discover_instances, which passes it to the reader for that launcher. Results are joined in root
 * order. No state is kept between calls; the fixed name tables are the only static data.
 */
#include "services/import/instance_scan.hpp"

#include <array>
#include <cstdlib>

#include "services/import/app_instances.hpp"
#include "services/import/folder_facts.hpp"
#include "services/import/prism_instances.hpp"
#include "services/import/vanilla_style.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;
using Source = DiscoveredInstanceSource;

namespace {

// The tables are static, so the returned span stays valid after the call. Both vanilla-style
// sources share one table and therefore look in the same folders.
std::span<const std::string_view> default_relative_roots(Source source) {
  // Prism Launcher's own folder and its Flatpak's, then MultiMC's and DidudLauncher's.
  static constexpr std::array<std::string_view, 4> kPrism = {
      ".local/share/PrismLauncher", ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher",
      ".local/share/multimc", ".local/share/DidudLauncher"};
  static constexpr std::array<std::string_view, 2> kCurseForge = {"curseforge/minecraft",
                                                                  "Documents/curseforge/minecraft"};
  static constexpr std::array<std::string_view, 2> kVanilla = {".minecraft",
                                                               ".var/app/com.mojang.Minecraft/.minecraft"};
  static constexpr std::array<std::string_view, 1> kModrinthApp = {".local/share/ModrinthApp"};
  switch (source) {
    case Source::prismlauncher:
      return kPrism;
    case Source::curseforge:
      return kCurseForge;
    case Source::tlauncher:
    case Source::sklauncher:
      return kVanilla;
    case Source::modrinthapp:
      return kModrinthApp;
  }
  // Reached only for a value outside the enumerators; the empty span then gives no roots.
  return {};
}

// Works on bytes and ignores the locale, so the bytes of non-ASCII letters in UTF-8 pass through
// unchanged.
std::string lower_ascii_name(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// `picked`'s parent when its last component is one of `names`.
std::optional<stdfs::path> parent_if_named(const stdfs::path& picked,
                                           std::span<const std::string_view> names) {
  if (!file_name_in(picked, names)) return std::nullopt;
  return parent_of(picked);
}

}  // namespace

std::optional<stdfs::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty value would make every default root relative to the working directory, so it counts
  // as unset.
  if (!home || !*home) return std::nullopt;
  return stdfs::path(home);
}

std::vector<stdfs::path> default_scan_roots(Source source, const stdfs::path& home) {
  std::vector<stdfs::path> out;
  for (std::string_view relative : default_relative_roots(source)) {
    // The table entries must stay relative: joining an absolute path would replace `home` instead
    // of extending it.
    stdfs::path root = home / relative;
    if (is_folder(root)) out.push_back(std::move(root));
  }
  return out;
}

bool is_vanilla_style_folder(const stdfs::path& folder) {
  return is_file(folder / "launcher_profiles.json") || is_folder(folder / "versions");
}

bool file_name_in(const stdfs::path& path, std::span<const std::string_view> names) {
  auto last = last_component(path);
  if (!last) return false;
  // Only the path's component is lowered, so `names` must already be lower case: "Mods" on disk
  // matches "mods", but a candidate spelled "Mods" would match nothing.
  const std::string name = lower_ascii_name(path_text(*last));
  for (std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// Looks for the launcher's own marker in the picked folder first, and steps up to the parent only
// when that is missing and the folder's name is a known subfolder. For example, picking
// /d/instances with no "instances" folder inside it gives /d. A pick that fits no rule comes back
// unchanged.
stdfs::path resolve_scan_root(Source source, const stdfs::path& picked) {
  switch (source) {
    case Source::prismlauncher: {
      static constexpr std::array<std::string_view, 1> kNames = {"instances"};
      if (is_folder(picked / "instances")) return picked;
      return parent_if_named(picked, kNames).value_or(picked);
    }
    case Source::curseforge:
      return picked;
    case Source::modrinthapp: {
      static constexpr std::array<std::string_view, 1> kNames = {"profiles"};
      if (is_file(picked / "app.db")) return picked;
      return parent_if_named(picked, kNames).value_or(picked);
    }
    case Source::tlauncher:
    case Source::sklauncher: {
      static constexpr std::array<std::string_view, 8> kNames = {
          "versions", "saves", "mods", "skprofiles", "sklauncher", "resourcepacks", "shaderpacks", "config"};
      if (is_vanilla_style_folder(picked)) return picked;
      if (is_folder(picked / ".minecraft")) return picked / ".minecraft";
      auto parent = parent_if_named(picked, kNames);
      // Names such as "mods" or "config" are common elsewhere, so the parent is taken only when it
      // has a vanilla marker itself. Picking .minecraft/mods gives .minecraft if that holds
      // "versions"; otherwise the pick stands.
      if (parent && is_vanilla_style_folder(*parent)) return *parent;
      return picked;
    }
  }
  return picked;
}

std::vector<DiscoveredInstance> discover_instances(Source source, const stdfs::path& root) {
  switch (source) {
    case Source::prismlauncher:
      return discover_prism_instances(root);
    case Source::curseforge:
      return discover_curseforge_instances(root);
    case Source::modrinthapp:
      return discover_modrinth_app_instances(root);
    case Source::tlauncher:
      return discover_vanilla_style_instances(root, Source::tlauncher);
    case Source::sklauncher:
      return discover_sklauncher_instances(root);
  }
  return {};
}

// A picked folder replaces the default roots even when nothing is found in it. With neither a pick
// nor a home folder, the result is empty.
std::vector<DiscoveredInstance> scan_for_instances(Source source, const std::optional<std::string>& root_path,
                                                   const std::optional<stdfs::path>& home) {
  std::vector<stdfs::path> roots;
  if (root_path) {
    roots.push_back(resolve_scan_root(source, stdfs::path(*root_path)));
  } else if (home) {
    roots = default_scan_roots(source, *home);
  }
  std::vector<DiscoveredInstance> out;
  for (const auto& root : roots) {
    auto found = discover_instances(source, root);
    // The records are moved out of `found`, which is dropped after this pass. Nothing merges
    // duplicates, so an instance listed under two roots appears twice.
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

}  // namespace tolvar::import
