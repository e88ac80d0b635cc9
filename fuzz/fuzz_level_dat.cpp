// level.dat decoding on arbitrary bytes: the file itself (even first byte), or NBT that is gzip-compressed
// here (odd) so that mutations reach the tags instead of breaking the deflate stream. It answers the facts
// or nothing, and never throws.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "services/worlds/level_dat.hpp"

namespace {

std::string gzip(std::string_view raw) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input;
  if (!fuzz::split(data, size, input)) return 0;
  const std::string bytes = (input.selector & 1) != 0 ? gzip(input.rest) : std::string(input.rest);
  const auto root = tolvar::worlds::decode_level_dat(bytes);
  if (root && root->Data.LevelName) (void)tolvar::json::dump_compact(tolvar::Json(*root->Data.LevelName));
  return 0;
}
