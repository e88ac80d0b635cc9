// The Discord IPC channel's frame reader, fed by a fake client on a Unix socket in a private runtime folder:
// the fake answers the handshake with the fuzzed bytes (READY first in the seeds, then more frames), drains
// the pongs and closes. The connection either fails with DiscordIpcError or reads frames until the close.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The session the fake client serves next, and whether it has ended.
std::mutex session_mutex;
std::condition_variable session_ended;
const std::uint8_t* session_data = nullptr;
std::size_t session_size = 0;
bool session_open = false;

// One client session: read the handshake, answer with the input, stop writing, read until the peer closes.
void serve(int fd, const std::uint8_t* data, std::size_t size) {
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

// The fake client lives on one thread for the whole run, so that no run starts a thread of its own. It ends
// when the listening socket is closed at exit.
void fake_client() {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::unique_lock lock(session_mutex);
    if (!session_open) std::abort();
    serve(fd, session_data, session_size);
    session_open = false;
    session_ended.notify_all();
  }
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
  std::thread(fake_client).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ipc = tolvar::discord_ipc;
  {
    std::lock_guard lock(session_mutex);
    session_data = data;
    session_size = size;
    session_open = true;
  }
  try {
    ipc::Connection connection("1234567890", std::chrono::seconds(5));
    for (;;) (void)connection.read(std::chrono::seconds(5));
  } catch (const ipc::DiscordIpcError&) {
  }
  std::unique_lock lock(session_mutex);
  session_ended.wait(lock, [] { return !session_open; });
  return 0;
}
