// Carrying out a migration plan: snapshot, in-progress marker, the move to the target version and loader with
// its installation, the content passes, the world count, marker removal and the history entry. Blocking, on
// the caller's thread; holds the instance's evolution lock for the whole run. Throws CommandError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/evolution/evolution_context.hpp"
#include "services/evolution/evolution_files.hpp"
#include "services/evolution/migration_plan.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/content_install.hpp"

namespace tolvar::evolution {

struct ContentPassCounts {
  std::uint32_t unchanged = 0;
  std::uint32_t updated = 0;
  std::uint32_t disabled = 0;
  std::uint32_t unknown = 0;
  bool operator==(const ContentPassCounts&) const = default;
};

// What a content pass does to an item; each throws on failure.
struct ContentPassActions {
  std::function<void(const mods::InstallModRequest&)> install;
  std::function<void(const std::string& installed_id)> disable;
};

// One pass over `items` in order. An item that is neither kept nor replaced is turned off with
// `disable_leftovers` (counted as disabled, or unknown when turning it off failed) and left alone without.
// Never fails.
ContentPassCounts apply_content_migration(const std::string& instance_id,
                                          const std::vector<ContentMigration>& items, bool disable_leftovers,
                                          const ContentPassActions& actions);

// "Before migrating {source} → {target}".
std::string migration_snapshot_reason(const MigrationPlan& plan);

MigrationReport execute_migration(EvolutionContext& ctx, const instance::MinecraftInstance& instance,
                                  const MigrationPlan& plan);

// Finds the instance, then execute_migration.
MigrationReport execute_instance_migration(EvolutionContext& ctx, std::string_view instance_id,
                                           const MigrationPlan& plan);

}  // namespace tolvar::evolution
