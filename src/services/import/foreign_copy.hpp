// Copies another launcher's game folder into a new instance folder. A vanilla-style folder (shared by all of
// its launcher's profiles) loses its launcher files, shared game data, caches and logs at the top level.
// Links are followed only to targets inside the source and each real folder is entered once, so nothing
// outside the source is copied and a link cycle ends. Blocking; run on a pool thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace tolvar::import {

// True for a top-level name left out of a vanilla-style copy (compared with ASCII letters made lower case).
bool is_excluded_vanilla_entry(std::string_view name);

// Files that cannot be copied, and folders gone before they are listed, are skipped (and logged); a folder
// that cannot be made or listed ends the copy with the file-operation CommandError, leaving what was copied
// so far.
void copy_foreign_game_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                           bool vanilla_layout);
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tolvar::import
