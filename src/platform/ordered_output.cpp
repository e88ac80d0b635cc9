/*
 * Merges two output streams into one ordered queue of datagrams. open() binds a receiver and two
 * connected senders to kernel-chosen addresses, hands the senders to the caller and keeps their
 * addresses in the reader. next() empties the queue through receive(), which matches each
 * datagram's source address to a stream, and sleeps in poll() when nothing is waiting. The end of
 * the process only sets a flag; the queue is drained once more before next() reports the end.
 * watch_process() has to come before next(), since without a process id the wait fails and counts
 * as an end.
 */
#include "platform/ordered_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>

namespace tolvar {
namespace {

// What one write() of the child may carry at most; the kernel caps it at twice net.core.wmem_max.
constexpr int kSendBuffer = 4 << 20;

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes its descriptor unless release() has handed it on, so a throw halfway through open()
// leaves no socket behind.
struct SocketFd {
  int fd = -1;
  ~SocketFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A datagram socket bound to a fresh abstract address chosen by the kernel; answers that address.
std::string bind_anywhere(int fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Passing only the family's length asks Linux to pick an unused abstract address.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sa_family_t)) != 0) fail("bind");
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname");
  // An abstract address starts with a NUL byte and has no terminator, so the string is built from
  // the returned length; reading it as a C string would give an empty name.
  return std::string(addr.sun_path, len - offsetof(sockaddr_un, sun_path));
}

int datagram_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  return fd;
}

}  // namespace

OrderedOutput::Opened OrderedOutput::open() {
  SocketFd receiver{datagram_socket()};
  const std::string name = bind_anywhere(receiver.fd);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, name.data(), name.size());
  // Every byte within the length belongs to an abstract name, so the exact length is passed; the
  // full structure size would name a different address.
  const auto to_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());

  SocketFd senders[2] = {{datagram_socket()}, {datagram_socket()}};
  std::string names[2];
  int send_buffer = 0;
  for (int i = 0; i < 2; ++i) {
    names[i] = bind_anywhere(senders[i].fd);
    ::setsockopt(senders[i].fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    socklen_t size = sizeof send_buffer;
    // The size is read back because the kernel limits the request and then doubles it: with a
    // wmem_max of 212992, asking for 4 MiB gives 425984. A refused setsockopt() is harmless for
    // the same reason.
    if (::getsockopt(senders[i].fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, &size) != 0) fail("getsockopt");
    // Connected, so the child's plain write(), which carries no address, reaches the receiver.
    if (::connect(senders[i].fd, reinterpret_cast<const sockaddr*>(&to), to_len) != 0) fail("connect");
  }

  std::unique_ptr<OrderedOutput> reader(new OrderedOutput());
  reader->out_name_ = std::move(names[0]);
  reader->err_name_ = std::move(names[1]);
  // No datagram is larger than the sender's buffer.
  reader->buffer_size_ = static_cast<std::size_t>(send_buffer > 65536 ? send_buffer : 65536);
  reader->buffer_.reset(new char[reader->buffer_size_]);
  reader->fd_ = receiver.release();
  // The caller now owns both sender descriptors and has to close them.
  return Opened{std::move(reader), senders[0].release(), senders[1].release()};
}

OrderedOutput::~OrderedOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (exit_fd_ >= 0) ::close(exit_fd_);
}

void OrderedOutput::watch_process(pid_t pid, int pidfd) {
  pid_ = pid;
  // The duplicate lets the owner close its own pidfd at any time. If there is none, or duplicating
  // fails, `exit_fd_` stays negative and next() asks process_ended() instead.
  if (pidfd >= 0) exit_fd_ = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
}

bool OrderedOutput::process_ended() const {
  siginfo_t info{};
  // Reaped by its owner already (ECHILD) counts as ended.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;
  // With WNOHANG a running child also gives success, but `si_pid` stays 0.
  return info.si_pid != 0;
}

OrderedOutput::Received OrderedOutput::receive(OutputStream& stream, std::string& bytes) {
  sockaddr_un from{};
  socklen_t from_len = sizeof from;
  // Does not block, so that next() can look at the end of the process whenever the queue is empty.
  // A result of 0 is an empty datagram, not an end of file.
  const ssize_t n = ::recvfrom(fd_, buffer_.get(), buffer_size_, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Received::empty;
    error_ = std::string("recvfrom: ") + std::strerror(errno);
    return Received::failed;
  }
  // A sender without an address yields an empty name, which matches neither stream and so counts
  // as foreign.
  const std::string_view sender(from.sun_path, from_len > offsetof(sockaddr_un, sun_path)
                                                   ? from_len - offsetof(sockaddr_un, sun_path)
                                                   : 0);
  if (sender == out_name_) {
    stream = OutputStream::out;
  } else if (sender == err_name_) {
    stream = OutputStream::err;
  } else {
    return Received::foreign;
  }
  bytes.assign(buffer_.get(), static_cast<std::size_t>(n));
  return Received::ours;
}

bool OrderedOutput::next(OutputStream& stream, std::string& bytes) {
  while (true) {
    switch (receive(stream, bytes)) {
      case Received::ours:
        return true;
      case Received::foreign:
        // Continues the outer loop, while the break below only leaves the switch and goes on to
        // wait.
        continue;
      case Received::failed:
        return false;
      case Received::empty:
        break;
    }
    // Everything the process wrote is queued by the time it has ended: once the queue is empty after its
    // end, the output is complete (what its own children write later is not read).
    if (ended_) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {exit_fd_, POLLIN, 0}};
    const bool by_fd = exit_fd_ >= 0;
    // A pidfd becomes readable when the process ends, so the wait can be unlimited. Without one,
    // poll() wakes every 100 ms to ask.
    const int n = ::poll(fds, by_fd ? 2 : 1, by_fd ? -1 : 100);
    if (n < 0 && errno != EINTR) {
      error_ = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // Here an interrupted poll() has left `revents` without meaning, so the wait starts over.
    // Without a pidfd, a time-out has to go on to the check below.
    if (n <= 0 && by_fd) continue;
    // Does not return yet: the process may have written between the last receive() and its end, so
    // the loop reads until the queue is empty.
    if (by_fd ? fds[1].revents != 0 : process_ended()) ended_ = true;
  }
}

}  // namespace tolvar
