/*
 * Keeps a GPU preference per Java executable in step with a JSON list of the paths it was written
 * for. A launch adds its path once the preference is applied and drops it once the preference is
 * removed, while a re-apply replays a new preference over the listed paths. Both hold one mutex
 * from reading the list to writing it back, because each write replaces the whole file. The launch
 * variables come from the value stored for the path, not from a preference passed in, so a new
 * preference reaches them only after it has been stored.
 */
#include "services/gpu/gpu_preference.hpp"

#include <algorithm>

#include "platform/gpu_info.hpp"
#include "platform/gpu_preference_store.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::gpu {

// The mutex is not recursive. The marker read and write helpers therefore do not take it, as their
// callers here already hold it.
std::mutex& gpu_preference_mutex() {
  static std::mutex m;
  return m;
}

int gpu_preference_number(settings::GpuPreference preference) {
  switch (preference) {
    case settings::GpuPreference::high_performance:
      return 2;
    case settings::GpuPreference::power_saving:
      return 1;
    case settings::GpuPreference::automatic:
      break;
  }
  return 0;
}

std::vector<std::string> read_gpu_preference_marker(const std::filesystem::path& data_dir) {
  try {
    Json doc = json::parse_strict(fs::read_file(data_dir / kGpuPreferenceMarkerFile));
    // Handed back only after the whole loop has run, so an exception part-way gives an empty list,
    // not a shortened one.
    std::vector<std::string> out;
    json::expect_array(doc);
    for (const auto& item : doc) out.push_back(json::as_string(item));
    return out;
  } catch (const std::exception& e) {
    // Usually no preference has been applied yet and the file is missing.
    log::debug("gpu", std::string("GPU marker list not read: ") + e.what());
    return {};
  }
}

void write_gpu_preference_marker(const std::filesystem::path& data_dir,
                                 const std::vector<std::string>& paths) {
  fs::write_atomic(data_dir / kGpuPreferenceMarkerFile, json::dump_pretty(Json(paths)), 0600);
}

void reapply_gpu_preference(const std::filesystem::path& data_dir, settings::GpuPreference preference) {
  std::lock_guard lock(gpu_preference_mutex());
  const std::vector<std::string> paths = read_gpu_preference_marker(data_dir);
  // With auto this is false and the number is 0, which removes the preference from the listed
  // paths; with high_performance it is true and the number is 2.
  const bool set = preference != settings::GpuPreference::automatic;
  for (const auto& path : paths) apply_gpu_preference(data_dir, path, set, gpu_preference_number(preference));
  // With any other preference the list stays, since its paths still carry one. An empty list is
  // not written again.
  if (!set && !paths.empty()) {
    try {
      write_gpu_preference_marker(data_dir, {});
    } catch (const std::exception& e) {
      // Left as it was; the next launch with auto removes the paths one by one.
      log::warn("gpu", std::string("GPU marker list not emptied: ") + e.what());
    }
  }
}

namespace {

bool same_path(std::string_view a, std::string_view b) {
  return utf8::iequals_ascii(a, b);
}

}  // namespace

// Works on the text of the path, so the file need not exist and symbolic links are not followed:
// "/opt/jdk/lib/../bin/java" becomes "/opt/jdk/bin/java". A relative path is taken from the
// current directory. An empty path, or one that cannot be made absolute, comes back unchanged.
std::string gpu_preference_path(const std::string& java_path) {
  if (java_path.empty()) return java_path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(java_path, ec);
  if (ec) return java_path;
  return absolute.lexically_normal().string();
}

void apply_gpu_preference_for_launch(const std::filesystem::path& data_dir, const std::string& java_path,
                                     settings::GpuPreference preference) {
  try {
    const std::string path = gpu_preference_path(java_path);
    std::lock_guard lock(gpu_preference_mutex());
    std::vector<std::string> marker = read_gpu_preference_marker(data_dir);
    const auto matches = [&](const std::string& listed) { return same_path(listed, path); };
    const bool listed = std::any_of(marker.begin(), marker.end(), matches);
    if (preference != settings::GpuPreference::automatic) {
      const bool applied = apply_gpu_preference(data_dir, path, true, gpu_preference_number(preference));
      // The path is listed only after the store took the preference, and a path already listed
      // causes no second write.
      if (applied && !listed) {
        marker.push_back(path);
        write_gpu_preference_marker(data_dir, marker);
      }
    } else if (listed) {
      // The entry goes only when the removal succeeded; otherwise it stays listed, so a later
      // launch with auto tries again.
      if (apply_gpu_preference(data_dir, path, false, 0)) {
        marker.erase(std::remove_if(marker.begin(), marker.end(), matches), marker.end());
        write_gpu_preference_marker(data_dir, marker);
      }
    }
  } catch (const std::exception& e) {
    // A preference that cannot be stored never stops a launch.
    log::warn("gpu", std::string("GPU preference not applied for the launch: ") + e.what());
  }
}

std::map<std::string, std::string> gpu_launch_environment(const std::filesystem::path& data_dir,
                                                          const std::string& java_path,
                                                          const std::filesystem::path& sysfs_drm) {
  try {
    auto value = read_gpu_preference_value(data_dir, gpu_preference_path(java_path));
    if (!value) return {};
    auto number = gpu_preference_in_value(*value);
    // A stored 0, or a number other than 1 and 2, counts as no choice and returns before the
    // adapters are detected.
    if (!number || (*number != 1 && *number != 2)) return {};
    return gpu_environment(*number == 2 ? "high_performance" : "power_saving", detect_gpus(sysfs_drm));
  } catch (const std::exception& e) {
    log::warn("gpu", std::string("GPU launch variables not set: ") + e.what());
    return {};
  }
}

}  // namespace tolvar::gpu
