#include "services/gpu/gpu_preference.hpp"

#include "platform/gpu_preference_store.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace tolvar {

std::mutex& gpu_preference_mutex() {
  static std::mutex m;
  return m;
}

int gpu_preference_number(GpuPreference preference) {
  switch (preference) {
    case GpuPreference::high_performance:
      return 2;
    case GpuPreference::power_saving:
      return 1;
    case GpuPreference::automatic:
      break;
  }
  return 0;
}

std::vector<std::string> read_gpu_preference_marker(const std::filesystem::path& data_dir) {
  try {
    Json doc = json::parse_strict(fs::read_file(data_dir / kGpuPreferenceMarkerFile));
    std::vector<std::string> out;
    json::expect_array(doc);
    for (const auto& item : doc) out.push_back(json::as_string(item));
    return out;
  } catch (...) {
    return {};
  }
}

void write_gpu_preference_marker(const std::filesystem::path& data_dir,
                                 const std::vector<std::string>& paths) {
  fs::write_atomic(data_dir / kGpuPreferenceMarkerFile, json::dump_pretty(Json(paths)), 0600);
}

void reapply_gpu_preference(const std::filesystem::path& data_dir, GpuPreference preference) {
  std::lock_guard lock(gpu_preference_mutex());
  const std::vector<std::string> paths = read_gpu_preference_marker(data_dir);
  const bool set = preference != GpuPreference::automatic;
  for (const auto& path : paths) apply_gpu_preference(data_dir, path, set, gpu_preference_number(preference));
  if (!set && !paths.empty()) {
    try {
      write_gpu_preference_marker(data_dir, {});
    } catch (...) {
      // Left as it was; the next launch with auto removes the paths one by one.
    }
  }
}

}  // namespace tolvar
