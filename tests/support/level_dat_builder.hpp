// Gzip-compressed level.dat bytes for tests and benches: a Data compound with LevelName and, when given,
// Version.Name or LastPlayed.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "util/nbt.hpp"

namespace tolvar::test {

inline std::string gzip_bytes(const std::string& bytes) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, bytes.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string level_dat_with_version(const std::string& name,
                                          const std::optional<std::string>& version) {
  nbt::Compound data;
  data.put("LevelName", nbt::Tag(name));
  if (version) {
    nbt::Compound v;
    v.put("Name", nbt::Tag(*version));
    data.put("Version", nbt::Tag(std::move(v)));
  }
  nbt::Compound root;
  root.put("Data", nbt::Tag(std::move(data)));
  return gzip_bytes(nbt::encode("", nbt::Tag(std::move(root))));
}

// A level.dat with the given name and LastPlayed (milliseconds), each left out when absent.
inline std::string level_dat_played(const std::optional<std::string>& name,
                                    const std::optional<std::int64_t>& last_played_ms) {
  nbt::Compound data;
  if (name) data.put("LevelName", nbt::Tag(*name));
  if (last_played_ms) data.put("LastPlayed", nbt::Tag(*last_played_ms));
  nbt::Compound root;
  root.put("Data", nbt::Tag(std::move(data)));
  return gzip_bytes(nbt::encode("", nbt::Tag(std::move(root))));
}

}  // namespace tolvar::test
