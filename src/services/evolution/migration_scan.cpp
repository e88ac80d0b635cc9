/*
 * Judges what would happen to an instance's installed content and worlds if it moved to another
 * game version and loader, and gathers the answers in a MigrationPlan. Control runs from the
 * context-level entry, which finds the instance and wires providers and version ordering into a
 * ScanSources, to the scan, which judges each content entry in turn and then the worlds. A failed
 * version listing or an unreadable worlds folder is logged and absorbed, so the rest of the plan
 * is still built. Nothing is kept between calls.
 */
#include "services/evolution/migration_scan.hpp"

#include <algorithm>

#include "services/evolution/evolution_context.hpp"
#include "services/instance/instance_store.hpp"
#include "services/minecraft/manifest.hpp"
#include "services/providers/curseforge/curseforge_provider.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/worlds/level_dat.hpp"
#include "services/worlds/worlds.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::evolution {

namespace stdfs = std::filesystem;
using content::ProjectType;

namespace {

// The world folder as the list names it: only separators and dot names are refused, so ".x" or "a:b" are
// looked for as they are.
std::optional<stdfs::path> world_folder(const stdfs::path& saves, const std::string& name) {
  // An empty name or "." would resolve to the saves folder itself, and ".." or a separator could
  // lead out of it. A NUL would cut the path short once it reaches a system call.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  return saves / name;
}

std::vector<WorldWarning> world_warnings(const ScanSources& sources,
                                         const instance::MinecraftInstance& instance,
                                         const std::string& target_version) {
  std::vector<WorldWarning> out;
  const stdfs::path game_dir(instance.game_dir);
  std::vector<worlds::WorldInfo> worlds;
  try {
    worlds = worlds::scan_worlds(game_dir);
  } catch (const std::exception& e) {
    // The warnings are only advice, so a failed listing gives an empty list and the content
    // results still reach the caller.
    log::warn("evolution", "worlds not checked: " + describe_failure(e));
    return out;
  }
  for (const auto& world : worlds) {
    const auto folder = world_folder(game_dir / "saves", world.folder_name);
    if (!folder) continue;
    const auto level = worlds::read_level_dat(*folder);
    // Without a recorded version name there is nothing to compare, so the world is passed over
    // without a warning.
    if (!level || !level->Data.Version || !level->Data.Version->Name) continue;
    const std::string& last = *level->Data.Version->Name;
    // The target is the first argument, so "less" means it was released before the version that
    // last saved the world: target 1.20.1 against a world from 1.21 warns, while an equal or
    // unknown order does not.
    const auto order = sources.version_order(target_version, last);
    if (order && *order == std::strong_ordering::less)
      out.push_back(WorldWarning{world.folder_name, world.display_name, last, true});
  }
  return out;
}

}  // namespace

ContentMigration check_content_migration(const ScanSources& sources, const mods::InstalledMod& mod,
                                         const std::string& target_version,
                                         instance::LoaderKind target_loader, bool target_older) {
  // Local ids are settled before a provider is chosen, so no request is spent on them.
  if (mod.project_id.starts_with("local:"))
    return make_content_migration(mod, MigrationStatus::unknown, std::string(kUnlinkedReason));
  const content::ContentProvider* provider =
      mod.source == content::ContentSource::curseforge ? sources.curseforge : sources.modrinth;
  std::optional<std::string> loader;
  // Only mods are filtered by loader; for other types it stays empty and the game version alone
  // narrows the list.
  if (mod.project_type == ProjectType::mod) loader = std::string(instance::loader_name(target_loader));
  std::vector<content::ModVersion> versions;
  try {
    // Thrown inside the try so that a missing provider ends as an "unknown" entry through the
    // handler below.
    if (!provider)
      throw make_command_error(ErrorKind::unsupported, "This provider is not available.", "no provider");
    versions = provider->list_project_versions(mod.project_id, loader, target_version, mod.project_type);
  } catch (const CommandError& e) {
    log::debug("evolution", "versions of " + mod.project_id + " not listed: " + describe_failure(e));
    // A CommandError's own message becomes the reason shown in the plan; other exceptions get a
    // fixed text and their details go only to the log.
    return make_content_migration(mod, MigrationStatus::unknown, e.message);
  } catch (const std::exception& e) {
    log::warn("evolution", "versions of " + mod.project_id + " not listed: " + describe_failure(e));
    return make_content_migration(mod, MigrationStatus::unknown, "A network error occurred.");
  }
  // A listing that succeeded but is empty means "incompatible", unlike a failed one, which stays
  // "unknown". It also guarantees that front() below has an element.
  if (versions.empty())
    return make_content_migration(mod, MigrationStatus::incompatible,
                                  "No version compatible with " + target_version + " was found.");
  content::sort_versions_newest_first(versions);
  const auto& newest = versions.front();
  // Ids are compared, not version numbers. An installed version that suits the target but isn't
  // the newest listed still counts as a change, and whether that is called a downgrade depends on
  // the game versions' order alone.
  const MigrationStatus status = newest.id == mod.version_id ? MigrationStatus::compatible
                                 : target_older              ? MigrationStatus::downgradeavailable
                                                             : MigrationStatus::updateavailable;
  auto item = make_content_migration(mod, status, std::nullopt);
  item.resolved_version_id = newest.id;
  item.resolved_version_number = newest.version_number;
  return item;
}

MigrationPlan scan_migration(const ScanSources& sources, const instance::MinecraftInstance& instance,
                             const std::string& target_version, instance::LoaderKind target_loader,
                             const std::optional<std::string>& target_loader_version) {
  MigrationPlan plan;
  plan.source_version = instance.minecraft_version;
  plan.target_version = target_version;
  plan.source_loader = instance.loader;
  plan.target_loader = target_loader;
  plan.target_loader_version = target_loader_version;
  const auto installed = mods::load_installed_mods(instance);
  // Looked up once for all entries. An unknown order leaves target_older false, so changes are
  // then reported as updates.
  const auto direction = sources.version_order(target_version, instance.minecraft_version);
  const bool target_older = direction && *direction == std::strong_ordering::less;
  for (const auto& mod : installed) {
    // Datapacks appear in none of the plan's lists, so they are skipped before a provider is
    // asked.
    if (mod.project_type == ProjectType::datapack) continue;
    auto item = check_content_migration(sources, mod, target_version, target_loader, target_older);
    if (mod.project_type == ProjectType::resourcepack) {
      plan.resourcepacks.push_back(std::move(item));
    } else if (mod.project_type == ProjectType::shader) {
      plan.shaders.push_back(std::move(item));
    } else {
      // Takes every type not handled above, not just mods.
      plan.mods.push_back(std::move(item));
    }
  }
  plan.world_warnings = world_warnings(sources, instance, target_version);
  return plan;
}

MigrationPlan scan_instance_migration(EvolutionContext& ctx, std::string_view instance_id,
                                      const std::string& target_version, instance::LoaderKind target_loader,
                                      const std::optional<std::string>& target_loader_version) {
  const auto instance = instance::find_instance(*ctx.instance_store, instance_id);
  ScanSources sources;
  sources.modrinth = ctx.modrinth.get();
  sources.curseforge = ctx.curseforge.get();
  const auto& meta = ctx.minecraft_service.meta;
  // Captures the context's metadata by reference, and the provider pointers are borrowed too; this
  // holds because sources lives only for this call.
  sources.version_order = [&meta](std::string_view a, std::string_view b) {
    return minecraft::lookup_version_order(meta, a, b);
  };
  return scan_migration(sources, instance, target_version, target_loader, target_loader_version);
}

}  // namespace tolvar::evolution
