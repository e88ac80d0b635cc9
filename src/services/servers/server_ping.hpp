// The game's server list ping over TCP: handshake, status request, status JSON, ping and pong, as the
// multiplayer screen does it. Used by the ping command and presence. Blocking on the calling pool thread
// (name resolution on another pool thread, abandoned at the deadline); never fails: every failure is a
// result with `online` false and an `error` text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.hpp"

namespace tolvar::servers {

struct PingResult {
  bool online = false;
  std::optional<std::uint32_t> players_online;
  std::optional<std::uint32_t> players_max;
  std::optional<std::string> version_name;
  std::optional<std::string> motd;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::string> favicon;  // only "data:image/png;base64," text
  std::optional<std::string> error;
};

struct ServerAddress {
  std::string host;
  std::uint16_t port = 25565;
  bool port_given = false;

  bool operator==(const ServerAddress&) const = default;
};

// The text split at its last ':' when what follows is a port ("+" allowed, 0 to 65535, leading zeros
// allowed) and the ':' is not first; otherwise the whole text is the host on 25565. Nothing is trimmed.
ServerAddress split_server_address(std::string_view address);

// A `_minecraft._tcp` SRV answer: the target host and port.
using SrvLookup =
    std::function<std::optional<std::pair<std::string, std::uint16_t>>(const std::string& host)>;

struct PingOptions {
  std::chrono::milliseconds connect_limit{3000};  // name resolution and connection
  std::chrono::milliseconds overall_limit{4000};  // the whole exchange
  // Asked for a host name given without a port (never for an address literal or localhost); unset: DNS.
  SrvLookup srv_lookup;
};

PingResult ping_server(std::string_view address, const PingOptions& options = {});

// The JSON object of the pages: all eight keys, null for absent values.
Json serialize_ping_result(const PingResult& result);

// The status JSON read into a result (online false; the caller sets it after the pong). Throws JsonError
// for text that is not JSON.
PingResult read_status_json(std::string_view text);

}  // namespace tolvar::servers
