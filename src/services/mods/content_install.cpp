// install_content: the guards, then one project (the asked version or the newest fitting one) downloaded into
// its content folder and recorded, followed depth first by its missing required dependencies.
#include "services/mods/content_install.hpp"

#include <algorithm>

#include "services/download/download_manager.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/content_context.hpp"
#include "services/mods/content_intent.hpp"
#include "services/providers/curseforge/curseforge_provider.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"

namespace tolvar::mods {
namespace {

constexpr std::string_view kInstallLogArea = "content";

// What one install tree shares: the project ids started so far, the dependency flag and the stop token.
struct InstallTree {
  // Borrowed, so the context must outlive the whole install.
  ContentContext& ctx;
  bool install_dependencies;
  std::stop_token stop;
  std::vector<std::string> chain;
};

bool is_blank(const std::optional<std::string>& text) {
  // A world name made only of white space counts as not given, the same as an absent one.
  if (!text) return true;
  return utf8::trim(*text).empty();
}

void throw_if_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw download::download_cancelled_error();
}

std::optional<content::ModProject> try_get_project(const content::ContentProvider& provider,
                                                   const std::string& project_id,
                                                   const std::stop_token& stop) {
  // Every standard exception becomes an empty result, because the project only refines the type,
  // the display name and the record. The caller then goes on with the type from the request.
  try {
    return provider.get_project(project_id, stop);
  } catch (const std::exception& e) {
    log::debug(kInstallLogArea,
               "project " + project_id + " not read, installing without it: " + describe_failure(e));
    return std::nullopt;
  }
}

content::ModVersion choose_version(const content::ContentProvider& provider, const InstallModRequest& request,
                                   const instance::MinecraftInstance& instance, content::ProjectType type,
                                   const std::stop_token& stop) {
  // An asked version is taken as it is, without the loader and game version filters below;
  // check_version_compatibility judges it later.
  if (request.version_id) return provider.get_version(*request.version_id, stop);
  const std::string loader(instance::loader_name(instance.loader));
  std::optional<std::string> loader_filter;
  // Other content types are listed without a loader filter, in line with fits_instance, which
  // looks at loaders only for mods.
  if (type == content::ProjectType::mod) loader_filter = loader;
  auto versions = provider.list_project_versions(request.project_id, loader_filter,
                                                 instance.minecraft_version, type, stop);
  // Must come before front() below, which needs at least one element.
  if (versions.empty()) {
    throw make_command_error_owned(
        ErrorKind::not_found, "No compatible version found.",
        "no version of " + request.project_id + " matches " + instance.minecraft_version + " on " + loader);
  }
  content::sort_versions_newest_first(versions);
  return std::move(versions.front());
}

// The world is part of the identity: one data pack in worlds "A" and "B" is two entries, and
// installing it into "B" leaves the one in "A" alone. Two absent worlds compare equal.
bool same_place(const InstalledMod& mod, const InstallModRequest& request) {
  return mod.project_id == request.project_id && mod.world == request.world;
}

const InstalledMod* replaced_entry(const std::vector<InstalledMod>& installed,
                                   const InstallModRequest& request) {
  for (const auto& mod : installed) {
    if (same_place(mod, request)) return &mod;
  }
  return nullptr;
}

// The first primary file, else the first; one without an address counts as no file.
const content::ModFile& choose_file(const content::ModVersion& version) {
  // Throws on an empty list before front() is used. The returned reference points into `version`,
  // which the caller has to keep alive and unchanged while it uses the file.
  if (version.files.empty()) {
    throw make_command_error(ErrorKind::not_found, "No downloadable file was found.", "no files on version");
  }
  const auto primary = std::find_if(version.files.begin(), version.files.end(),
                                    [](const content::ModFile& f) { return f.primary; });
  const content::ModFile& file = primary != version.files.end() ? *primary : version.files.front();
  if (file.url.empty()) {
    throw make_command_error(ErrorKind::not_found, "No downloadable file was found.",
                             "file " + file.filename + " has no download address");
  }
  return file;
}

InstalledMod build_record(const InstallModRequest& request, const instance::MinecraftInstance& instance,
                          const content::ModVersion& version,
                          const std::optional<content::ModProject>& project, content::ProjectType type,
                          const content::ModFile& file) {
  // The name the file is written under; the request names the project, its source and world.
  InstalledMod mod = build_installed_mod(instance, version, project ? &*project : nullptr, type,
                                         sanitize_file_name(file.filename), {}, true);
  mod.sha1 = file.sha1;
  // Later installs find this entry by project id and world, in replaced_entry and in
  // place_content. Both therefore come from the request, whatever build_installed_mod filled in.
  mod.project_id = request.project_id;
  mod.source = request.source;
  mod.world = request.world;
  return mod;
}

// Declared ahead because the two functions call each other: each dependency is installed the same
// way as the item that needs it.
InstallResult install_with_dependencies(InstallTree& tree, const InstallModRequest& request);

// Installs each missing dependency as its own request and adds the outcomes to `result` as one
// flat list. With dependencies switched off the loop installs nothing.
void install_missing_dependencies(InstallTree& tree, const InstallModRequest& request,
                                  const std::vector<content::ModDependency>& missing, InstallResult& result) {
  for (const auto& dependency : missing) {
    if (!dependency.project_id) continue;
    if (dependency.dependency_type != content::DependencyType::required || !tree.install_dependencies)
      continue;
    InstallModRequest sub;
    sub.instance_id = request.instance_id;
    sub.project_id = *dependency.project_id;
    // A dependency that pins a version gets exactly that one; without a pin, choose_version picks
    // the newest fitting version.
    sub.version_id = dependency.version_id;
    // Only a starting value: install_with_dependencies replaces it with the project's own type
    // when the project can be read.
    sub.project_type = content::ProjectType::mod;
    sub.source = request.source;
    try {
      InstallResult installed = install_with_dependencies(tree, sub);
      // The dependency goes in before those below it, as it was placed first: if A needs B and B
      // needs C, the list for A is B, C.
      result.installed_dependencies.push_back(std::move(installed.installed));
      for (auto& below : installed.installed_dependencies)
        result.installed_dependencies.push_back(std::move(below));
    } catch (const std::exception& e) {
      // A requested stop must end the whole tree, so it is thrown on through every level. Any
      // other failure costs only this dependency: the item that needs it stays installed and the
      // loop goes on.
      if (tree.stop.stop_requested()) throw;
      log::warn(kInstallLogArea, "dependency " + sub.project_id + " of " + request.project_id +
                                     " was not installed: " + describe_failure(e));
    }
  }
}

// Optional dependencies that name a project the instance does not hold; none of them is installed.
std::vector<content::ModDependency> optional_not_installed(const content::ModVersion& version,
                                                           const std::vector<InstalledMod>& installed) {
  std::vector<content::ModDependency> out;
  for (const auto& dependency : version.dependencies) {
    if (dependency.dependency_type != content::DependencyType::optional || !dependency.project_id) continue;
    // Judged by the list passed in, which the caller read before placing the new item.
    const bool held = std::any_of(installed.begin(), installed.end(), [&](const InstalledMod& m) {
      return m.project_id == *dependency.project_id;
    });
    if (!held) out.push_back(dependency);
  }
  return out;
}

// Installs one project and then, for a mod, its missing dependencies. All checks come before the
// download, so a refused version writes no content file. The item is recorded before its
// dependencies are tried, so their failure does not undo it.
InstallResult install_with_dependencies(InstallTree& tree, const InstallModRequest& request) {
  // Ids are never taken off the chain, so a project is started at most once per tree, loop or not.
  // If A needs B and D, and B needs D, then D is installed under B; when A's own list reaches D
  // this throws, and install_missing_dependencies logs it and goes on.
  if (std::find(tree.chain.begin(), tree.chain.end(), request.project_id) != tree.chain.end()) {
    throw make_command_error_owned(ErrorKind::conflict, "These mods depend on each other in a loop.",
                                   "circular dependency detected at " + request.project_id);
  }
  tree.chain.push_back(request.project_id);

  const instance::MinecraftInstance instance =
      instance::find_instance(*tree.ctx.instance_store, request.instance_id);
  const content::ContentProvider& provider = content_provider(tree.ctx, request.source);
  const auto project = try_get_project(provider, request.project_id, tree.stop);

  content::ProjectType type = request.project_type;
  // A request for a data pack keeps its type even if the project says otherwise, since its folder
  // depends on the chosen world. For other requests the project's type wins over the one asked
  // for.
  if (type != content::ProjectType::datapack && project) type = project->project_type;
  // Needed besides the guard in install_content, because the project may turn out to be a modpack
  // only once it has been read.
  if (type == content::ProjectType::modpack)
    throw modpack_not_content_error("project " + request.project_id + " is a modpack");

  content::ModVersion version = choose_version(provider, request, instance, type, tree.stop);
  // Set before the compatibility check, which reads the type to decide whether loaders matter.
  version.project_type = type;

  const std::vector<InstalledMod> installed = load_installed_mods(instance);
  // Only the same version is refused. Another version of the project goes on, and place_content
  // puts it in place of the old entry.
  if (const InstalledMod* old = replaced_entry(installed, request); old && old->version_id == version.id) {
    throw make_command_error_owned(ErrorKind::conflict, "Already installed.",
                                   request.project_id + " version " + version.id + " is already installed");
  }
  // The missing dependencies are worked out here, against the list read before this install, and
  // used only after the item is in place.
  const CompatibilityReport report = check_version_compatibility(version, instance, installed);
  if (!report.compatible) {
    throw make_command_error(ErrorKind::unsupported, report.reason.value_or("This isn't compatible."),
                             "compatibility check failed");
  }
  const content::ModFile& file = choose_file(version);

  // Downloaded under a staging name beside its place, then placed and recorded in one step that a kill
  // cannot leave half done.
  const auto staged = content_folder(instance.game_dir, type, request.world) / new_staging_name();
  // The download call below is not handed the token, so a stop requested by now has to be caught
  // here.
  throw_if_stopped(tree.stop);
  download::DownloadRequest download{file.url, staged, {file.sha1, std::nullopt, file.sha512}, file.size};
  // The transfer is shown under the project's name, or the version's name when the project could
  // not be read.
  download::download_file(tree.ctx.download_manager, project ? project->name : version.name, instance.id,
                          std::move(download),
                          instance::stored_game_dir_hold(*tree.ctx.instance_store, instance));

  InstallResult result;
  // A deleted instance gets no record: its folder is gone, or is no longer the launcher's to write.
  auto held = instance::lock_stored_game_dir(*tree.ctx.instance_store, instance);
  result.installed = build_record(request, instance, version, project, type, file);
  // The record is passed by reference and changed: it is set to enabled and, when it replaces an
  // entry, takes over that entry's id. The result therefore carries the record as it was stored.
  // If placing fails before the file has moved, place_content deletes the staged file.
  place_content(instance, staged, result.installed);

  // Released before the dependencies, whose downloads would otherwise run while this lock is held;
  // each takes it again for its own placing.
  held.unlock();

  // For other content types, dependencies are neither installed nor reported as skipped.
  if (type == content::ProjectType::mod) {
    result.skipped_optional = optional_not_installed(version, installed);
    install_missing_dependencies(tree, request, report.missing_dependencies, result);
  }
  return result;
}

}  // namespace

// Any source other than CurseForge gets Modrinth. The pointer is dereferenced unchecked, so the
// context must hold the chosen provider, and the result is only borrowed from it.
const content::ContentProvider& content_provider(const ContentContext& ctx, content::ContentSource source) {
  if (source == content::ContentSource::curseforge) return *ctx.curseforge;
  return *ctx.modrinth;
}

InstallModRequest install_request_from_json(const Json& value) {
  json::expect_object(value);
  InstallModRequest request;
  request.instance_id = json::as_string(json::require(value, "instance_id"));
  request.project_id = json::as_string(json::require(value, "project_id"));
  request.version_id = json::optional_string(value, "version_id");
  request.source = content::content_source_from_json(json::require(value, "source"));
  // Required in the JSON, as is the source, although the struct has defaults for both; only the
  // version and the world may be left out.
  request.project_type = content::project_type_from_json(json::require(value, "project_type"));
  request.world = json::optional_string(value, "world");
  return request;
}

Json serialize_install_result(const InstallResult& result) {
  Json out = Json::object();
  out["installed"] = serialize_installed_mod(result.installed);
  out["installed_dependencies"] = serialize_installed_mod_list(result.installed_dependencies);
  Json skipped = Json::array();
  for (const auto& dependency : result.skipped_optional)
    skipped.push_back(content::serialize_mod_dependency(dependency));
  out["skipped_optional"] = std::move(skipped);
  return out;
}

InstallResult install_content(ContentContext& ctx, const InstallModRequest& request,
                              bool install_dependencies, std::stop_token stop) {
  if (request.project_type == content::ProjectType::datapack && is_blank(request.world)) {
    throw make_command_error(ErrorKind::invalid_input, "Pick a world to install this datapack into.",
                             "install_mod called with project_type=datapack and no world");
  }
  if (request.project_type == content::ProjectType::datapack) {
    // The download would create the folder: a data pack never makes a world of its own.
    const instance::MinecraftInstance instance =
        instance::find_instance(*ctx.instance_store, request.instance_id);
    // A data pack's content folder lies directly inside its world, so the parent is the world's
    // own folder.
    const auto world_dir =
        content_folder(instance.game_dir, request.project_type, request.world).parent_path();
    std::error_code ec;
    // With the error code, a folder whose state cannot be read counts as a missing world instead
    // of raising a file system error.
    if (!std::filesystem::is_directory(world_dir, ec)) throw not_found_error("This world");
  }
  if (request.project_type == content::ProjectType::modpack)
    throw modpack_not_content_error("install_mod called with project_type=modpack");
  // Each call starts with an empty chain, so the once-per-project rule covers a single install
  // tree and not later installs.
  InstallTree tree{ctx, install_dependencies, std::move(stop), {}};
  return install_with_dependencies(tree, request);
}

}  // namespace tolvar::mods
