/*
 * Registers the commands that work on one instance's untracked files, resource pack order and mod
 * profiles. Each body first turns `instanceId` into an instance through instance_arg, then reads
 * its other arguments and passes both to the mods service. Results go back as JSON, and the two
 * commands that only store or delete something answer null. Scanning and identifying also need the
 * run's Modrinth provider.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/content_toggle.hpp"
#include "services/mods/mod_identify.hpp"
#include "services/mods/mod_profiles.hpp"

namespace tolvar {

namespace {

// The instance is returned by value, so a body works on its own object rather than on one inside
// the store.
instance::MinecraftInstance instance_arg(CommandContext& ctx, const Args& args) {
  return instance::find_instance(*ctx.instance_store, args.required<std::string>("instanceId"));
}

}  // namespace

void register_content_commands(CommandTable& table) {
  table.add("scan_untracked_mods", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    return mods::serialize_untracked_scan_result(mods::scan_untracked_content(inst, *ctx.modrinth));
  });
  table.add("identify_mod_file", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    const auto path = args.required<std::string>("filePath");
    // The hold on the stored game directory is handed to the service, unlike apply_mod_profile,
    // which locks in its own body.
    return mods::serialize_installed_mod(mods::identify_and_track_file(
        inst, *ctx.modrinth, path, instance::stored_game_dir_hold(*ctx.instance_store, inst)));
  });
  table.add("identify_mod_bytes", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    const auto bytes = args.required<std::vector<std::uint8_t>>("bytes");
    // The page sends the file as a JSON array of numbers; the iterator pair keeps the length and
    // any zero bytes, so [80, 75, 0] becomes a three-byte string starting with "PK".
    return mods::serialize_installed_mod(
        mods::identify_and_track_bytes(inst, *ctx.modrinth, std::string(bytes.begin(), bytes.end()),
                                       instance::stored_game_dir_hold(*ctx.instance_store, inst)));
  });
  table.add("get_resourcepack_order", [](CommandContext& ctx, const Args& args) -> Json {
    return mods::resourcepack_order_for_page(instance_arg(ctx, args));
  });
  table.add("set_resourcepack_order", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    mods::set_resourcepack_file_order(inst, args.required<std::vector<std::string>>("orderedFiles"));
    return nullptr;
  });
  table.add("list_mod_profiles", [](CommandContext& ctx, const Args& args) -> Json {
    return mods::serialize_mod_profile_list(mods::load_mod_profiles(instance_arg(ctx, args)));
  });
  table.add("create_mod_profile", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    auto name = args.required<std::string>("name");
    auto mod_ids = args.required<std::vector<std::string>>("modIds");
    return mods::serialize_mod_profile(mods::create_mod_profile(inst, std::move(name), std::move(mod_ids)));
  });
  table.add("update_mod_profile", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    // The whole profile comes from the page; a JsonError from its reader becomes a rejection
    // naming `profile`.
    const auto profile = args.required_with("profile", mods::mod_profile_from_json);
    return mods::serialize_mod_profile(mods::update_mod_profile(inst, profile));
  });
  table.add("delete_mod_profile", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    mods::delete_mod_profile(inst, args.required<std::string>("profileId"));
    return nullptr;
  });
  table.add("apply_mod_profile", [](CommandContext& ctx, const Args& args) -> Json {
    const auto inst = instance_arg(ctx, args);
    const auto profile_id = args.required<std::string>("profileId");
    const auto enabled = args.required<bool>("enabled");
    // Taken after all arguments are read, so a rejected call never locks. It must stay a named
    // local: it then lives until the body returns and covers both applying the profile and
    // serializing the list.
    const auto held = instance::lock_stored_game_dir(*ctx.instance_store, inst);
    return mods::serialize_installed_mod_list(mods::apply_mod_profile(inst, profile_id, enabled));
  });
}

}  // namespace tolvar
