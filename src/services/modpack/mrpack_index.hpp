// The Modrinth pack format (.mrpack): the manifest modrinth.index.json read strictly from an open pack
// archive (or pack bytes held in memory), the loader a pack names, and the checks a pack must pass before
// anything is created from it. Pure functions over their inputs; safe from any thread (one archive handle
// per thread).
#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/instance/minecraft_instance.hpp"

namespace tolvar::modpack {

struct MrpackHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};

struct MrpackEnv {
  std::optional<std::string> client;
};

struct MrpackFile {
  std::string path;
  MrpackHashes hashes;
  std::optional<MrpackEnv> env;
  std::vector<std::string> downloads;
};

struct MrpackIndex {
  std::string game;
  std::string name;
  std::vector<MrpackFile> files;
  std::unordered_map<std::string, std::string> dependencies;
};

// The largest manifest read, and the limits on the override folders (from the central directory).
inline constexpr std::uint64_t kMaxManifestBytes = 16ULL << 20;
inline constexpr std::uint64_t kMaxOverrideBytes = 8ULL << 30;
inline constexpr std::uint64_t kMaxOverrideEntries = 100'000;

// Parses the manifest text (no archive). Throws CommandError "This modpack's manifest could not be read."
// with the reader's message and position.
MrpackIndex parse_mrpack_manifest(std::string_view text);

// Reads the root entry "modrinth.index.json" of the open pack and parses it; the game must be exactly
// "minecraft". Throws CommandError (no manifest, unreadable entry, unreadable manifest, not for Minecraft).
// Reads only the manifest.
MrpackIndex read_mrpack_index(zip_t* archive);
// The same over pack bytes, opened as a ZIP first (a corrupted archive throws too).
MrpackIndex read_mrpack_index(std::string_view pack_bytes);

// The pack's loader by the fixed precedence fabric-loader, quilt-loader, forge, neoforge; vanilla with no
// version when none is named. Values are taken unchanged.
std::pair<instance::LoaderKind, std::optional<std::string>> modpack_loader(const MrpackIndex& index);

// The dependency "minecraft", when present.
std::optional<std::string> pack_game_version(const MrpackIndex& index);

// True when the file's env.client is "unsupported" (ASCII case folded, not trimmed).
bool client_unsupported(const MrpackFile& file);

// Whether a listed file is installed at all: wanted by the client, a path that stays inside the game
// folder, and at least one address.
bool is_installed_file(const MrpackFile& file);

// The project and version ids in a Modrinth file address: after the first `marker` (host[:port] + "/data/")
// up to a second marker or the end, "<project>/versions/<version>/...". Nothing when the address does not
// have that form.
std::optional<std::pair<std::string, std::string>> modrinth_ids_from_url(std::string_view url,
                                                                         std::string_view marker);

// "<host>[:port]/data/" of the configured Modrinth file host (its base address without the scheme).
std::string file_marker(std::string_view modrinth_cdn);

// Refuses (CommandError, invalid_input, message naming the path) a pack whose installed files lack a digest
// or come from an address other than https on the format's hosts or below `modrinth_cdn`, whose game or
// loader version is not a plain version text, or whose override folders go over the limits above.
// The archive is read for its central directory only.
void check_pack_safety(const MrpackIndex& index, zip_t* archive, std::string_view modrinth_cdn);
void check_pack_safety(const MrpackIndex& index, std::string_view pack_bytes, std::string_view modrinth_cdn);

// [A-Za-z0-9._+-]+ without "..".
bool is_plain_version_text(std::string_view text);

}  // namespace tolvar::modpack
