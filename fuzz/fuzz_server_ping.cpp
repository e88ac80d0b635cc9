// The server-ping status answer on arbitrary text: a result (never marked online) or JsonError, and a result
// the pages' writer takes. The same bytes as a server address split at a port that reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/servers/server_ping.hpp"
#include "util/json.hpp"

namespace servers = tolvar::servers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const servers::PingResult result = servers::read_status_json(text);
    if (result.online || result.error || result.latency_ms) __builtin_trap();
    if (result.favicon && !result.favicon->starts_with("data:image/png;base64,")) __builtin_trap();
    (void)tolvar::json::dump_compact(servers::serialize_ping_result(result));
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
  }
  const servers::ServerAddress address = servers::split_server_address(text);
  if (!text.starts_with(address.host)) __builtin_trap();
  if (address.port_given ? address.host.size() >= text.size() || text[address.host.size()] != ':'
                         : address.host.size() != text.size() || address.port != 25565)
    __builtin_trap();
  return 0;
}
