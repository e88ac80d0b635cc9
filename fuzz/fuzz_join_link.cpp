// Join links on arbitrary text: nothing, or a target that passed every check (a public server host[:port],
// a plain version, a known loader) and that the same checks take again unchanged. The text also goes through
// the query reader, the loader reader and the private-address test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "services/join_link/join_link.hpp"
#include "services/join_link/server_address.hpp"
#include "util/utf8.hpp"

namespace join_link = tolvar::join_link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto target = join_link::parse_join_link(text)) {
    if (!target->via_link || join_link::is_private_server_address(target->server)) __builtin_trap();
    const auto again =
        join_link::checked_join_target(target->server, target->minecraft_version, target->loader, true);
    if (!again || *again != *target) __builtin_trap();
    (void)tolvar::json::dump_compact(join_link::serialize_join_target(*target));
  }
  for (const std::string_view key : {"server", "mc", "loader"}) {
    if (const auto value = join_link::join_query_value(text, key)) {
      if (tolvar::utf8::lossy(*value) != *value) __builtin_trap();  // decoded values are valid UTF-8
    }
  }
  (void)join_link::parse_join_loader(text);
  (void)join_link::is_private_server_address(text);
  // Three NUL-separated fields as a target from elsewhere (a Discord join secret).
  const auto parts = fuzz::fields(text, 3);
  (void)join_link::checked_join_target(std::string(parts[0]), std::string(parts[1]), parts[2], false);
  return 0;
}
