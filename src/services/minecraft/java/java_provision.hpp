// Supplies a Java runtime of a given major version: reuses one provisioned earlier under <data>/java/<major>,
// else downloads the newest JRE build from the Adoptium catalogue, verifies, unpacks and test-runs it.
// Called by ensure_default_java, the launch and the fixes; blocks its thread; one provisioning per major
// version at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvar {

// <data>/java/<major>; touches no file.
std::filesystem::path java_runtime_dir(const std::filesystem::path& data_dir, std::uint32_t major);

// <folder>/bin/java when it is a regular file, else the first one found depth first through the
// sub-folders (symbolic links not followed); nothing when none lies in a folder named bin.
std::optional<std::filesystem::path> find_java(const std::filesystem::path& folder);

}  // namespace tolvar
