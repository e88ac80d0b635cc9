// Skins and capes commands: the saved-skin library, the account's skin and capes, public profile skins and
// the MineSkin upload.
#include "app/app_state.hpp"
#include "base/paths.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/minecraft/skins/account_skins.hpp"
#include "services/minecraft/skins/mineskin.hpp"
#include "services/minecraft/skins/player_heads.hpp"
#include "services/minecraft/skins/profile_lookup.hpp"
#include "services/minecraft/skins/skin_library.hpp"

namespace tolvar {

void register_skins_commands(CommandTable& table) {
  table.add("list_saved_skins", [](AppState& state, const Args& args) -> Json {
    return skins::list_saved_skins(state.data_dir, args.required<std::string>("profileId"));
  });
  table.add("add_saved_skin", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto file_path = args.required<std::string>("filePath");
    const auto variant = args.required<std::string>("variant");
    const auto name = args.optional<std::string>("name");
    return skins::saved_skin_json(
        skins::add_saved_skin(state.data_dir, profile_id, file_path, variant, name));
  });
  table.add("add_saved_skin_bytes", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto bytes = args.required<std::vector<std::uint8_t>>("bytes");
    const auto variant = args.required<std::string>("variant");
    const auto name = args.optional<std::string>("name");
    return skins::saved_skin_json(
        skins::add_saved_skin_bytes(state.data_dir, profile_id, bytes, variant, name));
  });
  table.add("add_skin_from_url", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto url = args.required<std::string>("url");
    const auto variant = args.required<std::string>("variant");
    const auto name = args.optional<std::string>("name");
    return skins::saved_skin_json(skins::add_skin_from_url(state.data_dir, profile_id, url, variant, name));
  });
  table.add("rename_saved_skin", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    skins::rename_saved_skin(state.data_dir, profile_id, skin_id, args.optional<std::string>("name"));
    return nullptr;
  });
  table.add("set_skin_favorite", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    skins::set_skin_favorite(state.data_dir, profile_id, skin_id, args.required<bool>("favorite"));
    return nullptr;
  });
  table.add("export_saved_skin", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    skins::export_saved_skin(state.data_dir, profile_id, skin_id, args.required<std::string>("destPath"));
    return nullptr;
  });
  table.add("delete_saved_skin", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    skins::delete_saved_skin(state.data_dir, profile_id, args.required<std::string>("skinId"));
    return nullptr;
  });
  table.add("select_saved_skin", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    skins::select_saved_skin(state, profile_id, args.required<std::string>("skinId"));
    return nullptr;
  });
  table.add("clear_active_skin", [](AppState& state, const Args& args) -> Json {
    skins::clear_active_skin(state, args.required<std::string>("profileId"));
    return nullptr;
  });
  table.add("list_account_skins",
            [](AppState& state, const Args&) -> Json { return skins::list_account_skins(state); });
  table.add("list_owned_capes",
            [](AppState& state, const Args&) -> Json { return skins::list_owned_capes(state); });
  table.add("set_active_cape", [](AppState& state, const Args& args) -> Json {
    skins::set_active_cape(state, args.required<std::string>("capeId"));
    return nullptr;
  });
  table.add("clear_active_cape", [](AppState& state, const Args&) -> Json {
    skins::clear_active_cape(state);
    return nullptr;
  });
  table.add("get_skin", [](AppState& state, const Args& args) -> Json {
    return skins::current_skin_json(
        skins::fetch_profile_skin(state.endpoints, args.required<std::string>("profileId")));
  });
  table.add("get_player_head", [](AppState& state, const Args& args) -> Json {
    return skins::player_head_data_url(state.endpoints.player_heads, args.required<std::string>("path"),
                                       image_cache_dir(state.data_dir), state.connectivity->is_online());
  });
  table.add("import_skin_by_username", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto username = args.required<std::string>("username");
    return skins::saved_skin_json(
        skins::import_skin_by_username(state.endpoints, state.data_dir, profile_id, username));
  });
  table.add("sync_skin_to_mineskin", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    const auto skin_id = args.required<std::string>("skinId");
    const bool force = args.optional<bool>("force").value_or(false);
    return skins::mineskin_ref_json(skins::sync_skin_to_mineskin(state, profile_id, skin_id, force));
  });
}

}  // namespace tolvar
