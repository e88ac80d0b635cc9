/*
 * Answers two questions about the machine, its total memory and its graphics cards, without using
 * the command context or arguments.
 */
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "platform/gpu_info.hpp"
#include "platform/proc_stats.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

void register_system_commands(CommandTable& table) {
  table.add("get_system_memory_info", [](CommandContext&, const Args&) {
    Json out = Json::object();
    out["total_mb"] = total_memory_mb();
    return out;
  });
  table.add("get_gpus", [](CommandContext&, const Args&) {
    // A failed detection becomes a normal answer, with an empty list, false and a message, so the
    // caller gets a report in the same form either way.
    try {
      return to_json(detect_gpus());
    } catch (...) {
      log::warn("system", "graphics cards not detected: " + describe_current_failure());
      return to_json(GpuReport{{}, false, "Graphics cards couldn't be detected."});
    }
  });
}

}  // namespace tolvar
