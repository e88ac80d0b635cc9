// Finds the Java runtimes installed on this machine without network access: the `java` that PATH reaches,
// bin/java of every entry of the JDK folders, and the runtimes provisioned below the data folder. Called by
// the Java commands and the launch; blocks its thread while each candidate runs "-version", one after the
// other (an unchanged runtime answers from the probe's memory without a run).
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvar::java {

// One runtime found or chosen: the executable's path and the version line of its "-version" answer.
struct JavaInstallation {
  std::string path;
  std::string version;
};

Json serialize_java_installation(const JavaInstallation& installation);

// Where discovery looks. Tests replace these so nothing of the machine is found.
struct JavaSearchRoots {
  std::optional<std::string> path_list;             // the PATH value to search; unset: read the environment
  std::vector<std::filesystem::path> install_dirs;  // each entry's bin/java is a candidate
  std::filesystem::path managed_dir;                // runtimes provisioned here (<data>/java); empty: none
};

// PATH from the environment, /usr/lib/jvm, and <data>/java.
JavaSearchRoots default_java_search_roots(const std::filesystem::path& data_dir);

// The first absolute PATH folder holding a regular file `name` (links followed), as "<folder>/<name>".
std::optional<std::string> find_on_path(std::string_view name, const std::optional<std::string>& path_list);

// Orders paths component by component ("/" separates; repeated separators and inner "." are ignored; the
// root sorts first, then ".", "..", names byte by byte; a leading part sorts before the longer path).
std::strong_ordering compare_java_paths(std::string_view a, std::string_view b);

// Candidate executables in path order; a candidate whose resolved path (links followed) equals an earlier
// one's is left out, so a runtime reached through several links is listed once. Nothing is started.
std::vector<std::string> find_java_candidates(const JavaSearchRoots& roots);

// The candidates that answer "-version", in path order. Never fails.
std::vector<JavaInstallation> discover_java_installations(const JavaSearchRoots& roots);

// The numbers of the quoted version in a version line: "17.0.15" → 17 0 15, "1.8.0_51" → 8 0 51, "21-ea" →
// 21; empty when the line holds no quoted version.
std::vector<std::uint64_t> java_version_numbers(std::string_view line);

// An installed runtime of exactly `major`, without any download: the one provisioned under
// <managed_dir>/<major> when it runs, else the discovered runtime of that major with the newest version
// (the first in path order among equals). Nothing when none fits.
std::optional<JavaInstallation> find_installed_java(const JavaSearchRoots& roots, std::uint32_t major);

}  // namespace tolvar::java
