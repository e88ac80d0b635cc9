// The pages' edits of an instance's server list: add, update and remove by position, each answering the list
// as it now stands in servers.dat. Called from the server commands on pool threads; each edit holds the
// game folder's edit lock across read, change and write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "services/servers/server_list_file.hpp"
#include "util/json.hpp"

namespace tolvar::servers {

// Both texts trimmed of Unicode white space; throws CommandError "Enter a name and an address." when either
// is empty after trimming.
std::vector<ServerListEntry> add_server(const std::filesystem::path& game_dir, std::string_view name,
                                        std::string_view address);
// Replaces the name and address at `index`, keeping its position, acceptTextures and other tags; the icon
// stays only when the address is unchanged but for ASCII letter case. Throws CommandError (texts checked
// first, then "That server isn't in the list anymore." for an index past the end).
std::vector<ServerListEntry> update_server(const std::filesystem::path& game_dir, std::uint64_t index,
                                           std::string_view name, std::string_view address);
// Removes the entry at `index`; an index past the end removes nothing, and the list is written either way.
std::vector<ServerListEntry> remove_server(const std::filesystem::path& game_dir, std::uint64_t index);

// The compact JSON array of the pages: {index, name, address, icon_base64} per entry.
Json serialize_server_list(const std::vector<ServerListEntry>& list);

}  // namespace tolvar::servers
