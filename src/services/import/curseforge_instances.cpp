/*
 * Turns the CurseForge app's instance folders into import candidates. Each sub-folder is judged on
 * its own: one that leads outside the listed folder, or whose JSON lacks a baseModLoader object
 * with a minecraftVersion string, is skipped and the scan goes on. The loader is derived from that
 * same object. A root that cannot be listed gives an empty result.
 */
#include <system_error>

#include "services/import/app_instances.hpp"
#include "services/import/folder_facts.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;
using instance::LoaderKind;

std::pair<LoaderKind, std::optional<std::string>> curseforge_instance_loader(const Json& base) {
  static constexpr std::pair<std::string_view, LoaderKind> kPrefixes[] = {{"forge-", LoaderKind::forge},
                                                                          {"neoforge-", LoaderKind::neoforge},
                                                                          {"fabric-", LoaderKind::fabric},
                                                                          {"quilt-", LoaderKind::quilt}};
  auto name = base.find("name");
  if (name != base.end() && name->is_string()) {
    std::string_view text = name->get_ref<const std::string&>();
    // Prefixes are matched from the first character, so "neoforge-21.1.5" does not match "forge-"
    // and the table's order has no effect. "fabric-0.15.7-1.20.1" gives fabric with
    // "0.15.7-1.20.1": everything after the prefix is kept as the version.
    for (const auto& [prefix, loader] : kPrefixes) {
      if (text.starts_with(prefix)) return {loader, std::string(text.substr(prefix.size()))};
    }
  }
  auto forge = base.find("forgeVersion");
  if (forge != base.end() && forge->is_string() && !forge->get_ref<const std::string&>().empty())
    return {LoaderKind::forge, forge->get<std::string>()};
  return {LoaderKind::vanilla, std::nullopt};
}

std::vector<DiscoveredInstance> discover_curseforge_instances(const stdfs::path& root) {
  std::vector<DiscoveredInstance> out;
  const stdfs::path listed = is_folder(root / "Instances") ? root / "Instances" : root;
  std::error_code ec;
  stdfs::directory_iterator it(listed, ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path folder = it->path();
    if (!is_folder(folder)) continue;
    // is_folder follows links, so a linked folder gets this far; it is kept when its target still
    // lies inside the listed folder.
    if (!resolves_within(folder, listed)) {
      log::info("import", "an instance linked to a folder outside " + path_text(listed) + " was passed over");
      continue;
    }
    auto text = read_foreign_file(folder / "minecraftinstance.json", "minecraftinstance.json");
    if (!text) continue;
    Json doc;
    try {
      doc = json::parse_strict(*text, {.allow_duplicate_keys = true});
    } catch (const JsonError& e) {
      log::debug("import", "minecraftinstance.json passed over: " + e.describe_without_values());
      continue;
    }
    if (!doc.is_object()) continue;
    auto base = doc.find("baseModLoader");
    if (base == doc.end() || !base->is_object()) continue;
    auto version = base->find("minecraftVersion");
    if (version == base->end() || !version->is_string()) continue;
    std::string name = path_text(folder.filename());
    auto stored = doc.find("name");
    // Trimming only decides whether the stored name is blank: " Pack " keeps its spaces, while "
    // " falls back to the folder's name.
    if (stored != doc.end() && stored->is_string() &&
        !utf8::trim(stored->get_ref<const std::string&>()).empty())
      name = stored->get<std::string>();
    auto [loader, loader_version] = curseforge_instance_loader(*base);
    const std::string dir = path_text(folder);
    // The values follow the member order of DiscoveredInstance; the instance folder serves as both
    // game_dir and root_path.
    out.push_back({DiscoveredInstanceSource::curseforge, std::move(name), version->get<std::string>(), loader,
                   std::move(loader_version), dir, dir});
  }
  return out;
}

}  // namespace tolvar::import
