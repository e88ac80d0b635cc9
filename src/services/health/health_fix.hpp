// The one-action health fix: runs the fixed procedure of each fixable row of a first health report
// (installation, java, outdated_mods, dependencies), stores a provisioned Java, and answers a second report.
// Blocking, on a pool thread; holds the instance's launch claim so no game starts while files are replaced.
#pragma once

#include <string_view>

#include "services/health/health_checks.hpp"
#include "services/health/health_context.hpp"

namespace tolvar::health {

// Throws the not-found error, "Close the game first." while the game runs or is being launched, or the
// file-operation error of storing the instance.
HealthReport fix_instance_health(HealthContext& ctx, std::string_view instance_id,
                                 const HealthLayers& layers);

}  // namespace tolvar::health
