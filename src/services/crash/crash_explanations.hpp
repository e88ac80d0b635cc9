// Turning crash findings into issues for the user: titles, details and the one-click fixes chosen from the
// instance, the PC's memory, the jars of its mods folder and its installed-content records. Called by the
// crash analysis on its task; pure apart from what the caller passes in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/fix_action.hpp"
#include "services/crash/crash_patterns.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"
#include "services/mods/jar_mod_ids.hpp"

namespace tolvar::crash {

// The jars of an instance's mods folder with their mod ids, and its installed-content records.
struct ModsContext {
  std::vector<mods::JarModIds> jars;
  std::vector<mods::InstalledMod> installed;
};

struct CrashIssue {
  std::string title;
  std::string detail;
  std::vector<content::FixSuggestion> fixes;
  bool operator==(const CrashIssue&) const = default;
};

// {"title", "detail", "fixes": [suggestions]}.
Json serialize_crash_issue(const CrashIssue& issue);

// The first enabled mod record whose file is `file_name` (byte for byte), or null.
const mods::InstalledMod* installed_record_of(const std::vector<mods::InstalledMod>& installed,
                                              std::string_view file_name);
// The log's name; else the record name of the jar declaring the id; else the id.
std::string mod_display_name(const ModsContext& context, const ModRef& mod);
// "Update <record name>" reinstalling the record of the jar declaring `mod_id`, when there is one.
std::optional<content::FixSuggestion> update_suggestion(const ModsContext& context, std::string_view mod_id);
// "Turn off <display name>" for the jar declaring the mod's id, when there is one.
std::optional<content::FixSuggestion> turn_off_suggestion(const ModsContext& context, const ModRef& mod);

CrashIssue build_crash_issue(std::string title, std::string detail,
                             std::vector<std::optional<content::FixSuggestion>> fixes);

// "2 GB", "1.5 GB", "2.9 GB".
std::string format_memory_gb(std::uint64_t mb);
// More memory for an instance that ran out, capped at three quarters of the PC's memory (64-bit arithmetic).
std::uint64_t suggested_memory_mb(std::uint64_t current_mb, std::uint64_t total_memory_bytes);

// The issue of one finding; none for MissingDependency (the analysis words those itself).
// `total_memory_bytes` is the PC's physical memory (0 when unknown).
std::optional<CrashIssue> describe_crash_finding(const CrashFinding& finding,
                                                 const instance::MinecraftInstance& instance,
                                                 const ModsContext& context,
                                                 std::uint64_t total_memory_bytes);

// The driver download page of each maker.
std::string_view driver_page(GpuVendor vendor);

}  // namespace tolvar::crash
