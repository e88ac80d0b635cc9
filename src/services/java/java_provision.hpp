// Supplies a Java runtime of a given major version: reuses one provisioned earlier under <data>/java/<major>,
// else downloads the newest JRE build from the Adoptium catalogue, verifies, unpacks and test-runs it.
// Called by ensure_default_java, the launch and the fixes; blocks its thread; one provisioning per runtime
// folder at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/java/java_context.hpp"

namespace tolvar {
namespace download {
class DownloadManager;
}
}  // namespace tolvar

namespace tolvar::java {

// <data>/java/<major>; touches no file.
std::filesystem::path java_runtime_dir(const std::filesystem::path& data_dir, std::uint32_t major);

// True for the folders a provisioning killed part way leaves directly in <data>/java: the half-unpacked
// ".unpack-<uuid>" and the replaced runtime moved aside as ".old-<uuid>".
bool is_unfinished_runtime_folder_name(std::string_view folder_name);

// True for the runtime archive a provisioning downloads into <data>/downloads/temp: "<uuid>.tar.gz" or
// "<uuid>.zip" (removed once unpacked; a kill leaves it).
bool is_unfinished_runtime_archive_name(std::string_view file_name);

// <folder>/bin/java when it is a regular file, else the first one found depth first through the
// sub-folders (symbolic links not followed); nothing when none lies in a folder named bin.
std::optional<std::filesystem::path> find_java(const std::filesystem::path& folder);

// Unpack a runtime archive; a damaged archive gives "The downloaded Java runtime is corrupted.".
void extract_zip_runtime(const std::filesystem::path& archive, const std::filesystem::path& target);
void extract_tar_gz_runtime(const std::filesystem::path& archive, const std::filesystem::path& target);

// The path of the runtime's java executable; throws CommandError. `adoptium_base` is the catalogue's base
// address. The archive is unpacked into a fresh hidden folder under <data>/java, test-run, and only then
// renamed to <data>/java/<major>, so a failed provisioning leaves no runtime folder.
std::string provision_java_runtime(const std::filesystem::path& data_dir,
                                   const download::DownloadManager& downloads,
                                   const std::string& adoptium_base, std::uint32_t major);
std::string provision_java_runtime(JavaContext& ctx, std::uint32_t major);

}  // namespace tolvar::java
