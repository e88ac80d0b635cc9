/*
 * Accepts connections on a Unix socket and gives each one its own thread, which reads a frame,
 * answers it and records it for the test to inspect. mutex_ guards the recorded frames,
 * descriptors and threads, and cv_ wakes a waiting test after each recorded frame. write_mutex_ is
 * separate and keeps whole frames from mixing when a test pushes an event while a connection
 * thread is replying.
 */
#include "support/fake_discord.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/discord_ipc.hpp"

namespace tolvar::test {

namespace {

// A stream socket may deliver a frame in pieces, so this loops until `size` bytes are in. False
// means the peer closed or the read failed; a size of 0 succeeds at once, as for an empty body.
bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads four bytes, lowest first: 2C 01 00 00 gives 44 + 1 * 256 = 300. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace

FakeDiscord::FakeDiscord(const std::filesystem::path& folder) : path_(folder / "discord-ipc-0") {
  std::filesystem::create_directories(folder);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `addr` starts zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("fake Discord cannot listen at " + path_.string());
  acceptor_ = std::thread([this] {
    for (int index = 0;; ++index) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      // A connection accepted while the destructor runs is closed here, since the shutdown pass
      // over fds_ has already happened and would not wake its thread.
      if (stopping_) {
        ::close(fd);
        return;
      }
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, index] { serve(fd, index); });
    }
  });
}

FakeDiscord::~FakeDiscord() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown makes the blocked recv() calls return, which ends the serve() threads. The
    // descriptors are closed only after the joins, so no thread can touch a number that has been
    // reused.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  // The acceptor is joined first because it is the one that appends to threads_; after that the
  // vector can be walked without the lock.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  std::filesystem::remove(path_);
}

void FakeDiscord::serve(int fd, int index) {
  auto reply = [&](const Json& message) {
    std::lock_guard lock(write_mutex_);
    try {
      discord_ipc::write_frame(fd, discord_ipc::Opcode::frame, json::dump_compact(message));
    } catch (const std::exception&) {
    }
  };
  // A frame is an 8-byte header, opcode then body length, followed by the body. Pong and close
  // frames are neither answered nor recorded.
  for (;;) {
    char header[8];
    if (!read_exact(fd, header, 8)) return;
    std::string body(u32(header + 4), '\0');
    if (!read_exact(fd, body.data(), body.size())) return;
    const auto op = u32(header);
    if (op == static_cast<std::uint32_t>(discord_ipc::Opcode::pong) ||
        op == static_cast<std::uint32_t>(discord_ipc::Opcode::close))
      continue;
    Json message = Json::parse(body, nullptr, false);
    // Answer first, then record: a test that saw the frame may rely on its reply being on the way.
    const std::string cmd = message.is_object() ? message.value("cmd", "") : "";
    if (op == static_cast<std::uint32_t>(discord_ipc::Opcode::handshake)) {
      reply(Json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", Json{{"v", 1}}}});
    } else {
      if (ping_before_reply) {
        std::lock_guard lock(write_mutex_);
        discord_ipc::write_frame(fd, discord_ipc::Opcode::ping, "\"hello\"");
      }
      if (cmd == "SET_ACTIVITY" && refuse_activities) {
        reply(Json{{"cmd", cmd}, {"evt", "ERROR"}, {"nonce", message["nonce"]}});
      } else {
        reply(Json{{"cmd", cmd}, {"evt", nullptr}, {"nonce", message.value("nonce", Json())}});
      }
    }
    {
      // The frame and the subscriber are stored under one lock, so once wait_for("SUBSCRIBE")
      // returns, dispatch() has a connection to write to.
      std::lock_guard lock(mutex_);
      frames_.push_back({index, message});
      if (cmd == "SUBSCRIBE") subscriber_fd_ = fd;
    }
    cv_.notify_all();
  }
}

std::vector<DiscordFrame> FakeDiscord::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<DiscordFrame> FakeDiscord::commands(std::string_view cmd) const {
  std::vector<DiscordFrame> out;
  for (auto& f : frames())
    if (f.message.is_object() && f.message.value("cmd", "") == cmd) out.push_back(f);
  return out;
}

bool FakeDiscord::wait_for(std::string_view cmd, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (auto& f : frames_)
      if (f.message.is_object() && f.message.value("cmd", "") == cmd) ++n;
    return n >= count;
  });
}

// Counts every connection accepted so far, including those already dropped, because fds_ never
// shrinks.
int FakeDiscord::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(fds_.size());
}

void FakeDiscord::dispatch(std::string_view evt, const Json& data) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = subscriber_fd_;
  }
  std::lock_guard lock(write_mutex_);
  discord_ipc::write_frame(
      fd, discord_ipc::Opcode::frame,
      json::dump_compact(Json{{"cmd", "DISPATCH"}, {"evt", std::string(evt)}, {"data", data}}));
}

void FakeDiscord::drop_connections() {
  std::lock_guard lock(mutex_);
  // Only shuts the sockets down; the descriptors stay in fds_ until the destructor closes them.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tolvar::test
