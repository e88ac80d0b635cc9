// The GPU preference applied to Java executables: the marker list of executables a preference was applied to
// (gpu-preference-applied.json in the data folder) and the re-apply run after set_gpu_preference. Launch
// preparation uses the same functions. Marker and store work is serialised by gpu_preference_mutex().
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/settings/launcher_settings.hpp"

namespace tolvar::gpu {

inline constexpr const char* kGpuPreferenceMarkerFile = "gpu-preference-applied.json";

// Held across a read-modify-write of the marker list (re-apply here, the GPU step of a launch).
std::mutex& gpu_preference_mutex();

// The number the preference stands for: 2 high performance, 1 power saving, 0 auto (nothing is set).
int gpu_preference_number(settings::GpuPreference preference);

// The marker list; a missing, unreadable or malformed file gives an empty list. Never throws.
std::vector<std::string> read_gpu_preference_marker(const std::filesystem::path& data_dir);
// Replaces the marker file with `paths` as a JSON list of texts. Throws filesystem_error on failure.
void write_gpu_preference_marker(const std::filesystem::path& data_dir,
                                 const std::vector<std::string>& paths);

// Applies `preference` to every executable in the marker list; with auto, and a non-empty list, the list is
// then emptied. Failures are dropped: the launch applies the stored preference again.
void reapply_gpu_preference(const std::filesystem::path& data_dir, settings::GpuPreference preference);

// The launch step: writes `preference` for the Java executable (made absolute) and keeps the marker list in
// step; with auto it removes only a preference this launcher wrote. Never fails.
void apply_gpu_preference_for_launch(const std::filesystem::path& data_dir, const std::string& java_path,
                                     settings::GpuPreference preference);

// The variables that put the game on the adapter the stored preference of `java_path` names (DRI_PRIME or
// the NVIDIA offload variables); empty when no preference is stored or the machine offers no choice.
// `sysfs_drm` is "/sys/class/drm" except in tests.
std::map<std::string, std::string> gpu_launch_environment(
    const std::filesystem::path& data_dir, const std::string& java_path,
    const std::filesystem::path& sysfs_drm = "/sys/class/drm");

// The Java path as the preference store and the marker name it: absolute, dot segments resolved.
std::string gpu_preference_path(const std::string& java_path);

}  // namespace tolvar::gpu
