// What a pack install or update leaves in its instance's game folder when a run is killed, for start-up's
// sweep (app/crash_leftovers). Pure.
#pragma once

#include <filesystem>
#include <optional>

#include "services/instance/minecraft_instance.hpp"
#include "util/unfinished_files.hpp"

namespace tolvar::modpack {

// A pack stages each listed file and each override as ".<uuid>.part" beside its target, which may be any
// path of the pack inside the game folder: for an instance made from a pack, whose game folder the pack made
// directly in `instances_dir`, those files in the folder and every folder below it but hidden ones (a name
// starting with "."), the worlds (saves) and the world backups (backups). Nothing for any other instance.
// True for the pack file an install or update downloads into <data>/downloads/temp: "<uuid>.mrpack"
// (its name removed once opened; a kill before that leaves it).
bool is_unfinished_pack_download_name(std::string_view file_name);

std::optional<UnfinishedFiles> unfinished_pack_files(const instance::MinecraftInstance& instance,
                                                     const std::filesystem::path& instances_dir);

}  // namespace tolvar::modpack
