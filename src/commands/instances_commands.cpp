/*
 * Lists, creates, changes, exports, deletes and validates instances. The handlers share the
 * instance store in ctx, and those that yield an instance answer it through instance_to_response,
 * so a caller sees one form whether it listed, created or edited. Validation is the exception: it
 * goes through the health context and its layers.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/health/health_checks.hpp"
#include "services/instance/instance_icon.hpp"
#include "services/instance/instance_service.hpp"
#include "services/java/java_probe.hpp"
#include "services/launch/instance_validation.hpp"

namespace tolvar {

namespace {

// Starting from an explicit array makes an empty store answer an empty array, not null.
Json instance_list(const std::vector<instance::MinecraftInstance>& list) {
  Json out = Json::array();
  for (const auto& i : list) out.push_back(instance::instance_to_response(i));
  return out;
}

}  // namespace

void register_instances_commands(CommandTable& table) {
  table.add("list_instances", [](CommandContext& ctx, const Args&) {
    return instance_list(instance::get_all_instances(*ctx.instance_store));
  });
  table.add("get_instance", [](CommandContext& ctx, const Args& args) {
    // The argument key in this group is id, while the health, launch and server groups read
    // instanceId.
    auto id = args.required<std::string>("id");
    return instance::instance_to_response(instance::find_instance(*ctx.instance_store, id));
  });
  table.add("create_instance", [](CommandContext& ctx, const Args& args) {
    auto request = args.required_with("request", instance::read_create_instance_request);
    // The featured server from the endpoints is handed to creation here, as it is on import.
    return instance::instance_to_response(
        instance::add_instance(*ctx.instance_store, request, ctx.endpoints.featured_server));
  });
  table.add("update_instance", [](CommandContext& ctx, const Args& args) {
    // The local variable has the same name as the namespace. This still compiles because a name
    // before :: is looked up only among namespaces and types.
    auto instance = args.required_with("instance", instance::deserialize_instance);
    // The record is moved into the update, so it must not be read afterwards. The Java check is
    // passed as a function, which leaves it to update_instance when to run it.
    return instance::instance_to_response(
        instance::update_instance(*ctx.instance_store, std::move(instance), java::require_runnable_java));
  });
  table.add("duplicate_instance", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("id");
    auto new_name = args.required<std::string>("newName");
    return instance::instance_to_response(instance::duplicate_instance(*ctx.instance_store, id, new_name));
  });
  table.add("export_instance", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("id");
    auto dest = args.required<std::string>("destPath");
    instance::export_instance(*ctx.instance_store, id, dest);
    // There is no record to answer, so null only says that the export returned. The explicit Json
    // also makes the lambda's deduced return type Json instead of nullptr_t.
    return Json(nullptr);
  });
  table.add("delete_instance", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("id");
    // Required, so the caller has to say whether the files go too; there is no default to fall
    // back on.
    auto delete_files = args.required<bool>("deleteFiles");
    instance::delete_instance(*ctx.instance_store, id, delete_files);
    return Json(nullptr);
  });
  table.add("set_instance_icon", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("id");
    auto file = args.required<std::string>("filePath");
    return instance::instance_to_response(instance::set_instance_icon(*ctx.instance_store, id, file));
  });
  table.add("set_instance_icon_bytes", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("id");
    // Takes the icon's content itself, for a caller that has no file path to give to
    // set_instance_icon.
    auto bytes = args.required<std::vector<std::uint8_t>>("bytes");
    return instance::instance_to_response(instance::set_instance_icon_bytes(*ctx.instance_store, id, bytes));
  });
  table.add("validate_instance", [](CommandContext& ctx, const Args& args) {
    auto id = args.required<std::string>("id");
    return launch::serialize_validation_report(
        health::validate_instance(ctx.health, id, health::default_health_layers(ctx.health)));
  });
}

}  // namespace tolvar
