// Binding a cpp-httplib server to loopback with a listen backlog of its own, for the fakes and the benches.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <memory>

namespace tolvar::test {

// Binds `server` to a free port of 127.0.0.1 (SO_REUSEADDR) and, when `backlog` > 0, listens with that
// backlog: the library listens with a backlog of 5, so a burst of parallel connects would wait for SYN
// retransmits. Answers the port (not above 0 when binding failed).
inline int bind_loopback(httplib::Server& server, int backlog) {
  auto listen_fd = std::make_shared<int>(-1);
  server.set_socket_options([listen_fd](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (*listen_fd < 0) *listen_fd = sock;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (backlog > 0 && *listen_fd >= 0) ::listen(*listen_fd, backlog);
  return port;
}

}  // namespace tolvar::test
