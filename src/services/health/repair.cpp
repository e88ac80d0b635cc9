/*
 * Brings an instance's content records and game files back into agreement, and can validate the
 * outcome afterwards. Repair runs in a fixed order: content records, game folder, loader version
 * file, empty game files, game version files. A failure caught on the way is logged and the repair
 * goes on, except when the instance is no longer stored or the loader could not be made ready,
 * since the later steps need the version id that the loader step returns.
 */
#include "services/health/repair.hpp"

#include <sys/stat.h>

#include <unordered_set>

#include "services/health/health_checks.hpp"
#include "services/health/health_context.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/install.hpp"
#include "services/mods/installed_content.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::health {
namespace {

namespace stdfs = std::filesystem;

// Present: the path (links followed) answers its metadata with a size above 0.
bool file_present(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// The enabled flag is left out, so a turned-on and a turned-off record of one file share a key.
// NUL separators keep neighbouring parts from running together, and the "w" prefix keeps a world
// named "-" ("w-") apart from no world at all ("-").
std::string duplicate_key(const mods::InstalledMod& mod) {
  std::string key(content::to_word(mod.project_type));
  key += '\0';
  key += mod.world ? "w" + *mod.world : std::string("-");
  key += '\0';
  key += mod.file_name;
  return key;
}

}  // namespace

void reconcile_installed_content(const instance::MinecraftInstance& instance) {
  const stdfs::path game_dir(instance.game_dir);
  mods::modify_installed_mods(instance, [&](std::vector<mods::InstalledMod>& mods) {
    std::vector<mods::InstalledMod> kept;
    std::unordered_set<std::string> keys;
    for (auto& mod : mods) {
      stdfs::path folder = mods::content_folder(game_dir, mod.project_type, mod.world);
      if (!mod.enabled) folder /= ".disabled";
      auto path = mods::join_content_file(folder, mod.file_name);
      if (!path || !file_present(*path)) continue;
      // A key is claimed only after the file check. When an enabled record's file is gone but a
      // later disabled record of the same name still has its file, the first is dropped without
      // blocking the second.
      if (!keys.insert(duplicate_key(mod)).second) continue;
      kept.push_back(std::move(mod));
    }
    // Compared before the vector is replaced; moved-from elements still count in its size.
    const bool dropped = kept.size() != mods.size();
    mods = std::move(kept);
    return dropped;
  });
}

void repair_instance(HealthContext& ctx, const instance::MinecraftInstance& instance) {
  try {
    reconcile_installed_content(instance);
  } catch (const std::exception& e) {
    log::warn("repair", "installed-content records not rewritten: " + describe_failure(e));
  }
  std::error_code ec;
  if (!stdfs::is_directory(instance.game_dir, ec)) {
    try {
      // Only while the record is stored: a deleted instance's folder is not made again.
      const auto held = instance::lock_stored_game_dir(*ctx.instance_store, instance);
      instance::create_instance_folders(instance.game_dir);
    } catch (const CommandError& e) {
      log::warn("repair", "instance " + instance.id + " is no longer stored: " + describe_failure(e));
      return;
    } catch (const std::exception& e) {
      log::warn("repair", "could not make the game folder: " + describe_failure(e));
    }
  }
  // The loader's version file first (installed when missing, a loader version chosen and stored when the
  // instance has none); without it the game files are not fetched.
  instance::MinecraftInstance copy = instance;
  std::string version_id;
  try {
    version_id = ensure_instance_loader(ctx.loaders, ctx.minecraft_service, ctx.instance_store, copy);
  } catch (const std::exception& e) {
    log::warn("repair", "could not install the mod loader: " + describe_failure(e));
    return;
  }
  launch::remove_empty_game_files(copy, version_id, ctx.minecraft_service);
  try {
    minecraft::install_minecraft_version(ctx.minecraft_service, copy.id, copy.minecraft_version, version_id,
                                         false, copy.game_dir);
  } catch (const std::exception& e) {
    log::warn("repair", "could not fetch every game file: " + describe_failure(e));
  }
}

launch::ValidationReport fix_instance(HealthContext& ctx, std::string_view instance_id) {
  repair_instance(ctx, find_instance(*ctx.instance_store, instance_id));
  // The id is passed on instead of the record found above, which predates any loader version the
  // repair stored.
  return validate_instance(ctx, instance_id, default_health_layers(ctx));
}

}  // namespace tolvar::health
