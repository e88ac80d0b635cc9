// The local Discord client's inter-process channel on Linux: a Unix socket discord-ipc-0 to 9 in the runtime
// or temporary folders (also inside the Flatpak and Snap folders of the client), carrying frames of opcode,
// length (both 32-bit little-endian) and UTF-8 JSON. A connection is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvar::discord_ipc {

enum class Opcode : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

// A frame longer than this drops the connection.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;

// Any failure of the channel: no client, refused handshake, closed or broken socket, time-out, bad frame.
class DiscordIpcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The socket paths tried, in order: for each folder of $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP and /tmp (unset
// ones skipped), the folder itself, then app/com.discordapp.Discord and snap.discord below it; in each,
// discord-ipc-0 to discord-ipc-9.
std::vector<std::filesystem::path> candidate_socket_paths();

class Connection {
 public:
  // Connects to the first candidate that accepts, sends the handshake {"v":1,"client_id"} and waits for the
  // READY dispatch; the whole of it within `timeout`. Throws DiscordIpcError.
  Connection(std::string_view client_id, std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one message as an ordinary frame. Throws DiscordIpcError.
  void send(const Json& message);

  // The next ordinary frame's JSON; pings are answered on the way. Waits at most `timeout` (none: until a
  // frame arrives or `stop` is requested). Throws DiscordIpcError on a close frame, a broken or stopped
  // connection, a time-out or a frame that is not JSON; the connection is then unusable.
  Json read(std::optional<std::chrono::milliseconds> timeout, std::stop_token stop = {});

 private:
  void write_frame(Opcode op, std::string_view body);
  void read_exact(char* out, std::size_t size, std::optional<std::chrono::steady_clock::time_point> deadline,
                  const std::stop_token& stop);
  int fd_ = -1;
};

// The JSON of an ordinary frame's body, read strictly (no duplicate keys, only whitespace after the value,
// nesting at most json::kMaxNestingDepth deep). Throws DiscordIpcError.
Json parse_frame_body(std::string_view body);

// Writes one frame to a connected socket; for fakes of the client in tests. Throws DiscordIpcError.
void write_frame(int fd, Opcode op, std::string_view body);

}  // namespace tolvar::discord_ipc
