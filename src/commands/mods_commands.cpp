/*
 * Manages the content of an instance and queries the content providers. Commands on installed
 * content first resolve instanceId to an instance record and then load or change what it holds;
 * provider queries pick Modrinth or CurseForge by the source argument. The toggles hold a lock on
 * the game folder while they work. The three commands that install or update also pass on the
 * user's setting for required dependencies.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/content_args.hpp"
#include "commands/groups.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/content_install.hpp"
#include "services/mods/content_intent.hpp"
#include "services/mods/content_toggle.hpp"
#include "services/mods/installed_content.hpp"
#include "services/providers/modrinth/modrinth_dependencies.hpp"
#include "util/json_text.hpp"

namespace tolvar {

// Sits outside the unnamed namespace, so other files can link to it. The result refers to an
// object reached through ctx and must not be kept longer than that object lives.
const content::ContentProvider& content_provider_for(const CommandContext& ctx,
                                                     content::ContentSource source) {
  // Modrinth is the only source tested, and any other value falls through to CurseForge. A further
  // source would need its own branch here, or its requests would go to CurseForge.
  if (source == content::ContentSource::modrinth) return *ctx.modrinth;
  return *ctx.curseforge;
}

namespace {

bool auto_install_dependencies(const CommandContext& ctx) {
  // Read from the settings store on each call and not kept here, so the handlers hold no copy that
  // could grow stale.
  return settings::read_settings(ctx.settings_store).auto_install_required_dependencies;
}

// Installing, updating and checking content in one instance.
void register_mod_install_commands(CommandTable& table) {
  table.add("install_mod", [](CommandContext& ctx, const Args& args) -> Json {
    const auto request = args.required_with("request", mods::install_request_from_json);
    // The dependency choice comes from the settings and not from the request, so a caller cannot
    // override it for a single install.
    return mods::serialize_install_result(
        mods::install_content(ctx.content, request, auto_install_dependencies(ctx)));
  });
  table.add("update_mod", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance_id = args.required<std::string>("instanceId");
    const auto mod_id = args.required<std::string>("modId");
    return mods::serialize_install_result(
        mods::update_installed_item(ctx.content, instance_id, mod_id, auto_install_dependencies(ctx)));
  });
  table.add("check_mod_compatibility", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance_id = args.required<std::string>("instanceId");
    const content::ContentSource source = read_source_arg(args);
    const auto version_id = args.required<std::string>("versionId");
    return mods::serialize_compatibility_report(
        mods::check_provider_version(ctx.content, instance_id, source, version_id));
  });
  table.add("check_mod_updates", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance =
        instance::find_instance(*ctx.instance_store, args.required<std::string>("instanceId"));
    // The installed list is loaded when the command runs, so the check works on what is there now
    // and not on a list the caller sends.
    return mods::serialize_update_check_entries(
        mods::check_content_updates(ctx.content, instance, mods::load_installed_mods(instance)));
  });
  table.add("apply_all_mod_updates", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance =
        instance::find_instance(*ctx.instance_store, args.required<std::string>("instanceId"));
    // One loaded list is the basis for the whole update run. The caller names no mods here, unlike
    // in update_mod.
    const auto installed = mods::load_installed_mods(instance);
    return mods::serialize_update_all_result(
        mods::update_all_content(ctx.content, instance, installed, auto_install_dependencies(ctx)));
  });
}

}  // namespace

void register_mods_commands(CommandTable& table) {
  table.add("list_installed_mods", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance::find_instance(*ctx.instance_store, args.required<std::string>("instanceId"));
    // The list is rendered by its own function and wrapped by json::rendered, so this handler does
    // not build a Json array item by item as other list commands do.
    return json::rendered(mods::render_installed_mod_list(mods::load_installed_mods(inst)));
  });
  table.add("set_mod_enabled", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance::find_instance(*ctx.instance_store, args.required<std::string>("instanceId"));
    const auto mod_id = args.required<std::string>("modId");
    // The lock lasts as long as this variable. It looks unused but must keep a name, since an
    // unnamed temporary would be destroyed at the end of this statement, before the toggle below.
    const auto held = instance::lock_stored_game_dir(*ctx.instance_store, inst);
    mods::set_content_enabled(inst, mod_id, args.required<bool>("enabled"));
    return nullptr;
  });
  table.add("set_mods_enabled", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance_id = args.required<std::string>("instanceId");
    // The whole batch is parsed before the lock is taken, so the game folder is not held while
    // arguments are read.
    const auto changes = args.required_with("changes", mods::content_toggles_from_json);
    const auto inst = instance::find_instance(*ctx.instance_store, instance_id);
    // One lock covers the batch: toggling 20 mods takes it once, not 20 times, and it is held
    // until the handler returns.
    const auto held = instance::lock_stored_game_dir(*ctx.instance_store, inst);
    // The requested changes go to the serializer together with the outcomes, because a batch
    // reports on its items where the single toggle answers null.
    return mods::serialize_toggle_outcomes(changes, mods::set_contents_enabled(inst, changes));
  });
  table.add("uninstall_mod", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance::find_instance(*ctx.instance_store, args.required<std::string>("instanceId"));
    mods::uninstall_content(inst, args.required<std::string>("modId"));
    return nullptr;
  });
  // The helper is visible only in this file, so this call is the only way its five commands reach
  // the table.
  register_mod_install_commands(table);
  table.add("search_mods", [](CommandContext& ctx, const Args& args) -> Json {
    const content::SearchQuery query = args.required_with("query", content::search_query_from_json);
    // The source is part of the query itself here, while the project and version lookups read it
    // as a separate argument.
    return content::serialize_search_result(content_provider_for(ctx, query.source).search_projects(query));
  });
  table.add("get_mod_project", [](CommandContext& ctx, const Args& args) -> Json {
    const content::ContentSource source = read_source_arg(args);
    const auto project_id = args.required<std::string>("projectId");
    return content::serialize_mod_project(content_provider_for(ctx, source).get_project(project_id));
  });
  table.add("get_mod_versions", [](CommandContext& ctx, const Args& args) -> Json {
    const content::ContentSource source = read_source_arg(args);
    const auto project_id = args.required<std::string>("projectId");
    // Loader and game version are optional and reach the provider as empty values when absent; the
    // project type further down is required.
    const auto loader = args.optional<std::string>("loader");
    const auto game_version = args.optional<std::string>("gameVersion");
    const content::ProjectType type = args.required_with("projectType", content::project_type_from_json);
    return content::serialize_mod_version_list(
        content_provider_for(ctx, source).list_project_versions(project_id, loader, game_version, type));
  });
  table.add("is_curseforge_configured",
            [](CommandContext& ctx, const Args&) -> Json { return ctx.curseforge->is_configured(); });
  table.add("resolve_mod_dependencies", [](CommandContext& ctx, const Args& args) -> Json {
    const content::ContentSource source = read_source_arg(args);
    const auto version_id = args.required<std::string>("versionId");
    const auto loader = args.required<std::string>("loader");
    const auto minecraft_version = args.required<std::string>("minecraftVersion");
    // The Modrinth client is passed whatever the source is, and the source goes along as an
    // argument, so content_provider_for plays no part in this command.
    return providers::serialize_resolved_dependencies(
        providers::resolve_dependencies(*ctx.modrinth, source, version_id, loader, minecraft_version));
  });
}

}  // namespace tolvar
