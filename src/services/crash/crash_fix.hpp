// Carrying out one fix the user picked from the crash analysis or the health report. Runs on the
// apply_crash_fix command task and blocks (installs, Java downloads, repairs); throws CommandError.
#pragma once

#include <string>
#include <string_view>

#include "services/content/fix_action.hpp"
#include "services/crash/crash_context.hpp"

namespace tolvar::crash {

inline constexpr std::uint32_t kFixMemoryMin = 512;
inline constexpr std::uint32_t kFixMemoryMax = 65536;

// Refused while the instance's game runs or is being launched; answers the sentence for the user.
std::string apply_crash_fix(CrashContext& ctx, std::string_view instance_id,
                            const content::FixAction& action);

}  // namespace tolvar::crash
