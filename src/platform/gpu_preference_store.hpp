// Linux stand-in for the per-user DirectX GPU preference key
// ("Software\Microsoft\DirectX\UserGpuPreferences"): a JSON object in gpu-user-preferences.json of the data
// folder, value name (an executable's full path, matched without regard to ASCII case) to value text
// ("GpuPreference=2;"). The launch turns the stored value into the game process's environment. Calls are
// serialised inside; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvar {

inline constexpr const char* kGpuPreferenceStoreFile = "gpu-user-preferences.json";

// Rewrites the value of `exe_path`: keeps its parts other than "GpuPreference=...", and with `set` appends
// "GpuPreference=<number>;". An empty result removes the value. Answers false when the store cannot be
// written; the stored value is then unchanged. A present but unreadable store file is not overwritten.
bool apply_gpu_preference(const std::filesystem::path& data_dir, const std::string& exe_path, bool set,
                          int number);

// The stored value text of `exe_path`, or nullopt when there is none (or the store cannot be read).
std::optional<std::string> read_gpu_preference_value(const std::filesystem::path& data_dir,
                                                     const std::string& exe_path);

// The number inside a value text's "GpuPreference=N;" part (2 high performance, 1 power saving), if any.
std::optional<int> gpu_preference_in_value(const std::string& value_text);

}  // namespace tolvar
