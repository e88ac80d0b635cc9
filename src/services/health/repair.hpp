// The instance repair shared by fix_instance, the health fix and the crash fix: drops installed-content
// records whose files are gone or that repeat another, makes the loader's version file present, and has the
// game version's files put in place again. Best effort: blocking, reports nothing and never throws; it stops
// when the instance is no longer stored, before it would make the game folder again.
#pragma once

#include <string_view>

#include "services/health/health_context.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/launch/instance_validation.hpp"

namespace tolvar::health {

// Drops, under the game folder's record lock, every record whose file (in its content folder, or its
// ".disabled" sub-folder when turned off) is refused, missing or empty, and every record repeating the
// (project type, world, file name) of an earlier one; writes the file only when something was dropped.
void reconcile_installed_content(const instance::MinecraftInstance& instance);

void repair_instance(HealthContext& ctx, const instance::MinecraftInstance& instance);

// The fix_instance command: the repair, then the instance checks run again (validate_instance).
launch::ValidationReport fix_instance(HealthContext& ctx, std::string_view instance_id);

}  // namespace tolvar::health
