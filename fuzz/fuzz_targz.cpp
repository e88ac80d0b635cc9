// tar.gz extraction: the input is the tar stream, gzip-compressed here so that mutations reach the tar
// headers instead of breaking the deflate stream. A CommandError, or files and links only inside the base.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "extract_check.hpp"
#include "util/archive.hpp"
#include "util/command_error.hpp"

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
  fuzz::Sandbox sandbox;
  sandbox.write_input(gzip(std::string_view(reinterpret_cast<const char*>(data), size)));
  tolvar::ExtractOptions options{
      .corrupt_message = "corrupt", .map_name = {}, .max_total_bytes = 1 << 20, .max_entries = 64};
  try {
    tolvar::extract_tar_gz(sandbox.input(), sandbox.base(), options);
  } catch (const tolvar::CommandError&) {
  }
  sandbox.check();
  return 0;
}
