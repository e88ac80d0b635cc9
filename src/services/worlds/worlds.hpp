// An instance's single-player worlds: the list read from saves/ (level.dat, size, icon), deletion and backup
// of one world. Called from the world commands and instance evolution on pool threads; blocking file work,
// no state kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/unfinished_files.hpp"

namespace tolvar::worlds {

struct WorldInfo {
  std::string folder_name;
  std::string display_name;
  std::optional<std::uint64_t> last_played;  // Unix seconds
  std::uint64_t size_bytes = 0;
  std::optional<std::string> icon_data_uri;

  bool operator==(const WorldInfo&) const = default;
};

// An icon.png larger than this is shown as no icon.
inline constexpr std::uint64_t kMaxWorldIconBytes = 1024 * 1024;

// Every folder of `saves_dir` (links followed), newest played first; never-played worlds last, ties in
// listing order. A saves folder that cannot be listed gives the empty list. Never fails.
std::vector<WorldInfo> scan_worlds_blocking(const std::filesystem::path& saves_dir);
std::vector<WorldInfo> scan_worlds(const std::filesystem::path& game_dir);

Json serialize_world_info(const WorldInfo& world);
Json serialize_world_list(const std::vector<WorldInfo>& worlds);

// The world folder `folder_name` names: exactly one existing entry of saves/ that is a folder (or a link to
// one). Throws CommandError "Invalid world name." for an empty name, ".", "..", or one holding a separator,
// and "This world could not be found." when no such folder exists.
std::filesystem::path resolve_world_dir(const std::filesystem::path& game_dir, std::string_view folder_name);

// Removes the world; a world that is a link is removed as the link, its target untouched. Throws
// CommandError.
void delete_world(const std::filesystem::path& game_dir, std::string_view folder_name);

// Writes backups/<folder name>-<unix seconds>.zip ("-2", "-3", ... when that name is taken) through a
// ".part" file renamed when complete; a failure removes the part file, and the backups folder when this call
// made it and it is empty. Answers the archive's path. Throws CommandError.
std::filesystem::path backup_world(const std::filesystem::path& game_dir, std::string_view folder_name);

// True for a file a backup killed part way leaves in the backups folder: its part file
// "<world>-<seconds>[-<n>].zip.part" or the archive writer's unfinished file of one.
bool is_unfinished_backup_name(std::string_view file_name);

// What a killed backup leaves in the game folder's backups folder, in exactly the writer's form: the part
// file of a world that stands in saves/ (seconds and number written as the writer writes them: no leading
// zero, a number of 2 or more) or the archive writer's unfinished file of one. Lists saves/.
UnfinishedFiles unfinished_backup_files(const std::filesystem::path& game_dir);

// Removes the folders of world deletes a kill cut short: directly in saves/, real folders named exactly
// ".deleted-<UUID>" (where delete_world moves a world before removing it), when `may_remove` allows. Links
// are not followed. Answers how many were removed; never throws.
std::size_t remove_unfinished_world_deletes(
    const std::filesystem::path& game_dir,
    const std::function<bool(const std::filesystem::path& folder)>& may_remove = {});

}  // namespace tolvar::worlds
