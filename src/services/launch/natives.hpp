// Unpacks the native libraries of a merged version file into the instance's natives folder, rebuilt from
// the archives before every start. Called by the launch preparation on its task; synchronous file work.
#pragma once

#include <filesystem>

#include "services/instance/minecraft_instance.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::launch {

// game_dir/.natives-<game version made file-safe>; throws CommandError when that is not a direct child of
// the game folder.
std::filesystem::path natives_dir_for(const instance::MinecraftInstance& instance);

// Empties and refills the natives folder; answers it. Throws CommandError "A file operation failed." or
// "A native library file is corrupted.".
std::filesystem::path extract_natives(const instance::MinecraftInstance& instance,
                                      const minecraft::VersionDetail& version,
                                      const std::filesystem::path& data_dir);

}  // namespace tolvar::launch
