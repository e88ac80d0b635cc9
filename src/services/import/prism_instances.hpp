// Instances of Prism Launcher and MultiMC: one folder per instance below <root>/instances, each with
// mmc-pack.json, an optional instance.cfg and its game folder. Only reads; nothing fails. Scan's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/import/discovered_instance.hpp"

namespace tolvar::import {

struct MmcComponent {
  std::string uid;
  std::string version;
  std::string cached_version;
};

struct MmcPack {
  std::vector<MmcComponent> components;
};

struct MmcPackVersions {
  std::optional<std::string> minecraft_version;
  instance::LoaderKind loader = instance::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
};

// Strict: no byte-order mark, no repeated key, exact types (null refused), "uid" required. Throws JsonError.
MmcPack parse_mmc_pack(std::string_view bytes);
// The game version of the last "net.minecraft" component; the loader of the last loader component.
MmcPackVersions mmc_pack_versions(const MmcPack& pack);
// <X>/.minecraft when only that one is a folder, else <X>/minecraft.
std::filesystem::path choose_mmc_game_dir(const std::filesystem::path& instance_dir);
// The trimmed value of the first "name" key of instance.cfg; none when it is empty, missing or unreadable.
std::optional<std::string> read_instance_cfg_name(const std::filesystem::path& instance_dir);

// The instance's own Java settings in instance.cfg, each only when its override is on: the JVM arguments
// (OverrideJavaArgs, JvmArgs), the memory (OverrideMemory, the larger of MinMemAlloc and MaxMemAlloc in MiB)
// and the Java path (OverrideJavaLocation, JavaPath). The legacy OverrideJava stands for a missing
// OverrideJavaArgs or OverrideJavaLocation. Blank or unreadable values are left out.
struct MmcJavaSettings {
  std::optional<std::string> java_args;
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::string> java_path;
};
MmcJavaSettings read_instance_cfg_java(const std::filesystem::path& instance_dir);

std::vector<DiscoveredInstance> discover_prism_instances(const std::filesystem::path& root);

}  // namespace tolvar::import
