/*
 * Reads the manifest out of a modpack archive and decides whether the pack may be used. The
 * manifest entry is unpacked to text under a size limit, parsed by nested cursor readers into an
 * MrpackIndex, and refused if its game is not Minecraft. The helpers then answer questions about
 * that index, such as its loader, its game version and which files count for a client.
 * check_pack_safety builds on those answers and should run before anything from the pack is stored
 * or written, since reading the index alone does not check versions, digests or addresses.
 */
#include "services/modpack/mrpack_index.hpp"

#include <algorithm>
#include <array>

#include "services/modpack/pack_archive.hpp"
#include "util/command_error.hpp"
#include "util/hash.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::modpack {

namespace {

constexpr std::string_view kManifestName = "modrinth.index.json";

// Shared by malformed JSON and an oversized manifest, so the user sees one message and only the
// technical text tells them apart.
CommandError unreadable_manifest(std::string technical) {
  return make_command_error_owned(ErrorKind::parse, "This modpack's manifest could not be read.",
                                  std::move(technical));
}

// Either digest may be absent at this stage; check_pack_safety later demands a well-formed one for
// the files that count.
MrpackHashes read_hashes(json::Cursor& cursor) {
  static constexpr std::array<std::string_view, 2> kKeys{"sha1", "sha512"};
  json::RecordFields fields(kKeys);
  MrpackHashes hashes;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    switch (fields.take(cursor, key)) {
      case 0:
        hashes.sha1 = json::read_optional_string(cursor);
        break;
      case 1:
        hashes.sha512 = json::read_optional_string(cursor);
        break;
      default:
        cursor.skip();
    }
  }
  return hashes;
}

std::optional<MrpackEnv> read_env(json::Cursor& cursor) {
  // A null env equals a missing one, and client_unsupported then treats the file as wanted.
  if (cursor.at_null()) return std::nullopt;
  static constexpr std::array<std::string_view, 1> kKeys{"client"};
  json::RecordFields fields(kKeys);
  MrpackEnv env;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    if (fields.take(cursor, key) == 0) {
      env.client = json::read_optional_string(cursor);
    } else {
      cursor.skip();
    }
  }
  return env;
}

MrpackFile read_file(json::Cursor& cursor) {
  static constexpr std::array<std::string_view, 4> kKeys{"path", "hashes", "env", "downloads"};
  json::RecordFields fields(kKeys);
  MrpackFile file;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    switch (fields.take(cursor, key)) {
      case 0:
        file.path = cursor.read_string();
        break;
      case 1:
        file.hashes = read_hashes(cursor);
        break;
      case 2:
        file.env = read_env(cursor);
        break;
      case 3:
        file.downloads = json::read_string_list(cursor);
        break;
      default:
        cursor.skip();
    }
  }
  // Only path and hashes are required. A file without downloads still parses and is left out later
  // by is_installed_file.
  fields.require(cursor, {0, 1});
  return file;
}

// A key repeated inside `dependencies` keeps the value written last.
std::unordered_map<std::string, std::string> read_dependencies(json::Cursor& cursor) {
  std::unordered_map<std::string, std::string> out;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    // Copied before the value is read: an assignment evaluates its right side first, so a key
    // built inside the brackets would be taken from the view after the cursor had moved on.
    std::string name(key);
    out[std::move(name)] = cursor.read_string();
  }
  return out;
}

MrpackIndex read_index(json::Cursor& cursor) {
  static constexpr std::array<std::string_view, 4> kKeys{"game", "name", "files", "dependencies"};
  json::RecordFields fields(kKeys);
  MrpackIndex index;
  cursor.begin_object();
  std::string_view key;
  while (cursor.next_key(key)) {
    switch (fields.take(cursor, key)) {
      case 0:
        index.game = cursor.read_string();
        break;
      case 1:
        index.name = cursor.read_string();
        break;
      case 2:
        index.files = json::read_list(cursor, read_file);
        break;
      case 3:
        index.dependencies = read_dependencies(cursor);
        break;
      default:
        cursor.skip();
    }
  }
  // Game and name are required. Without dependencies the index has no game version and counts as
  // vanilla; without files it lists nothing to download.
  fields.require(cursor, {0, 1});
  return index;
}

std::string read_manifest_entry(zip_t* archive) {
  const auto missing = [] {
    return make_command_error(ErrorKind::parse, "This doesn't look like a valid Modrinth modpack file.",
                              "modrinth.index.json missing from mrpack");
  };
  // The name must match exactly, case and folder included, so a manifest inside a subfolder is not
  // found. The temporary string supplies the terminating zero the C call needs.
  const zip_int64_t index = zip_name_locate(archive, std::string(kManifestName).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) throw missing();
  zip_stat_t st;
  zip_stat_init(&st);
  // Refuses by the declared size before unpacking anything. If the size is unknown the read goes
  // on, because the loop below counts for itself.
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > kMaxManifestBytes) {
    throw unreadable_manifest("modrinth.index.json is larger than 16 MiB");
  }
  PackEntry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  // An entry that is listed but can't be opened gets the same answer as a missing one.
  if (!entry) throw missing();
  std::string text;
  // Reserves no more than the limit, as a larger declared size has already thrown.
  if (st.valid & ZIP_STAT_SIZE) text.reserve(static_cast<std::size_t>(st.size));
  char buffer[1 << 15];
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    // libzip answers -1 on a failed read, 0 at the end and otherwise the number of bytes, so the
    // error test must come before the cast to an unsigned size.
    if (n < 0) {
      throw make_command_error(ErrorKind::file, "A file operation failed.", zip_file_strerror(entry.get()));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Counts the bytes really unpacked, whatever size the archive declared. The text can pass the
    // limit by at most one buffer of 32768 bytes before this throws.
    if (text.size() > kMaxManifestBytes)
      throw unreadable_manifest("modrinth.index.json is larger than 16 MiB");
  }
  return text;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// https on one of the hosts the pack format allows, nothing but the host name in the authority.
bool on_allowed_https_host(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kHosts{"cdn.modrinth.com", "github.com",
                                                          "raw.githubusercontent.com", "gitlab.com"};
  constexpr std::string_view kScheme = "https://";
  if (!starts_with_ascii_nocase(url, kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  // The first of "/", "?" and "#" after the scheme must be a slash, so an address that ends at the
  // host or goes straight to a query is refused.
  if (end == std::string_view::npos || rest[end] != '/') return false;
  // Everything before the slash is compared as the host. A port or user name stays in it and
  // matches no entry: "github.com:443" is refused, "GitHub.com" is accepted.
  const std::string_view host = rest.substr(0, end);
  return std::any_of(kHosts.begin(), kHosts.end(),
                     [&](std::string_view allowed) { return equals_ignore_ascii_case(host, allowed); });
}

bool below_base(std::string_view url, std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // The slash right after the base stops a longer name from matching: base "x/data" takes
  // "x/data/a" but not "x/database". Something must follow the slash, and the size test comes
  // first so that the index stays in range. An empty base matches nothing.
  return !base.empty() && url.size() > base.size() + 1 && url.starts_with(base) && url[base.size()] == '/';
}

CommandError unsafe_pack(std::string message, std::string technical) {
  return make_command_error_owned(ErrorKind::invalid_input, message, std::move(technical));
}

bool override_entry(std::string_view name) {
  return name.starts_with("overrides/") || name.starts_with("client-overrides/");
}

// Adds up declared sizes from the archive's directory without unpacking. Folder entries count
// towards the number of entries too, and an entry with no known size adds to that number but not
// to the bytes.
void check_override_limits(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    if (!(st.valid & ZIP_STAT_NAME) || !override_entry(st.name)) continue;
    ++entries;
    if (st.valid & ZIP_STAT_SIZE) bytes += st.size;
    // Reaching a limit is allowed, passing it throws. Testing inside the loop ends the walk at the
    // first entry too many.
    if (entries > kMaxOverrideEntries || bytes > kMaxOverrideBytes) {
      throw make_command_error(ErrorKind::parse, "The archive unpacks to more than the launcher allows.",
                               "modpack overrides exceed 8 GiB or 100000 entries");
    }
  }
}

}  // namespace

MrpackIndex parse_mrpack_manifest(std::string_view text) {
  try {
    return json::read_text(text, read_index);
  } catch (const JsonError& e) {
    throw unreadable_manifest(e.what());
  }
}

MrpackIndex read_mrpack_index(std::string_view pack_bytes) {
  // The temporary archive lives until the end of the full expression, so it is open for the whole
  // inner call; the index holds its own strings and outlives it.
  return read_mrpack_index(open_pack_archive(pack_bytes).get());
}

MrpackIndex read_mrpack_index(zip_t* archive) {
  MrpackIndex index = parse_mrpack_manifest(read_manifest_entry(archive));
  // An exact comparison, so "Minecraft" is refused. The technical text quotes the value as JSON,
  // which escapes control characters in it.
  if (index.game != "minecraft") {
    throw make_command_error_owned(ErrorKind::unsupported, "This modpack isn't for Minecraft.",
                                   "mrpack game field was " + json::dump_compact(Json(index.game)));
  }
  return index;
}

std::pair<instance::LoaderKind, std::optional<std::string>> modpack_loader(const MrpackIndex& index) {
  // The order decides when a pack names several loaders: with both "forge" and "fabric-loader" the
  // answer is fabric. Searching the unordered map by this list keeps the choice the same on each
  // run.
  static constexpr std::array<std::pair<std::string_view, instance::LoaderKind>, 4> kOrder{{
      {"fabric-loader", instance::LoaderKind::fabric},
      {"quilt-loader", instance::LoaderKind::quilt},
      {"forge", instance::LoaderKind::forge},
      {"neoforge", instance::LoaderKind::neoforge},
  }};
  for (const auto& [key, kind] : kOrder) {
    const auto it = index.dependencies.find(std::string(key));
    if (it != index.dependencies.end()) return {kind, it->second};
  }
  return {instance::LoaderKind::vanilla, std::nullopt};
}

// Absence is left to the caller: install_modpack refuses such a pack, update_modpack keeps the
// instance's version.
std::optional<std::string> pack_game_version(const MrpackIndex& index) {
  const auto it = index.dependencies.find("minecraft");
  if (it == index.dependencies.end()) return std::nullopt;
  return it->second;
}

// Only "unsupported", in any case, leaves a file out; "optional", another value or no env keeps it
// in.
bool client_unsupported(const MrpackFile& file) {
  return file.env && file.env->client && equals_ignore_ascii_case(*file.env->client, "unsupported");
}

// Walks the path piece by piece, cutting at both kinds of slash. "mods/../a.jar" has the piece
// ".." and is refused, while "mods/a..b.jar" passes because no whole piece is "..".
// check_pack_safety skips the files refused here, so code that installs files must apply the same
// test.
bool is_installed_file(const MrpackFile& file) {
  if (client_unsupported(file) || file.downloads.empty()) return false;
  std::string_view rest = file.path;
  while (true) {
    const std::size_t cut = rest.find_first_of("/\\");
    if (rest.substr(0, cut) == "..") return false;
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

std::optional<std::pair<std::string, std::string>> modrinth_ids_from_url(std::string_view url,
                                                                         std::string_view marker) {
  // find would report an empty marker at position 0, and the whole address would be read as ids.
  if (marker.empty()) return std::nullopt;
  const std::size_t at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + marker.size());
  // Only the text between the first marker and a second one counts.
  if (const std::size_t again = rest.find(marker); again != std::string_view::npos)
    rest = rest.substr(0, again);
  std::array<std::string_view, 3> pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t cut = rest.find('/');
    pieces[i] = rest.substr(0, cut);
    if (cut == std::string_view::npos) {
      // The third piece may be the last, so "AA/versions/BB" and "AA/versions/BB/a.jar" both give
      // AA and BB, while "AA/versions" gives nothing.
      if (i < 2) return std::nullopt;
      break;
    }
    rest.remove_prefix(cut + 1);
  }
  if (pieces[0].empty() || pieces[1] != "versions" || pieces[2].empty()) return std::nullopt;
  return std::pair{std::string(pieces[0]), std::string(pieces[2])};
}

// Keeps the host, with its port if there is one: a base whose host part is "localhost:8080" gives
// "localhost:8080/data/". Dropping the scheme lets the marker match an address under any scheme.
std::string file_marker(std::string_view modrinth_cdn) {
  std::string_view rest = modrinth_cdn;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  return std::string(rest.substr(0, rest.find('/'))) + "/data/";
}

// Admits no slash, blank or "..": "1.20.1" and "0.15.0+build.1" pass, "1/2" and "1..2" fail. The
// plain ranges do not depend on the locale, and they avoid passing a negative char to isalnum,
// which is undefined.
bool is_plain_version_text(std::string_view text) {
  if (text.empty() || text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
  });
}

void check_pack_safety(const MrpackIndex& index, std::string_view pack_bytes, std::string_view modrinth_cdn) {
  check_pack_safety(index, open_pack_archive(pack_bytes).get(), modrinth_cdn);
}

// Throws at the first problem and changes nothing. A missing game or loader version passes, since
// only a version that is present is tested.
void check_pack_safety(const MrpackIndex& index, zip_t* archive, std::string_view modrinth_cdn) {
  if (const auto game = pack_game_version(index); game && !is_plain_version_text(*game)) {
    throw unsafe_pack("This modpack names a Minecraft version the launcher can't use.",
                      "unsafe minecraft version in mrpack");
  }
  if (const auto loader = modpack_loader(index).second; loader && !is_plain_version_text(*loader)) {
    throw unsafe_pack("This modpack names a loader version the launcher can't use.",
                      "unsafe loader version in mrpack");
  }
  for (const MrpackFile& file : index.files) {
    if (!is_installed_file(file)) continue;
    // One well-formed digest is enough: 40 hex digits are the 160 bits of a SHA-1, 128 are the 512
    // bits of a SHA-512.
    const bool digest = (file.hashes.sha1 && is_hex_digest(*file.hashes.sha1, 40)) ||
                        (file.hashes.sha512 && is_hex_digest(*file.hashes.sha512, 128));
    if (!digest) {
      throw unsafe_pack("This modpack lists a file without a checksum: " + file.path,
                        "no sha1 or sha512 for " + file.path);
    }
    // front() is valid because is_installed_file refuses an empty list. Only this first address is
    // checked, so it is the one a download has to use.
    const std::string& url = file.downloads.front();
    // The configured base is accepted beside the fixed hosts, so a different Modrinth endpoint
    // works without being in the host list.
    if (!on_allowed_https_host(url) && !below_base(url, modrinth_cdn)) {
      throw unsafe_pack(
          "This modpack downloads a file from an address the launcher doesn't trust: " + file.path,
          "untrusted download address for " + file.path);
    }
  }
  check_override_limits(archive);
}

}  // namespace tolvar::modpack
