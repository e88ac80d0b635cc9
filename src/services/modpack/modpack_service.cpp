/*
 * Creates instances from modpack versions, looks for newer versions and moves instances to them.
 * Install and update share one path: the provider names a version, choose_modpack_file downloads
 * its archive, the manifest is read and checked, the instance record is stored, and
 * install_mrpack_files then works on that stored record. The checks come before the store is
 * touched, so a pack they refuse leaves no new or changed record. The archive stays open through
 * the whole run, because both the manifest and the files are read from it.
 */
#include "services/modpack/modpack_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "base/paths.hpp"
#include "services/content/content_provider.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "services/modpack/modpack_context.hpp"
#include "services/modpack/mrpack_index.hpp"
#include "services/modpack/mrpack_install.hpp"
#include "services/modpack/pack_archive.hpp"
#include "services/mods/installed_content.hpp"
#include "services/providers/curseforge/curseforge_provider.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace tolvar::modpack {

namespace {

namespace stdfs = std::filesystem;

// A source other than CurseForge falls to Modrinth. The reference is borrowed from the provider
// the context points at and must not outlive it.
const content::ContentProvider& provider_for(const ModpackContext& ctx, content::ContentSource source) {
  if (source == content::ContentSource::curseforge) return *ctx.curseforge;
  return *ctx.modrinth;
}

// The inverse of modpack_source_of: install_modpack stores the one form, and the update paths turn
// it back to find the provider. A new source has to be added to both and to provider_for.
content::ContentSource source_of(instance::ModpackSource source) {
  return source == instance::ModpackSource::curseforge ? content::ContentSource::curseforge
                                                       : content::ContentSource::modrinth;
}

instance::ModpackSource modpack_source_of(content::ContentSource source) {
  return source == content::ContentSource::curseforge ? instance::ModpackSource::curseforge
                                                      : instance::ModpackSource::modrinth;
}

// Built from the stored record, so it can be called only once the instance is in the store. The
// update flag is the only option that differs between the two callers.
PackInstallOptions install_options(const ModpackContext& ctx, bool update,
                                   const instance::MinecraftInstance& instance) {
  return {ctx.download_manager, ctx.endpoints.modrinth_cdn, update,
          instance::stored_game_dir_hold(*ctx.instance_store, instance)};
}

// The content entries before or after an update; a failed read counts as none.
std::vector<mods::InstalledMod> installed_or_empty(const instance::MinecraftInstance& instance) {
  try {
    return mods::load_installed_mods(instance);
  } catch (const std::exception& e) {
    log::warn("modpack", "content list not read: " + describe_failure(e));
    // In update_modpack, an empty list before the install makes each later entry count as added;
    // an empty list after it leaves both result lists empty. The update itself goes on either way.
    return {};
  }
}

}  // namespace

PackArchive fetch_pack_archive(const download::DownloadManager& manager, const stdfs::path& temp_dir,
                               const content::ModFile& file, const std::string& label) {
  download::DownloadRequest request;
  request.url = file.url;
  request.destination = temp_dir / (random_uuid_v4() + ".mrpack");
  request.expected.sha1 = file.sha1;
  request.expected.sha512 = file.sha512;
  // Kept as a copy because the request, with its destination, is moved away by the next call.
  const stdfs::path temp = request.destination;
  download::download_file(manager, label, std::nullopt, std::move(request));

  // The archive reads the open file; its name goes at once, so nothing is left whatever follows.
  PackFd fd = [&] {
    try {
      return open_pack_fd(temp);
    } catch (...) {
      // The error_code form does not throw on a failed removal, so the error from opening the file
      // is the one that reaches the caller.
      std::error_code ec;
      stdfs::remove(temp, ec);
      throw;
    }
  }();
  std::error_code ec;
  // On POSIX an open descriptor keeps the file's data alive after its name is gone; the space is
  // freed when the last descriptor closes.
  stdfs::remove(temp, ec);
  if (ec) log::warn("modpack", "temporary pack file not removed: " + ec.message());

  // download_file compared the SHA-1; a SHA-512 given beside it is compared here, over the same open file.
  if (file.sha1 && file.sha512) {
    Hasher hasher(HashAlgorithm::sha512);
    // 1 << 20 bytes is 1 MiB, held on the heap, so a large pack is hashed in pieces and not loaded
    // whole.
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // A signal interrupted the read before it delivered data; nothing was consumed, so the
        // same read is tried again.
        if (errno == EINTR) continue;
        throw error_from_io(std::error_code(errno, std::system_category()), temp.string());
      }
      if (n == 0) break;
      hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    // Hex digits may come in either case, so "AB" and "ab" must count as the same digest.
    if (!equals_ignore_ascii_case(hasher.finish_hex(), *file.sha512)) {
      CommandError error = make_command_error_owned(
          ErrorKind::digest_mismatch, "Download verification failed.", "sha512 mismatch for " + file.url);
      // Set by hand to tell the caller that another download may succeed.
      error.retryable = true;
      throw error;
    }
  }
  return open_pack_archive(fd);
}

PackArchive choose_modpack_file(ModpackContext& ctx, const content::ModVersion& version,
                                const std::string& label) {
  // Keeps front() below valid, which is undefined on an empty list.
  if (version.files.empty()) {
    throw make_command_error(ErrorKind::not_found, "No downloadable file was found for this modpack.",
                             "no files on version");
  }
  const auto primary = std::find_if(version.files.begin(), version.files.end(),
                                    [](const content::ModFile& f) { return f.primary; });
  const content::ModFile& file = primary != version.files.end() ? *primary : version.files.front();
  return fetch_pack_archive(ctx.download_manager, download_temp_dir(ctx.data_dir), file, label);
}

// The order matters: version, archive, manifest, game version and safety check all come before
// add_instance, so a failure in one of them creates no instance. Only the file install runs after
// it.
instance::MinecraftInstance install_modpack(ModpackContext& ctx, content::ContentSource source,
                                            const std::string& project_id, const std::string& version_id) {
  const content::ContentProvider& provider = provider_for(ctx, source);
  const content::ModVersion version = provider.get_version(version_id);
  std::optional<content::ModProject> project;
  // The project gives just a name and an icon. Without it the version's name stands in and the
  // icon stays empty, so this failure does not stop the install.
  try {
    project = provider.get_project(project_id);
  } catch (const CommandError& e) {
    log::info("modpack", "pack project not fetched: " + describe_failure(e));
  }
  const std::string fallback_name = project ? project->name : version.name;

  const PackArchive pack = choose_modpack_file(ctx, version, fallback_name + " (modpack)");
  const MrpackIndex index = read_mrpack_index(pack.get());
  const auto game_version = pack_game_version(index);
  if (!game_version) {
    throw make_command_error(ErrorKind::invalid_input, "This modpack doesn't specify a Minecraft version.",
                             "mrpack missing minecraft dependency");
  }
  auto [loader, loader_version] = modpack_loader(index);
  check_pack_safety(index, pack.get(), ctx.endpoints.modrinth_cdn);

  instance::CreateInstanceRequest request;
  // Trimming only tests for a blank name: "  " gives the fallback, while " Pack " is passed on
  // with its spaces.
  request.name = utf8::trim(index.name).empty() ? fallback_name : index.name;
  request.minecraft_version = *game_version;
  request.loader = loader;
  request.loader_version = std::move(loader_version);
  // Stored once with the pack it came from: a kill never leaves a plain instance named after the pack.
  const instance::MinecraftInstance saved = instance::add_instance(
      *ctx.instance_store, request, ctx.endpoints.featured_server, [&](instance::MinecraftInstance& created) {
        created.icon = project ? project->icon_url : std::nullopt;
        created.modpack_source = modpack_source_of(source);
        created.modpack_project_id = project_id;
        created.modpack_version_id = version_id;
      });

  install_mrpack_files(install_options(ctx, false, saved), index, pack.get(), saved);
  return saved;
}

// Answers nothing for an instance that has no recorded pack source or project, so callers can ask
// about any stored instance.
std::optional<content::ModVersion> check_modpack_update(ModpackContext& ctx, const std::string& instance_id) {
  const instance::MinecraftInstance found = instance::find_instance(*ctx.instance_store, instance_id);
  if (!found.modpack_source || !found.modpack_project_id) return std::nullopt;
  std::vector<content::ModVersion> versions =
      provider_for(ctx, source_of(*found.modpack_source))
          .list_project_versions(*found.modpack_project_id, std::nullopt, std::nullopt,
                                 content::ProjectType::modpack);
  // Needed because the front element is taken as the newest below.
  content::sort_versions_newest_first(versions);
  // Compares ids, not dates: whenever the recorded version is not the first after sorting, the
  // first one is offered.
  if (versions.empty() || versions.front().id == found.modpack_version_id) return std::nullopt;
  return std::move(versions.front());
}

ModpackUpdateResult update_modpack(ModpackContext& ctx, const std::string& instance_id,
                                   const std::string& version_id) {
  const instance::MinecraftInstance found = instance::find_instance(*ctx.instance_store, instance_id);
  if (!found.modpack_source) {
    throw make_command_error(ErrorKind::invalid_input, "This instance wasn't created from a modpack.",
                             "update_modpack called on an instance with no modpack_source");
  }
  const content::ModVersion version =
      provider_for(ctx, source_of(*found.modpack_source)).get_version(version_id);
  const PackArchive pack = choose_modpack_file(ctx, version, found.name + " (update)");
  const MrpackIndex index = read_mrpack_index(pack.get());
  check_pack_safety(index, pack.get(), ctx.endpoints.modrinth_cdn);

  const auto game_version = pack_game_version(index);
  auto [pack_loader, pack_loader_version] = modpack_loader(index);
  // Plain copies for the lambda below to capture; capturing structured bindings needs C++20 and a
  // compiler that supports it.
  const auto loader = pack_loader;
  const auto loader_version = pack_loader_version;
  const instance::MinecraftInstance saved =
      instance::update_stored_instance(*ctx.instance_store, instance_id, [&](instance::MinecraftInstance& i) {
        // The pack decides the loader outright: one that names none sets vanilla and clears the
        // loader version.
        i.loader = loader;
        i.loader_version = loader_version;
        // A pack without a game version leaves the instance on its present one, where
        // install_modpack would refuse it.
        if (game_version) i.minecraft_version = *game_version;
        i.modpack_version_id = version_id;
      });

  std::unordered_map<std::string, std::string> before;
  // Must be read before the files are installed, as it is the only record of the old versions.
  // Should a project appear twice, the version listed last is kept.
  for (auto& mod : installed_or_empty(saved)) before[std::move(mod.project_id)] = std::move(mod.version_id);

  install_mrpack_files(install_options(ctx, true, saved), index, pack.get(), saved);

  ModpackUpdateResult result{saved, {}, {}};
  // Example: with A at 1 and B at 2 before, and A at 1, B at 3 and C at 1 after, B is updated, C
  // is added and A is in neither list. Entries that are gone afterwards are not reported.
  for (const auto& mod : installed_or_empty(saved)) {
    const auto it = before.find(mod.project_id);
    if (it == before.end()) {
      result.added.push_back(mod.name);
    } else if (it->second != mod.version_id) {
      result.updated.push_back(mod.name);
    }
  }
  return result;
}

Json serialize_modpack_update_result(const ModpackUpdateResult& result) {
  Json out = Json::object();
  out["instance"] = instance::instance_to_response(result.instance);
  out["added"] = result.added;
  out["updated"] = result.updated;
  return out;
}

}  // namespace tolvar::modpack
