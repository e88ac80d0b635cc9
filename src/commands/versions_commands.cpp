/*
 * Answers the version list by fetching the manifest and serializing its entries one by one, in the
 * manifest's order.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/minecraft/manifest.hpp"

namespace tolvar {

void register_versions_commands(CommandTable& table) {
  table.add("list_minecraft_versions", [](CommandContext& ctx, const Args&) -> Json {
    const auto manifest = minecraft::fetch_version_manifest(ctx.minecraft_service.meta);
    // An array from the start, so a manifest without entries gives [] and not null.
    Json versions = Json::array();
    for (const auto& entry : manifest.versions)
      versions.push_back(minecraft::serialize_manifest_entry(entry));
    return versions;
  });
}

}  // namespace tolvar
