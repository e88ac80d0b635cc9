/*
 * Inflates a level.dat in memory and walks its NBT tags once, keeping a few wanted entries and
 * skipping the rest. Control goes from read_level_dat to decode_level_dat, then down through
 * read_root, read_data and read_version, one function for each nested compound. The readers share
 * one forward-only reader, so each must use up its entries exactly, and they throw NbtError on bad
 * content. decode_level_dat turns that error into an empty result.
 */
#include "services/worlds/level_dat.hpp"

#include <zlib.h>

#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/nbt.hpp"

namespace tolvar::worlds {

namespace {

// One gzip member inflated whole, or nothing (bad header, truncated data, CRC or length mismatch, too big).
std::optional<std::string> gunzip_one_member(std::string_view in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept a gzip header only; plain zlib data fails.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  char buffer[64 * 1024];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
    // Tested after each 64 KiB piece, so the output overshoots the limit by less than one buffer
    // before the loop stops. Exactly 32 MiB passes, one byte more does not.
    if (out.size() > kMaxLevelDatBytes) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the input ended inside the member
  }
  inflateEnd(&zs);
  // zlib reports the stream end only after the checksum and length in the gzip trailer have
  // matched, so partial output is never returned.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

[[noreturn]] void wrong_type(std::string_view name) {
  throw nbt::NbtError("`" + std::string(name) + "` has the wrong type");
}

void expect(nbt::TagType got, nbt::TagType want, std::string_view name) {
  if (got != want) wrong_type(name);
}

// Called before the value is read, while the slot is still empty for a first entry; a repeated key
// would otherwise silently replace the earlier value.
template <typename T>
void once(std::optional<T>& slot, std::string_view name) {
  if (slot) throw nbt::NbtError("duplicate `" + std::string(name) + "`");
}

LevelVersion read_version(nbt::Reader& r) {
  LevelVersion v;
  for (;;) {
    const nbt::TagType type = r.read_type();
    if (type == nbt::TagType::End) return v;
    const std::string key = r.read_string();
    if (key == "Name") {
      once(v.Name, key);
      expect(type, nbt::TagType::String, key);
      v.Name = r.read_string();
    } else {
      // Unwanted payloads must still be consumed, or their bytes would be taken for the next tag
      // type. The second argument follows the nesting: 1 for entries of the root, 2 inside Data, 3
      // inside Version.
      r.skip_payload(type, 3);
    }
  }
}

LevelData read_data(nbt::Reader& r) {
  LevelData d;
  for (;;) {
    const nbt::TagType type = r.read_type();
    if (type == nbt::TagType::End) return d;
    const std::string key = r.read_string();
    if (key == "LevelName") {
      once(d.LevelName, key);
      expect(type, nbt::TagType::String, key);
      d.LevelName = r.read_string();
    } else if (key == "LastPlayed") {
      once(d.LastPlayed, key);
      // Any of the four integer widths is accepted and widened to 64 bits; floating-point and
      // other tags are refused.
      if (type != nbt::TagType::Byte && type != nbt::TagType::Short && type != nbt::TagType::Int &&
          type != nbt::TagType::Long)
        wrong_type(key);
      d.LastPlayed = r.read_payload(type, 2).as_integer();
    } else if (key == "Version") {
      once(d.Version, key);
      expect(type, nbt::TagType::Compound, key);
      d.Version = read_version(r);
    } else {
      r.skip_payload(type, 2);
    }
  }
}

LevelDatRoot read_root(nbt::Reader& r) {
  if (r.read_type() != nbt::TagType::Compound) throw nbt::NbtError("root is not a compound");
  // The root's name has no use here, but it stands before the first entry and has to be passed.
  r.skip_string();
  std::optional<LevelData> data;
  for (;;) {
    const nbt::TagType type = r.read_type();
    if (type == nbt::TagType::End) break;
    const std::string key = r.read_string();
    if (key == "Data") {
      once(data, key);
      expect(type, nbt::TagType::Compound, key);
      data = read_data(r);
    } else {
      r.skip_payload(type, 1);
    }
  }
  // A root without Data is still a valid result, with all facts absent, unlike a file that fails
  // to decode.
  return LevelDatRoot{data ? std::move(*data) : LevelData{}};
}

}  // namespace

std::optional<LevelDatRoot> decode_level_dat(std::string_view file_bytes) {
  std::optional<std::string> nbt_bytes = gunzip_one_member(file_bytes);
  if (!nbt_bytes || nbt_bytes->empty()) return std::nullopt;
  // Inflated data that starts with the gzip mark 1F 8B is a second layer and is refused. The size
  // test comes first because it guards the two index reads.
  if (nbt_bytes->size() >= 2 && static_cast<unsigned char>((*nbt_bytes)[0]) == 0x1F &&
      static_cast<unsigned char>((*nbt_bytes)[1]) == 0x8B)
    return std::nullopt;
  try {
    nbt::Reader reader(*nbt_bytes);
    return read_root(reader);
  } catch (const nbt::NbtError& e) {
    log::debug("worlds", std::string("level.dat not decoded: ") + e.what());
    return std::nullopt;
  }
}

std::optional<LevelDatRoot> read_level_dat(const std::filesystem::path& world_dir) {
  fs::CappedFile file;
  try {
    // Compressed, it is never larger than what it inflates to.
    file = fs::read_file_capped(world_dir / "level.dat", kMaxLevelDatBytes);
  } catch (const std::filesystem::filesystem_error& e) {
    log::debug("worlds", std::string("no readable level.dat: ") + e.what());
    return std::nullopt;
  }
  // A file that is too big or not a regular one arrives as a status, not as an exception, so it
  // needs its own test.
  if (file.status != fs::CappedFile::Status::ok) {
    log::debug("worlds",
               "level.dat passed over: not a regular file of at most 32 MiB in " + world_dir.string());
    return std::nullopt;
  }
  return decode_level_dat(file.bytes);
}

}  // namespace tolvar::worlds
