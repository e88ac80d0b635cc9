// Small real images for the skin tests: PNGs of any size (RGBA, zlib-compressed rows) and the first bytes of
// other formats the skin intake must refuse.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace tolvar::test {

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void put_chunk(std::string& out, const std::string& type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A decodable PNG of `width`×`height`; `seed` varies the pixels so two images differ.
inline std::string make_png(std::uint32_t width, std::uint32_t height, unsigned seed = 1) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  put_chunk(out, "IHDR", ihdr);
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width * 4; ++x)
      raw.push_back(static_cast<char>((x * 7 + y * 13 + seed) & 0xFF));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

inline const std::string kJpegBytes = std::string(
    "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    "\xFF\xDB\x00\x43\x00",
    29);
inline const std::string kGifBytes =
    std::string("GIF89a\x40\x00\x40\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF!\xF9\x04", 23) +
    std::string(8, '\0');
inline const std::string kHtmlBytes = "<!doctype html><html><body><h1>404 Not Found</h1></body></html>";

}  // namespace tolvar::test
