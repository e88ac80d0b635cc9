// The migration scan: how each installed content item and each world of an instance would fare on another
// game version and loader. Reads only; blocking provider and manifest calls on the caller's thread, one at a
// time.
#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_provider.hpp"
#include "services/evolution/evolution_context.hpp"
#include "services/evolution/migration_plan.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"

namespace tolvar::evolution {

// What the scan asks of the rest of the system.
struct ScanSources {
  const content::ContentProvider* modrinth = nullptr;
  const content::ContentProvider* curseforge = nullptr;
  // How the first version's release time orders against the second's; nothing when unknown.
  std::function<std::optional<std::strong_ordering>(std::string_view, std::string_view)> version_order;
};

inline constexpr std::string_view kUnlinkedReason =
    "Not linked to Modrinth/CurseForge — can't check compatibility.";

// One entry judged against the target; never fails (a failure is the status "unknown"). `target_older`: the
// target game version was released before the instance's.
ContentMigration check_content_migration(const ScanSources& sources, const mods::InstalledMod& mod,
                                         const std::string& target_version,
                                         instance::LoaderKind target_loader, bool target_older);

// The plan for `instance` (read as given) and the target.
MigrationPlan scan_migration(const ScanSources& sources, const instance::MinecraftInstance& instance,
                             const std::string& target_version, instance::LoaderKind target_loader,
                             const std::optional<std::string>& target_loader_version);

// Finds the instance (its not-found error is the only failure) and scans it with the context's providers and
// version manifest.
MigrationPlan scan_instance_migration(EvolutionContext& ctx, std::string_view instance_id,
                                      const std::string& target_version, instance::LoaderKind target_loader,
                                      const std::optional<std::string>& target_loader_version);

}  // namespace tolvar::evolution
