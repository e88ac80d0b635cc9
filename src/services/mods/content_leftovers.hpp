// What the content writers leave in a game folder when a run is killed, as they write it: start-up's sweep
// asks here (app/crash_leftovers). Pure but for listing saves/.
#pragma once

#include <filesystem>
#include <vector>

#include "util/unfinished_files.hpp"

namespace tolvar::mods {

// In each content folder (mods, resourcepacks, shaderpacks, and the datapacks folder of each world in saves/
// whose name is its own sanitised form): an install's staged download (".<uuid>.part") and identify's atomic
// write of a content file (".NAME.<12 hex>.tmp"). Nothing below those folders.
std::vector<UnfinishedFiles> unfinished_content_files(const std::filesystem::path& game_dir);
// At the game folder's top: the atomic writes of the launcher's records there (tolvar_*.json, options.txt).
UnfinishedFiles unfinished_record_files(const std::filesystem::path& game_dir);

}  // namespace tolvar::mods
