// ZIP extraction of arbitrary bytes with small limits: a CommandError or files only inside the base.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract_check.hpp"
#include "util/archive.hpp"
#include "util/command_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Sandbox sandbox;
  sandbox.write_input(std::string_view(reinterpret_cast<const char*>(data), size));
  tolvar::ExtractOptions options{
      .corrupt_message = "corrupt", .map_name = {}, .max_total_bytes = 1 << 20, .max_entries = 64};
  try {
    tolvar::extract_zip(sandbox.input(), sandbox.base(), options);
  } catch (const tolvar::CommandError&) {
  }
  sandbox.check();
  return 0;
}
