// check_content_updates and update_all_content: one provider question per installed item, in list order, and
// one install per item that has a newer version.
#include <algorithm>

#include "services/instance/instance_store.hpp"
#include "services/mods/content_context.hpp"
#include "services/mods/content_install.hpp"
#include "util/log.hpp"

namespace tolvar::mods {
namespace {

constexpr std::string_view kUpdatesLogArea = "content";
// The escapes are the UTF-8 bytes of a dash. The space after them matters: a hex escape runs on
// through any hex digit that follows.
constexpr std::string_view kNotLinked =
    "Not linked to Modrinth/CurseForge \xE2\x80\x94 reinstall via Browse to track updates.";

// Only a CommandError carries a message meant for display; for other exceptions the details go to
// the log through describe_failure.
std::string failure_message(const std::exception& e) {
  if (const auto* command_error = dynamic_cast<const CommandError*>(&e)) return command_error->message;
  return "An unexpected error occurred.";
}

// The newest version listed for the instance, when it is not the installed one. Only versions that fit the
// instance's game version and loader are listed, so an installed version missing from the list (one for
// another game version, after the instance's was changed) is replaced even when it is newer.
std::optional<content::ModVersion> newer_version(const InstalledMod& mod,
                                                 std::vector<content::ModVersion> listed) {
  // The list is taken by value, so it can be sorted and its first element moved out. With c, b, a
  // after sorting, an installed b or a gives c, and an installed c gives nothing.
  content::sort_versions_newest_first(listed);
  if (listed.empty() || listed.front().id == mod.version_id) return std::nullopt;
  return std::move(listed.front());
}

}  // namespace

// Three results are possible: `error` set and `checked` false when the item could not be asked
// about, `checked` with `latest` for an update, and `checked` without it when the newest listed
// version is installed or none is listed.
UpdateCheckEntry check_content_update(const ContentContext& ctx, const instance::MinecraftInstance& instance,
                                      const InstalledMod& mod) {
  UpdateCheckEntry entry;
  entry.installed = mod;
  // Such a project id belongs to no provider, so the item is answered before a provider is looked
  // up.
  if (mod.project_id.starts_with("local:")) {
    entry.error = std::string(kNotLinked);
    return entry;
  }
  const content::ContentProvider& provider = content_provider(ctx, mod.source);
  std::vector<content::ModVersion> listed;
  // A failed question is stored in this entry and not thrown, so that check_content_updates can go
  // on with the remaining items. The provider lookup above stands outside the try, and what it
  // throws reaches the caller.
  try {
    listed =
        provider.list_project_versions(mod.project_id, std::string(instance::loader_name(instance.loader)),
                                       instance.minecraft_version, mod.project_type);
  } catch (const std::exception& e) {
    log::debug(kUpdatesLogArea, "update check of " + mod.project_id + " failed: " + describe_failure(e));
    entry.error = failure_message(e);
    return entry;
  }
  entry.checked = true;
  entry.latest = newer_version(mod, std::move(listed));
  return entry;
}

std::vector<UpdateCheckEntry> check_content_updates(ContentContext& ctx,
                                                    const instance::MinecraftInstance& instance,
                                                    const std::vector<InstalledMod>& installed) {
  std::vector<UpdateCheckEntry> entries;
  entries.reserve(installed.size());
  // One entry per item in the order of `installed`, failed checks included.
  for (const auto& mod : installed) entries.push_back(check_content_update(ctx, instance, mod));
  return entries;
}

// Works from ids alone: the instance and its records are read anew, so the item's present source,
// project and world are used and not a list the caller may have held for a while.
InstallResult update_installed_item(ContentContext& ctx, std::string_view instance_id,
                                    std::string_view mod_id, bool install_dependencies) {
  const instance::MinecraftInstance instance = instance::find_instance(*ctx.instance_store, instance_id);
  const std::vector<InstalledMod> installed = load_installed_mods(instance);
  const auto mod =
      std::find_if(installed.begin(), installed.end(), [&](const InstalledMod& m) { return m.id == mod_id; });
  if (mod == installed.end()) throw not_found_error("This mod");

  const content::ContentProvider& provider = content_provider(ctx, mod->source);
  auto listed =
      provider.list_project_versions(mod->project_id, std::string(instance::loader_name(instance.loader)),
                                     instance.minecraft_version, mod->project_type);
  // front() below needs at least one version. An empty list means nothing fits the instance's
  // loader and game version.
  if (listed.empty()) {
    throw make_command_error(ErrorKind::not_found, "No compatible version found.", "no versions available");
  }
  content::sort_versions_newest_first(listed);
  // Not compared with the installed version, unlike newer_version: the newest listed one is
  // installed even when the item already has it.
  std::string chosen = listed.front().id;

  InstallModRequest request;
  request.instance_id = std::string(instance_id);
  request.project_id = mod->project_id;
  request.version_id = std::move(chosen);
  request.source = mod->source;
  request.project_type = mod->project_type;
  // The world has to go along: record_installed_mods replaces a record only when project and world
  // both match, so a data pack without its world would not match its old record.
  request.world = mod->world;
  return install_content(ctx, request, install_dependencies);
}

UpdateAllResult update_all_content(ContentContext& ctx, const instance::MinecraftInstance& instance,
                                   const std::vector<InstalledMod>& installed, bool install_dependencies) {
  UpdateAllResult result;
  // The checks are finished for the whole list before the first install starts.
  for (const auto& entry : check_content_updates(ctx, instance, installed)) {
    // Also skips items whose check failed, as they have no `latest`; they appear in neither
    // `updated` nor `failed`.
    if (!entry.latest) continue;
    InstallModRequest request;
    request.instance_id = instance.id;
    request.project_id = entry.installed.project_id;
    request.version_id = entry.latest->id;
    request.project_type = entry.installed.project_type;
    request.world = entry.installed.world;
    request.source = entry.installed.source;
    // Each install has its own try, so one failure puts that name in `failed` and the loop goes
    // on. Updates installed before it stay.
    try {
      install_content(ctx, request, install_dependencies);
      result.updated.push_back(entry.installed.name);
    } catch (const std::exception& e) {
      log::warn(kUpdatesLogArea,
                "update of " + entry.installed.project_id + " failed: " + describe_failure(e));
      result.failed.push_back(entry.installed.name);
    }
  }
  return result;
}

// `latest` and `error` are written as null when absent, so each object has the same four keys.
Json serialize_update_check_entries(const std::vector<UpdateCheckEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    item["installed"] = serialize_installed_mod(entry.installed);
    item["latest"] = entry.latest ? content::serialize_mod_version(*entry.latest) : Json(nullptr);
    item["checked"] = entry.checked;
    item["error"] = json::or_null(entry.error);
    out.push_back(std::move(item));
  }
  return out;
}

Json serialize_update_all_result(const UpdateAllResult& result) {
  Json out = Json::object();
  out["updated"] = result.updated;
  out["failed"] = result.failed;
  return out;
}

}  // namespace tolvar::mods
