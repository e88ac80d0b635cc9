// Skins and capes commands: the saved-skin library, the account's skin and capes, public profile skins and
// the MineSkin upload.
#include "base/paths.hpp"
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/skins/account_skins.hpp"
#include "services/skins/mineskin.hpp"
#include "services/skins/player_heads.hpp"
#include "services/skins/profile_lookup.hpp"
#include "services/skins/skin_library.hpp"

namespace tolvar {

// The part of ctx a handler passes shows what it works on: ctx.data_dir with a profile id for the
// saved library, ctx.skins for the account, and ctx.endpoints for lookups of other profiles. The
// written return type lets a handler return nullptr or a service result and have it converted to
// Json.
void register_skins_commands(CommandTable& table) {
  table.add("list_saved_skins", [](CommandContext& ctx, const Args& args) -> Json {
    // The service result is returned without a serializer, unlike the add commands, which convert
    // one saved skin through saved_skin_json.
    return skins::list_saved_skins(ctx.data_dir, args.required<std::string>("profileId"));
  });
  table.add("add_saved_skin", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto file_path = args.required<std::string>("filePath");
    const auto variant = args.required<std::string>("variant");
    // The name may be left out, and the absence is passed on to the service; the variant has no
    // such default and must be given.
    const auto name = args.optional<std::string>("name");
    return skins::saved_skin_json(skins::add_saved_skin(ctx.data_dir, profile_id, file_path, variant, name));
  });
  table.add("add_saved_skin_bytes", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    // The image content replaces the file path here. The other arguments and the answer match
    // add_saved_skin, so a caller can treat both alike.
    const auto bytes = args.required<std::vector<std::uint8_t>>("bytes");
    const auto variant = args.required<std::string>("variant");
    const auto name = args.optional<std::string>("name");
    return skins::saved_skin_json(
        skins::add_saved_skin_bytes(ctx.data_dir, profile_id, bytes, variant, name));
  });
  table.add("add_skin_from_url", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto url = args.required<std::string>("url");
    const auto variant = args.required<std::string>("variant");
    const auto name = args.optional<std::string>("name");
    // Third way into the same library, this time from an address. The answer is again the saved
    // skin, so the caller learns about the new entry without listing the library.
    return skins::saved_skin_json(skins::add_skin_from_url(ctx.data_dir, profile_id, url, variant, name));
  });
  table.add("rename_saved_skin", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    // A missing name is accepted and passed on as no value, so leaving it out is not an argument
    // error.
    skins::rename_saved_skin(ctx.data_dir, profile_id, skin_id, args.optional<std::string>("name"));
    return nullptr;
  });
  table.add("set_skin_favorite", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    // The wanted state is sent explicitly and not toggled, so repeating the same call asks for the
    // same result.
    skins::set_skin_favorite(ctx.data_dir, profile_id, skin_id, args.required<bool>("favorite"));
    return nullptr;
  });
  table.add("export_saved_skin", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    // The skin is named by profile and skin id together, as in the other library commands, and the
    // destination is required.
    skins::export_saved_skin(ctx.data_dir, profile_id, skin_id, args.required<std::string>("destPath"));
    return nullptr;
  });
  table.add("delete_saved_skin", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    skins::delete_saved_skin(ctx.data_dir, profile_id, args.required<std::string>("skinId"));
    return nullptr;
  });
  table.add("select_saved_skin", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    // Selecting goes through ctx.skins and not just the data folder, because it concerns the
    // account's skin as well as the library.
    skins::select_saved_skin(ctx.skins, profile_id, args.required<std::string>("skinId"));
    return nullptr;
  });
  table.add("clear_active_skin", [](CommandContext& ctx, const Args& args) -> Json {
    // Needs the profile but no skin id, since it clears whatever is active.
    skins::clear_active_skin(ctx.skins, args.required<std::string>("profileId"));
    return nullptr;
  });
  // Takes no profile id: the service has only ctx.skins to work from. The cape commands do the
  // same.
  table.add("list_account_skins",
            [](CommandContext& ctx, const Args&) -> Json { return skins::list_account_skins(ctx.skins); });
  table.add("list_owned_capes",
            [](CommandContext& ctx, const Args&) -> Json { return skins::list_owned_capes(ctx.skins); });
  table.add("set_active_cape", [](CommandContext& ctx, const Args& args) -> Json {
    // The cape id is required; going without a cape has its own command, clear_active_cape,
    // instead of a missing id.
    skins::set_active_cape(ctx.skins, args.required<std::string>("capeId"));
    return nullptr;
  });
  table.add("clear_active_cape", [](CommandContext& ctx, const Args&) -> Json {
    skins::clear_active_cape(ctx.skins);
    return nullptr;
  });
  table.add("get_skin", [](CommandContext& ctx, const Args& args) -> Json {
    // Only the endpoints and the profile id are passed, so this lookup involves neither the saved
    // library nor ctx.skins.
    return skins::current_skin_json(
        skins::fetch_profile_skin(ctx.endpoints, args.required<std::string>("profileId")));
  });
  table.add("get_player_head", [](CommandContext& ctx, const Args& args) -> Json {
    // The image cache folder and the connectivity state at the time of the call are passed as
    // plain values, so the head lookup does not need the whole context.
    return skins::player_head_data_url(ctx.endpoints.player_heads, args.required<std::string>("path"),
                                       image_cache_dir(ctx.data_dir), ctx.connectivity->is_online());
  });
  table.add("import_skin_by_username", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto username = args.required<std::string>("username");
    // Needs both the endpoints, to find the player's skin, and the data folder, to save it under
    // profile_id. That id names the library receiving the skin, while the username names the
    // player it comes from.
    return skins::saved_skin_json(
        skins::import_skin_by_username(ctx.endpoints, ctx.data_dir, profile_id, username));
  });
  table.add("sync_skin_to_mineskin", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    // A missing or null force counts as false, so a forced sync happens only when the caller sends
    // true.
    const bool force = args.optional<bool>("force").value_or(false);
    // The profile and skin ids pick the saved skin to sync, and the answer is the MineSkin
    // reference, not the saved skin record.
    return skins::mineskin_ref_json(skins::sync_skin_to_mineskin(ctx.skins, profile_id, skin_id, force));
  });
}

}  // namespace tolvar
