/*
 * Finds the Discord client's Unix socket, shakes hands and exchanges length-prefixed JSON frames.
 * The constructor tries the candidate paths, sends the handshake and uses read() to wait for
 * READY. read() builds on read_exact(), which polls in short slices to notice a stop request or
 * the deadline, and answers pings between ordinary frames. A failure in read() closes the socket
 * and sets fd_ to -1, after which reads and writes throw.
 */
#include "platform/discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvar::discord_ipc {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait in poll, and so roughly the longest delay before a stop request is
// noticed.
constexpr auto kStopSlice = std::chrono::milliseconds(200);

// Lowest byte first, whatever the machine's own order: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const char* in) {
  std::uint32_t v = 0;
  // The cast to unsigned char matters where char is signed: a byte of 0x80 would otherwise widen
  // to 0xFFFFFF80 and set the higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// A stream socket may accept part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
// turns a vanished peer into an error here instead of a SIGPIPE that could end the launcher.
void send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw DiscordIpcError(std::string("send failed: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int connect_to(const std::filesystem::path& path) {
  sockaddr_un addr{};
  const std::string text = path.string();
  // sun_path must also hold the terminating zero, so a path of exactly its size is too long. It
  // gives -1 like a refused connection, and the caller moves on to the next path.
  if (text.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Each folder yields 3 places with 10 names: 30 paths when just /tmp is used, 150 when all four
// variables are set. Folders named by two variables are listed twice.
std::vector<std::filesystem::path> candidate_socket_paths() {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value && *value) folders.emplace_back(value);
  }
  folders.emplace_back("/tmp");
  std::vector<std::filesystem::path> out;
  for (const auto& folder : folders) {
    for (const auto& sub : {folder, folder / "app/com.discordapp.Discord", folder / "snap.discord"}) {
      for (int i = 0; i < 10; ++i) out.push_back(sub / ("discord-ipc-" + std::to_string(i)));
    }
  }
  return out;
}

Json parse_frame_body(std::string_view body) {
  try {
    return json::parse_strict(body);
  } catch (const JsonError& e) {
    throw DiscordIpcError("a frame that is not JSON: " + e.describe_without_values());
  }
}

void write_frame(int fd, Opcode op, std::string_view body) {
  // Eight bytes for opcode and length; the body is appended so that header and body go out from
  // one buffer.
  std::string frame(8, '\0');
  put_u32(frame.data(), static_cast<std::uint32_t>(op));
  put_u32(frame.data() + 4, static_cast<std::uint32_t>(body.size()));
  frame.append(body);
  send_all(fd, frame.data(), frame.size());
}

Connection::Connection(std::string_view client_id, std::chrono::milliseconds timeout) {
  // The first socket that accepts is used. If its handshake then fails, the constructor throws
  // without trying the later paths.
  for (const auto& path : candidate_socket_paths()) {
    fd_ = connect_to(path);
    if (fd_ >= 0) break;
  }
  if (fd_ < 0) throw DiscordIpcError("no Discord client is listening");
  // The destructor does not run for an object whose constructor throws, so the socket has to be
  // closed in the handler below.
  try {
    write_frame(Opcode::handshake, json::dump_compact(Json{{"v", 1}, {"client_id", std::string(client_id)}}));
    const Json ready = read(timeout);
    if (!ready.is_object() || ready.value("evt", Json()) != "READY")
      throw DiscordIpcError("the Discord client did not answer the handshake with READY");
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) {
    // An exception must not leave a destructor, so a failed goodbye is swallowed and the socket is
    // closed all the same.
    try {
      write_frame(Opcode::close, "{}");
    } catch (const DiscordIpcError&) {
      // The peer is gone already; nothing to tell it.
    }
    ::close(fd_);
  }
}

void Connection::send(const Json& message) {
  write_frame(Opcode::frame, json::dump_compact(message));
}

void Connection::write_frame(Opcode op, std::string_view body) {
  if (fd_ < 0) throw DiscordIpcError("connection closed");
  // The qualified name is needed: the member function of the same name hides the free one.
  discord_ipc::write_frame(fd_, op, body);
}

void Connection::read_exact(char* out, std::size_t size, std::optional<Clock::time_point> deadline,
                            const std::stop_token& stop) {
  while (size > 0) {
    if (stop.stop_requested()) throw DiscordIpcError("stopped");
    auto wait = kStopSlice;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) throw DiscordIpcError("timed out waiting for the Discord client");
      // With 50 ms left the wait is 50 ms, with 5 s left it is one 200 ms slice.
      wait = std::min(wait, left);
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw DiscordIpcError(std::string("poll failed: ") + std::strerror(errno));
    // The slice ran out without data; going round again checks the stop request and the deadline.
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd_, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) throw DiscordIpcError("the Discord client closed the connection");
    if (n < 0) throw DiscordIpcError(std::string("receive failed: ") + std::strerror(errno));
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

Json Connection::read(std::optional<std::chrono::milliseconds> timeout, std::stop_token stop) {
  if (fd_ < 0) throw DiscordIpcError("connection closed");
  std::optional<Clock::time_point> deadline;
  // One deadline covers the whole call, so a client that keeps sending pings cannot extend it.
  if (timeout) deadline = Clock::now() + *timeout;
  try {
    for (;;) {
      char header[8];
      read_exact(header, sizeof header, deadline, stop);
      const auto op = get_u32(header);
      const auto length = get_u32(header + 4);
      // Checked before the body is allocated, since the length comes from the other side.
      if (length > kMaxFrameBytes) throw DiscordIpcError("frame of " + std::to_string(length) + " bytes");
      std::string body(length, '\0');
      read_exact(body.data(), body.size(), deadline, stop);
      switch (static_cast<Opcode>(op)) {
        case Opcode::frame:
          return parse_frame_body(body);
        case Opcode::ping:
          write_frame(Opcode::pong, body);
          // Leaves the switch, not the loop, so the next frame is read. The pong carries the
          // ping's body back unchanged.
          break;
        case Opcode::pong:
          break;
        case Opcode::close:
          throw DiscordIpcError("the Discord client closed the connection");
        default:
          throw DiscordIpcError("unexpected opcode " + std::to_string(op));
      }
    }
  } catch (const DiscordIpcError&) {
    ::close(fd_);
    // A failure may have left part of a frame unread, so the stream cannot be picked up again. The
    // -1 makes later calls throw and keeps the destructor from sending a close frame.
    fd_ = -1;
    throw;
  }
}

}  // namespace tolvar::discord_ipc
