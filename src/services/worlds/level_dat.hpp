// The few facts the launcher reads from a world's level.dat (gzip-compressed NBT): its name, when it was last
// played and the game version that last saved it. Used by the world list, presence and instance evolution.
// Blocking file work; stateless, safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::worlds {

struct LevelVersion {
  std::optional<std::string> Name;
};

struct LevelData {
  std::optional<std::string> LevelName;
  std::optional<std::int64_t> LastPlayed;  // Unix milliseconds
  std::optional<LevelVersion> Version;
};

struct LevelDatRoot {
  LevelData Data;  // all fields absent when the root holds no Data
};

// Largest decompressed level.dat accepted; a file inflating past it gives nothing.
inline constexpr std::size_t kMaxLevelDatBytes = 32u * 1024 * 1024;

// Decodes level.dat bytes: exactly one gzip member (header, CRC-32 and length checked), no second gzip layer,
// then NBT with a compound root. Anything malformed, a wanted entry of the wrong type or given twice, gives
// nothing.
std::optional<LevelDatRoot> decode_level_dat(std::string_view file_bytes);

// `world_dir`/level.dat read and decoded; nothing when it cannot be read or decoded.
std::optional<LevelDatRoot> read_level_dat(const std::filesystem::path& world_dir);

}  // namespace tolvar::worlds
