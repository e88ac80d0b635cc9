// The texts that tell how an instance's last run ended: the game log (captured output, else logs/latest.log),
// the crash report the game wrote and the JVM's fatal-error log. Called by the crash analysis and the log
// sharing on their command task; blocking file work; never fails. Nothing outside the game folder is read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "services/instance/minecraft_instance.hpp"
#include "services/launch/running_games.hpp"

namespace tolvar::crash {

inline constexpr std::size_t kCrashFileTail = 2 * 1024 * 1024;

struct CrashReportFile {
  std::filesystem::path path;
  std::string text;
};

struct CrashFiles {
  std::string log;  // may be empty
  std::optional<CrashReportFile> crash_report;
  std::optional<std::string> jvm_error_log;
};

CrashFiles find_crash_files(const instance::MinecraftInstance& instance, const launch::RunningGames& games,
                            const std::optional<launch::LastExit>& last_exit);

// The last 2 MiB of a regular file as UTF-8 (invalid sequences replaced); none when it cannot be read.
std::optional<std::string> read_text_tail(const std::filesystem::path& path);

// The canonical form of `path` when it names a regular file inside `folder` (links resolved); else none.
std::optional<std::filesystem::path> regular_file_inside(const std::filesystem::path& path,
                                                         const std::filesystem::path& folder);

}  // namespace tolvar::crash
