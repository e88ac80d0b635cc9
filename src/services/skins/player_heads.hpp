// Pictures of the player-head image service (the default skins, account heads) for the pages, which load no
// outside address themselves. Called by the skin commands on pool threads; blocking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar::skins {

// True for the paths the pages ask for: "/skin/<name>" (name: 1 to 32 of A-Z a-z 0-9 _) and
// "/avatar/<profile id>/<size>" (id: 1 to 36 hex digits and dashes; size 8 to 512).
bool is_player_head_path(std::string_view path);

// The PNG picture at `base` + `path` as a "data:image/png;base64," address. Online it is fetched and kept in
// `cache_dir`; offline, or when the fetch fails, the kept copy answers. Throws CommandError: invalid_input
// for another path, the offline error offline with no kept copy, else the fetch's failure (an answer that is
// not a PNG picture reads as unexpected data).
std::string player_head_data_url(std::string_view base, std::string_view path,
                                 const std::filesystem::path& cache_dir, bool online);

}  // namespace tolvar::skins
