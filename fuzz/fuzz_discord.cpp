// The Discord IPC channel's frame reader, fed by a fake client on a Unix socket in a private runtime folder:
// the fake answers the handshake with the fuzzed bytes (READY first in the seeds, then more frames), drains
// the pongs and closes. The connection either fails with DiscordIpcError or reads frames until the close.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/discord_ipc.hpp"

namespace {

int listener = -1;
std::string folder;

void remove_folder() {
  ::close(listener);
  ::unlink((folder + "/discord-ipc-0").c_str());
  ::rmdir(folder.c_str());
}

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;  // the launcher side hung up early
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// One client session: read the handshake, answer with the input, stop writing, read until the peer closes.
void serve(const std::uint8_t* data, std::size_t size) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) std::abort();
  char header[8];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::recv(fd, header + got, sizeof header - got, 0);
    if (n <= 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  send_all(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  char sink[65536];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvar-discord-XXXXXX";
  if (!::mkdtemp(folder.data())) std::abort();
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  const std::string path = folder + "/discord-ipc-0";
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) std::abort();
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 4) != 0)
    std::abort();
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ipc = tolvar::discord_ipc;
  std::thread client(serve, data, size);
  try {
    ipc::Connection connection("1234567890", std::chrono::seconds(5));
    for (;;) (void)connection.read(std::chrono::seconds(5));
  } catch (const ipc::DiscordIpcError&) {
  }
  client.join();
  return 0;
}
