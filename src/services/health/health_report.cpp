/*
 * Builds health rows, scores them and turns a finished report into JSON. A row gets its label from
 * its id and starts without a fix suggestion, which has to be set on it afterwards. The serializer
 * writes the score held in the report and does not compute it, so it must be filled in before.
 */
#include "services/health/health_report.hpp"

#include <algorithm>

namespace tolvar::health {
namespace {

std::string label_of(std::string_view id) {
  struct Label {
    std::string_view id;
    std::string_view label;
  };
  static constexpr Label kLabels[] = {
      {kInstallationCheck, "Minecraft installation"},
      {kJavaCheck, "Java version"},
      {kRamCheck, "Memory allocation"},
      {kDiskCheck, "Disk space"},
      {kGpuCheck, "Graphics"},
      {kOutdatedCheck, "Mod updates"},
      {kDependenciesCheck, "Mod dependencies"},
      {kConflictsCheck, "Mod conflicts"},
      {kShaderCheck, "Shader compatibility"},
  };
  // An id missing from the table becomes its own label, so a new check shows its raw id until it
  // is added above.
  for (const auto& entry : kLabels)
    if (entry.id == id) return std::string(entry.label);
  return std::string(id);
}

}  // namespace

std::string_view to_word(HealthStatus status) {
  switch (status) {
    case HealthStatus::ok:
      return "ok";
    case HealthStatus::warning:
      return "warning";
    case HealthStatus::error:
      return "error";
    case HealthStatus::skipped:
      break;
  }
  return "skipped";
}

HealthCheckItem make_item(std::string_view id, HealthStatus status, std::string detail, bool fixable) {
  return {std::string(id), label_of(id), status, std::move(detail), fixable, std::nullopt};
}

std::uint32_t health_score(const std::vector<HealthCheckItem>& items) {
  // Signed, so that it can drop below zero before the clamp: six errors give 100 - 120 = -20,
  // reported as 0. One warning and two errors give 100 - 5 - 40 = 55; ok and skipped rows cost
  // nothing.
  std::int64_t score = 100;
  for (const auto& item : items) {
    if (item.status == HealthStatus::warning) score -= 5;
    if (item.status == HealthStatus::error) score -= 20;
  }
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(score, 0, 100));
}

Json serialize_health_report(const HealthReport& report) {
  Json items = Json::array();
  for (const auto& item : report.items) {
    Json row = Json::object();
    row["id"] = item.id;
    row["label"] = item.label;
    row["status"] = to_word(item.status);
    row["detail"] = item.detail;
    row["fixable"] = item.fixable;
    // The key is present in every row, with null when there is no suggestion.
    row["fix"] = item.fix ? content::serialize_fix_suggestion(*item.fix) : Json(nullptr);
    items.push_back(std::move(row));
  }
  Json out = Json::object();
  out["score"] = report.score;
  out["items"] = std::move(items);
  return out;
}

}  // namespace tolvar::health
