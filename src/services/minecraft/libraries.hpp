// Library rules, Maven paths and the resolution of a library to its main and natives files below
// meta/libraries. Used by the installation, the launch, the instance validation and the loader installers.
// Pure functions over the records, except queue_library_download (one look at the file system); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "services/minecraft/version_detail.hpp"

namespace tolvar::minecraft {

// The platform that rules and natives are evaluated for. `arch_bits` replaces "${arch}" in natives
// classifiers and is accepted as an os rule's arch beside `arch`.
struct OsIdentity {
  std::string_view name;
  std::string_view arch;
  std::string_view arch_bits;
};

inline constexpr OsIdentity kLinuxX64{"linux", "x86_64", "64"};
inline constexpr OsIdentity kWindowsX64{"windows", "x86_64", "64"};
// The one identity this build evaluates every rule for.
inline constexpr OsIdentity kHostOs = kLinuxX64;

// Separator between class-path entries on this platform.
inline constexpr std::string_view kClasspathSeparator = ":";

// One file that a library needs: `path` is relative to the libraries folder and never climbs out of it.
struct ResolvedArtifact {
  std::string path;
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const ResolvedArtifact&) const = default;
};

// The last matching rule's action decides; no match keeps the subject out; an empty list allows.
bool library_rules_allow(const std::vector<LibraryRule>& rules, const OsIdentity& os = kHostOs);
// A library without rules applies; with rules, as library_rules_allow says.
bool library_applies(const Library& library, const OsIdentity& os = kHostOs);

// group/artifact/version/artifact-version[-classifier].ext of a Maven coordinate; nothing with fewer than
// three parts.
std::optional<std::string> maven_path(std::string_view name);

// The main file: the artifact of "downloads", else the repository "url" with the Maven path (and the
// library's own "sha1" and "size", when given).
std::optional<ResolvedArtifact> resolve_library_artifact(const Library& library);
// The natives file of this platform, from "natives" and "downloads"."classifiers".
std::optional<ResolvedArtifact> natives_classifier(const Library& library, const OsIdentity& os = kHostOs);

// True when the artifact came from a repository address ("url" without "downloads"."artifact").
bool is_repository_artifact(const Library& library);

// A file to fetch for the installation: the artifact plus its destination.
struct LibraryDownload {
  std::string url;
  std::filesystem::path destination;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool from_repository = false;  // found through a repository address: its published digest checks it
};

// Queued destinations and requests of one installation run.
struct LibraryQueue {
  std::unordered_set<std::string> queued;
  std::vector<LibraryDownload> requests;
};

// Appends a request unless something exists at `destination` or it is queued already.
void queue_library_download(LibraryQueue& queue, const ResolvedArtifact& artifact,
                            const std::filesystem::path& destination, bool from_repository = false);

// Main-artifact paths of the applying libraries, in list order, each once (the class path's libraries).
std::vector<std::filesystem::path> library_paths(const VersionDetail& version,
                                                 const std::filesystem::path& libraries_dir,
                                                 const OsIdentity& os = kHostOs);
// Natives-artifact paths of the applying libraries, in list order, each once.
std::vector<std::filesystem::path> natives_paths(const VersionDetail& version,
                                                 const std::filesystem::path& libraries_dir,
                                                 const OsIdentity& os = kHostOs);

}  // namespace tolvar::minecraft
