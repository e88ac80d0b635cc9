// An instance's servers.dat: the game's uncompressed NBT server list, decoded, encoded byte for byte as the
// game writes it, listed with positions and appended to. Used by instance creation and import (seeding), the
// server list commands and presence. Blocking file work; edits of one list are serialised by edit_lock().
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::servers {

// The name of the maker's own game server, seeded into every new server list; its address is the
// `featured_server` endpoint.
inline constexpr std::string_view kFeaturedServerName = "Tolvar World";

struct ServerDatEntry {
  std::string name;
  std::string ip;
  std::optional<std::string> icon;  // base64 as the game stores it; never decoded here
  std::optional<std::int8_t> accept_textures;
  // The entry's other named tags (type, name, payload) exactly as read, written back after the known ones.
  std::string other_tags{};

  bool operator==(const ServerDatEntry&) const = default;
};

struct ServerListEntry {
  std::uint64_t index = 0;
  std::string name;
  std::string address;
  std::optional<std::string> icon_base64;

  bool operator==(const ServerListEntry&) const = default;
};

std::filesystem::path servers_dat_path(const std::filesystem::path& game_dir);

// The whole file; throws std::filesystem::filesystem_error.
std::string read_file_bytes(const std::filesystem::path& path);

// Decodes servers.dat bytes; all or nothing. Throws nbt::NbtError with the reader's text.
std::vector<ServerDatEntry> parse_servers_dat(std::string_view bytes);
// Encodes the list in the game's layout. Throws CommandError "Couldn't save the server list." when an entry
// does not fit (a text over 65,535 encoded bytes, more than 2^31-1 entries).
std::string encode_servers_dat(const std::vector<ServerDatEntry>& entries);

// Never fails: a missing, unreadable or undecodable file gives the empty list.
std::vector<ServerDatEntry> read_server_list(const std::filesystem::path& game_dir);

// For edits: a missing file gives the empty list, but a file that exists and cannot be read or decoded throws
// CommandError, so an edit never replaces entries it could not see.
std::vector<ServerDatEntry> read_server_list_for_edit(const std::filesystem::path& game_dir);

// Replaces servers.dat in one atomic write (the game folder itself is not created). Throws CommandError.
void write_server_list(const std::filesystem::path& game_dir, const std::vector<ServerDatEntry>& entries);

// Entries with their positions from 0. Never fails.
std::vector<ServerListEntry> list_indexed_servers(const std::filesystem::path& game_dir);

// Appends one entry (texts stored unchanged) and answers the list read again. Throws CommandError.
std::vector<ServerListEntry> add_server_entry(const std::filesystem::path& game_dir, std::string_view name,
                                              std::string_view address);

// Held across read, change and write of one game folder's list so concurrent edits never lose each other.
std::unique_lock<std::mutex> edit_lock(const std::filesystem::path& game_dir);

}  // namespace tolvar::servers
