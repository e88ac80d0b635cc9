/*
 * Parses a ZIP straight from its bytes: the end record at the tail gives the entry count and the
 * directory's offset, and each entry's own lengths lead to the next one. A bad record adds a test
 * failure and ends the walk with the entries read so far.
 */
#include "support/zip_listing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.hpp"

namespace tolvar::test {

namespace {

// Little-endian: bytes 50 4b 01 02 give 0x02014b50. The cast stops bytes from 0x80 up being
// sign-extended, and at() throws past the end.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

}  // namespace

std::vector<ZipEntryInfo> read_zip_listing(const std::filesystem::path& zip) {
  std::vector<ZipEntryInfo> out;
  const std::string b = read_text(zip);
  // Searched from the back, since the end record follows the entry data.
  const auto eocd = b.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > b.size()) {
    ADD_FAILURE() << "no end record in " << zip;
    return out;
  }
  const std::uint32_t count = le(b, eocd + 10, 2);
  std::size_t at = le(b, eocd + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > b.size() || le(b, at, 4) != 0x02014b50) {
      ADD_FAILURE() << "bad central directory entry " << i << " in " << zip;
      return out;
    }
    ZipEntryInfo e;
    e.made_by_os = static_cast<std::uint8_t>(le(b, at + 5, 1));
    e.flags = static_cast<std::uint16_t>(le(b, at + 8, 2));
    e.method = static_cast<std::uint16_t>(le(b, at + 10, 2));
    e.dos_time = static_cast<std::uint16_t>(le(b, at + 12, 2));
    e.dos_date = static_cast<std::uint16_t>(le(b, at + 14, 2));
    e.size = le(b, at + 24, 4);
    const std::uint32_t name_len = le(b, at + 28, 2), extra_len = le(b, at + 30, 2),
                        comment = le(b, at + 32, 2);
    e.unix_mode = le(b, at + 38, 4) >> 16;
    e.name = b.substr(at + 46, name_len);
    out.push_back(std::move(e));
    // The 46 fixed bytes are followed by three fields of variable length.
    at += 46 + name_len + extra_len + comment;
  }
  return out;
}

int run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

}  // namespace tolvar::test
