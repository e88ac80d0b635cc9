// Names for the presence, found in the game folder: the singleplayer world that is open (its session.lock
// written since the game started) and a server's name in the instance's servers.dat. Blocking file reads;
// every failure gives no name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::discord_rpc {

// The world under `game_dir`/saves whose session.lock is newest and written at most 2 s before `started_at`;
// its LevelName when not blank, else its folder name.
std::optional<std::string> detect_world_in_use(const std::filesystem::path& game_dir,
                                               std::int64_t started_at);

// The name of the first servers.dat entry whose address normalises equal to `address`, when not blank.
std::optional<std::string> find_server_name(const std::filesystem::path& game_dir, std::string_view address);

// Trimmed, ASCII lower case, one trailing ":25565" removed.
std::string normalize_server_address(std::string_view address);

}  // namespace tolvar::discord_rpc
