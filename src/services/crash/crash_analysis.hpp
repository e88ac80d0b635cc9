// Explaining how an instance's last run ended: the last exit, the log and report files, the recognised
// causes as issues with one-click fixes, missing mods looked up on Modrinth. Runs on the analyze_crash
// command task; blocking (files, Modrinth one call at a time); never fails once the instance is found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_provider.hpp"
#include "services/crash/crash_context.hpp"
#include "services/crash/crash_explanations.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/launch/running_games.hpp"
#include "util/json.hpp"

namespace tolvar::crash {

struct CrashAnalysis {
  bool crashed = false;
  std::optional<std::int32_t> exit_code;
  std::vector<CrashIssue> issues;
  std::optional<std::string> summary;
  std::optional<std::string> crash_report_path;
  bool has_log = false;
};

Json serialize_crash_analysis(const CrashAnalysis& analysis);

struct ModResolution {
  enum class Outcome { found, not_found, unreachable };
  Outcome outcome = Outcome::not_found;
  std::optional<content::ModProject> project;  // when found
};

// Looks a missing mod up by its candidate slugs, then by one search; provider errors only shape the outcome.
ModResolution resolve_missing_mod(std::string_view group_key, instance::LoaderKind loader,
                                  const content::ContentProvider& modrinth);

// The crash report's "Description:" text with the next non-blank line, or none.
std::optional<std::string> crash_summary(std::string_view report);

// `total_memory_bytes`: the PC's physical memory (0 when unknown).
CrashAnalysis analyze_crash_log(const instance::MinecraftInstance& instance,
                                const launch::RunningGames& games, const content::ContentProvider& modrinth,
                                std::uint64_t total_memory_bytes);

// The analyze_crash command: the instance (not-found error otherwise) analysed with the crash context.
Json analyze_crash(CrashContext& ctx, std::string_view instance_id);

// MemTotal of /proc/meminfo in bytes; 0 (with a log line) when it cannot be read.
std::uint64_t physical_memory_bytes();

}  // namespace tolvar::crash
