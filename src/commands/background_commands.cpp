// Background image commands: read, choose and reset the custom background.
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/background/background_image.hpp"

namespace tolvar {

void register_background_commands(CommandTable& table) {
  table.add("get_background_image", [](CommandContext& ctx, const Args&) {
    // The service gives an optional url; an empty one is answered as JSON null.
    auto url = background::get_background_image(ctx.data_dir);
    return url ? Json(*url) : Json(nullptr);
  });
  table.add("set_background_image", [](CommandContext& ctx, const Args& args) {
    // A call without `filePath` is rejected here, before the service is called, so the current
    // background stays.
    const auto file_path = args.required<std::string>("filePath");
    background::set_background_image(ctx.data_dir, file_path);
    return Json(nullptr);
  });
  table.add("reset_background_image", [](CommandContext& ctx, const Args&) {
    // Answers null, so the page has to call get_background_image to learn the result.
    background::reset_background_image(ctx.data_dir);
    return Json(nullptr);
  });
}

}  // namespace tolvar
