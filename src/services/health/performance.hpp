// Performance presets: the built-in table of eight performance mods, the per-instance preview (which fit the
// loader and whether each is installed, installable, unavailable or blocked) and the boost that installs the
// chosen ones. Blocking, on pool threads; the preview's Modrinth lookups run at once on the shared pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_provider.hpp"
#include "services/health/health_context.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"
#include "services/mods/jar_mod_ids.hpp"
#include "util/json.hpp"

namespace tolvar::health {

struct PerformancePreset {
  std::string_view slug;
  std::string_view why;
  std::vector<instance::LoaderKind> loaders;
  std::vector<std::string_view> mod_ids;  // ids that, declared by a jar, count as the preset installed
  std::optional<std::string_view> exclusive_group;
};

// The eight presets in table order.
const std::vector<PerformancePreset>& performance_presets();

// `failed`: Modrinth could not be reached; `missing`: it has no such project (404); `refused`: it answered
// with another error or an unreadable body.
enum class LookupOutcome { has_release, no_release, failed, missing, refused };
struct PresetLookup {
  std::optional<content::ModProject> project;
  LookupOutcome outcome = LookupOutcome::failed;
};
// The project by slug, then its versions for the instance's loader and game version. Never throws.
PresetLookup lookup_preset(const content::ContentProvider& provider, const PerformancePreset& preset,
                           const instance::MinecraftInstance& instance);

enum class PerformanceItemStatus { available, installed, unavailable, blocked };
struct PerformanceItem {
  std::string slug;
  std::optional<std::string> project_id;
  std::string name;
  std::string why;
  std::optional<std::string> icon_url;
  PerformanceItemStatus status = PerformanceItemStatus::unavailable;
  std::optional<std::string> note;
  bool lookup_failed = false;  // the note tells of a failed lookup, not of what fits the instance
  bool operator==(const PerformanceItem&) const = default;
};
Json serialize_performance_items(const std::vector<PerformanceItem>& items);

// The items for the instance: jars of its mods folder and its installed-content records decide "installed",
// an OptiFine jar blocks the renderer presets, the lookups decide the rest. Throws CommandError for a vanilla
// instance (before reading anything).
std::vector<PerformanceItem> build_performance_preview(const instance::MinecraftInstance& instance,
                                                       const content::ContentProvider& provider);
// The same over a given jar list and record list.
std::vector<PerformanceItem> build_performance_preview(const instance::MinecraftInstance& instance,
                                                       const content::ContentProvider& provider,
                                                       const std::vector<mods::JarModIds>& jars,
                                                       const std::vector<mods::InstalledMod>& records);

struct PerformanceBoostFailure {
  std::string name;
  std::string reason;
};
struct PerformanceBoostResult {
  std::vector<std::string> installed;
  std::vector<PerformanceBoostFailure> failed;
};
Json serialize_performance_boost_result(const PerformanceBoostResult& result);

// A fresh preview of the instance, then one install after another (dependencies on) of each "available"
// item whose project id is listed. Throws the not-found or vanilla CommandError before installing anything.
PerformanceBoostResult apply_performance_boost(HealthContext& ctx, std::string_view instance_id,
                                               const std::vector<std::string>& project_ids);

}  // namespace tolvar::health
