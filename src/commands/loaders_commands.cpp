/*
 * Answers which versions a mod loader offers and whether it can be installed. Each handler turns
 * the loader argument into a LoaderKind and looks up its provider in ctx.loaders. A kind without a
 * provider is a normal case with its own answer, not an error.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/loaders/loader_provider.hpp"

namespace tolvar {

void register_loaders_commands(CommandTable& table) {
  // The return type is written out because the handlers return different types, such as true and a
  // Json array, which deduction would reject.
  table.add("list_loader_versions", [](CommandContext& ctx, const Args& args) -> Json {
    const instance::LoaderKind loader = args.required_with("loader", instance::loader_from_json_value);
    const auto minecraft_version = args.required<std::string>("minecraftVersion");
    Json out = Json::array();
    // Vanilla has no loader versions to list, so the answer is an empty array without a provider
    // lookup.
    if (loader == instance::LoaderKind::vanilla) return out;
    const auto provider = provider_for_kind(ctx.loaders, loader);
    if (!provider) return out;
    for (auto& version : provider->list_versions(minecraft_version)) out.push_back(std::move(version));
    return out;
  });
  table.add("list_loader_game_versions", [](CommandContext& ctx, const Args& args) -> Json {
    const instance::LoaderKind loader = args.required_with("loader", instance::loader_from_json_value);
    Json out = Json::array();
    const auto provider = provider_for_kind(ctx.loaders, loader);
    if (!provider) return out;
    for (auto& version : provider->list_game_versions()) out.push_back(std::move(version));
    return out;
  });
  table.add("loader_install_supported", [](CommandContext& ctx, const Args& args) -> Json {
    const instance::LoaderKind loader = args.required_with("loader", instance::loader_from_json_value);
    if (loader == instance::LoaderKind::vanilla) return true;
    const auto provider = provider_for_kind(ctx.loaders, loader);
    // The null test comes first and guards the call. Vanilla has already answered true, and a kind
    // with no provider gives false.
    return provider && provider->supports_install();
  });
}

}  // namespace tolvar
