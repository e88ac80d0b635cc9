/*
 * Installs and updates modpacks and brings Modrinth collections into an instance. Both halves
 * offer a look before the change: check_modpack_update before update_modpack, and the preview
 * before the import. The handlers keep no state between those steps, so the caller repeats the ids
 * when it goes ahead.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/content_args.hpp"
#include "commands/groups.hpp"
#include "services/modpack/collection.hpp"
#include "services/modpack/modpack_service.hpp"

namespace tolvar {

void register_modpack_commands(CommandTable& table) {
  table.add("install_modpack", [](CommandContext& ctx, const Args& args) -> Json {
    // The source is read through the helper shared with the mod commands, so both groups accept
    // the argument in the same form.
    const content::ContentSource source = read_source_arg(args);
    const auto project_id = args.required<std::string>("projectId");
    const auto version_id = args.required<std::string>("versionId");
    return instance::instance_to_response(
        modpack::install_modpack(ctx.modpack, source, project_id, version_id));
  });
  table.add("check_modpack_update", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance_id = args.required<std::string>("instanceId");
    const auto newer = modpack::check_modpack_update(ctx.modpack, instance_id);
    // Null means there is no newer version to report; otherwise the caller gets the version itself
    // and can name it in update_modpack.
    return newer ? content::serialize_mod_version(*newer) : Json(nullptr);
  });
  table.add("update_modpack", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance_id = args.required<std::string>("instanceId");
    // The target version is required, so the update goes to the one the caller names and not to
    // whatever a new check would find.
    const auto version_id = args.required<std::string>("versionId");
    return modpack::serialize_modpack_update_result(
        modpack::update_modpack(ctx.modpack, instance_id, version_id));
  });
  table.add("preview_modrinth_collection", [](CommandContext& ctx, const Args& args) -> Json {
    const auto collection = args.required<std::string>("collection");
    // Only the Modrinth client and the collection are passed, so a preview needs no instance.
    return modpack::serialize_collection_preview(modpack::fetch_collection(*ctx.modrinth, collection));
  });
  table.add("import_modrinth_collection", [](CommandContext& ctx, const Args& args) -> Json {
    const auto instance_id = args.required<std::string>("instanceId");
    const auto collection = args.required<std::string>("collection");
    // An absent selection stays distinct from an empty one: the first is passed as no value, the
    // second as a list with 0 ids.
    const auto selected = args.optional<std::vector<std::string>>("selectedProjectIds");
    return modpack::serialize_collection_import_result(
        modpack::import_modrinth_collection(ctx.modpack, instance_id, collection, selected));
  });
}

}  // namespace tolvar
