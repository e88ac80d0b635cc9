#include "services/import/instance_import.hpp"

#include <set>
#include <system_error>

#include "services/import/folder_facts.hpp"
#include "services/import/foreign_copy.hpp"
#include "services/import/prism_instances.hpp"
#include "services/instance/instance_service.hpp"
#include "services/java/java_probe.hpp"
#include "services/mods/installed_content.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;

namespace {

// The part after the last dot, none when the only dot is the first character (".jar") or for "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_jar_name(std::string_view name) {
  auto ext = extension_of(name);
  return ext && utf8::iequals_ascii(*ext, "jar");
}

mods::InstalledMod local_jar_record(const instance::MinecraftInstance& inst, const std::string& file_name) {
  mods::InstalledMod mod;
  mod.id = mods::new_record_id();
  mod.project_id = "local:" + file_name;
  mod.source = content::ContentSource::modrinth;
  mod.project_type = content::ProjectType::mod;
  mod.name = file_name.substr(0, file_name.rfind('.'));
  mod.version_number = "unknown";
  mod.loader = std::string(instance::loader_name(inst.loader));
  mod.minecraft_version = inst.minecraft_version;
  mod.file_name = file_name;
  mod.enabled = true;
  mod.installed_at = unix_seconds_now();
  return mod;
}

// The Prism/MultiMC instance's own Java settings: a memory this launcher cannot give and a Java that does not
// run here are left to the defaults.
void apply_mmc_java(const DiscoveredInstance& discovered, instance::ExternalClone& request) {
  MmcJavaSettings java = read_instance_cfg_java(stdfs::path(discovered.root_path));
  request.java_args = std::move(java.java_args);
  if (java.memory_mb) {
    if (*java.memory_mb >= 512 && *java.memory_mb <= instance::max_instance_memory_mb()) {
      request.memory_mb = java.memory_mb;
    } else {
      log::info("import", "the instance's memory of " + std::to_string(*java.memory_mb) +
                              " MiB is out of range; the default is used");
    }
  }
  if (java.java_path) {
    if (java::check_java_runs(*java.java_path)) {
      request.java_path = std::move(java.java_path);
    } else {
      log::info("import", "the instance's Java does not run here; the default Java is used");
    }
  }
}

// The instance folder of a record and the folder the scan listed it in, for the launchers that keep one
// folder per instance (told lexically from the game folder); none for a vanilla-style profile, whose game
// folder is that launcher's own choice.
struct ScannedPlace {
  stdfs::path instance_dir;
  stdfs::path listed_in;
};

std::optional<ScannedPlace> scanned_place(const DiscoveredInstance& discovered) {
  const stdfs::path game_dir = stdfs::path(discovered.game_dir).lexically_normal();
  const stdfs::path dir = game_dir.filename().empty() ? game_dir.parent_path() : game_dir;
  switch (discovered.source) {
    case DiscoveredInstanceSource::prismlauncher:
      return ScannedPlace{dir.parent_path(), dir.parent_path().parent_path().parent_path()};
    case DiscoveredInstanceSource::curseforge:
    case DiscoveredInstanceSource::modrinthapp:
      return ScannedPlace{dir, dir.parent_path()};
    case DiscoveredInstanceSource::sklauncher:
      if (discovered.root_path.find('#') == std::string::npos) return ScannedPlace{dir, dir.parent_path()};
      return std::nullopt;
    case DiscoveredInstanceSource::tlauncher:
      return std::nullopt;
  }
  return std::nullopt;
}

// An instance folder or game folder that is a link leading out of the folder its launcher lists instances
// in is never copied.
void refuse_links_leading_out(const DiscoveredInstance& discovered) {
  const auto place = scanned_place(discovered);
  if (!place || place->listed_in.empty()) return;
  for (const stdfs::path& folder : {place->instance_dir, stdfs::path(discovered.game_dir)}) {
    std::error_code ec;
    if (!stdfs::exists(folder, ec)) continue;  // the copy reports a missing folder
    if (resolves_within(folder, place->listed_in)) continue;
    throw make_command_error_owned(
        ErrorKind::invalid_input,
        "This instance's folder links to a place outside its launcher's folder, so it can't be imported.",
        utf8::lossy(folder.native()) + " leads outside " + utf8::lossy(place->listed_in.native()));
  }
}

}  // namespace

void record_local_jars(const instance::MinecraftInstance& inst) {
  const stdfs::path mods = stdfs::path(inst.game_dir) / "mods";
  std::error_code ec;
  stdfs::directory_iterator it(mods, ec);
  if (ec) {
    log::debug("import", "no mods folder to record: " + ec.message());
    return;
  }
  std::set<std::string> listed;
  for (const auto& mod : mods::load_installed_mods(inst)) listed.insert(mod.file_name);
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn("import", "the mods folder listing ended early: " + ec.message());
      return;
    }
    const std::string file_name = utf8::lossy(it->path().filename().native());
    if (!is_jar_name(file_name) || listed.contains(file_name)) continue;
    try {
      mods::record_installed_mod(inst, local_jar_record(inst, file_name));
    } catch (const std::exception& e) {
      log::warn("import", "the imported mods were not all recorded: " + describe_failure(e));
      return;
    }
  }
}

instance::MinecraftInstance import_instance(instance::InstanceStore& store,
                                            const DiscoveredInstance& discovered,
                                            std::string_view featured_server) {
  refuse_links_leading_out(discovered);
  instance::ExternalClone request{discovered.name,   discovered.minecraft_version,
                                  discovered.loader, discovered.loader_version,
                                  std::nullopt,      std::nullopt,
                                  std::nullopt,      discovered.game_dir};
  if (discovered.source == DiscoveredInstanceSource::prismlauncher) apply_mmc_java(discovered, request);
  // The jars are recorded in the copy before it appears, so a kill never leaves an import half recorded.
  return instance::clone_external(store, request, copy_foreign_game_dir, featured_server, record_local_jars);
}

}  // namespace tolvar::import
