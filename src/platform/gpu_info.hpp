// Graphics adapters from /sys/class/drm with PCI names from libpci, ranked for performance and power
// saving, and the game environment that puts Java on the chosen one. No state; any thread (libpci is
// opened per call). `sysfs_drm` is "/sys/class/drm" except in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tolvar {

struct GpuInfo {
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::uint64_t> dedicated_memory_mb;
  std::string role;  // "only", "high_performance", "power_saving", "other"
  // Not part of the answer: what the environment of the game needs.
  std::uint16_t vendor_id = 0;
  bool boot_vga = false;
  std::optional<std::string> pci_slot;  // "0000:01:00.0"
};

struct GpuReport {
  std::vector<GpuInfo> gpus;
  bool can_choose = false;
  std::optional<std::string> note;
};

// Adapters are ranked by what they are: discrete before integrated for performance (then more dedicated
// memory), integrated first for power saving; emulated adapters of virtual machines are left out.
GpuReport detect_gpus(const std::filesystem::path& sysfs_drm = "/sys/class/drm");
Json to_json(const GpuReport& report);

// The display adapters with a PCI device ("card0", "card1", ... in number order), emulated ones included.
std::vector<std::string> list_display_adapter_keys(const std::filesystem::path& sysfs_drm = "/sys/class/drm");
// Their non-empty names, in the same order; empty when none can be read.
std::vector<std::string> list_display_adapter_names(
    const std::filesystem::path& sysfs_drm = "/sys/class/drm");

// The main adapter's name for the health check: among `names` (in detect_gpus order) the first that is no
// software renderer (llvmpipe, softpipe, virtio, "Basic" display drivers), else the first, else nothing.
std::optional<std::string> pick_primary_gpu_name(const std::vector<std::string>& names);
std::optional<std::string> primary_gpu_name(const std::filesystem::path& sysfs_drm = "/sys/class/drm");

// Variables that send the game to the adapter of the preference ("auto", "high_performance",
// "power_saving"); empty when nothing needs changing.
std::map<std::string, std::string> gpu_environment(const std::string& preference, const GpuReport& report);

}  // namespace tolvar
