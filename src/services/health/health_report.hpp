// The instance health report: a 0-100 score and ordered check rows, each with a status, a sentence for the
// user, whether the one-action fix handles it, and an optional one-click fix. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/fix_action.hpp"
#include "util/json.hpp"

namespace tolvar::health {

enum class HealthStatus { ok, warning, error, skipped };

std::string_view to_word(HealthStatus status);

// Row ids, in the order the checks run.
inline constexpr std::string_view kInstallationCheck = "installation";
inline constexpr std::string_view kJavaCheck = "java";
inline constexpr std::string_view kRamCheck = "ram";
inline constexpr std::string_view kDiskCheck = "disk";
inline constexpr std::string_view kGpuCheck = "gpu";
inline constexpr std::string_view kOutdatedCheck = "outdated_mods";
inline constexpr std::string_view kDependenciesCheck = "dependencies";
inline constexpr std::string_view kConflictsCheck = "incompatible_mods";
inline constexpr std::string_view kShaderCheck = "shader_loader";

struct HealthCheckItem {
  std::string id;
  std::string label;
  HealthStatus status = HealthStatus::ok;
  std::string detail;
  bool fixable = false;
  std::optional<content::FixSuggestion> fix;
  bool operator==(const HealthCheckItem&) const = default;
};

// A row with the fixed label of its id and no fix.
HealthCheckItem make_item(std::string_view id, HealthStatus status, std::string detail, bool fixable = false);

struct HealthReport {
  std::uint32_t score = 100;
  std::vector<HealthCheckItem> items;
};

// 100 minus 5 per warning and 20 per error, at least 0.
std::uint32_t health_score(const std::vector<HealthCheckItem>& items);

// {score, items: [{id, label, status, detail, fixable, fix|null}]}.
Json serialize_health_report(const HealthReport& report);

}  // namespace tolvar::health
