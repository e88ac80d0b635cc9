/*
 * Keeps one running copy per runtime folder and passes a later copy's folder, arguments and
 * activation token to it. A lock on instance.lock decides the role in acquire(): the winner binds
 * the socket, and a loser sends its message there and waits for "ok". Connections made before
 * listen() starts the serving thread wait in the socket's backlog. That thread takes one
 * connection at a time through answer() until the destructor wakes it through a pipe.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/app_identity.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kPeerTimeoutSeconds = 5;

// Reads errno, so nothing that could change it may run between the failed call and this one.
std::runtime_error os_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
}

// The folder must be ours alone: a real folder, owned by this user, closed to everyone else.
void ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error("cannot create " + dir.string());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw os_error("cannot inspect " + dir.string());
  // lstat does not follow links, so a symbolic link in the folder's place is refused as well. The
  // mask 077 covers group and others: 0700 passes, while 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    throw std::runtime_error("refusing to use " + dir.string() + ": not a folder private to this user");
  }
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison is >= because the terminating zero must fit in sun_path too.
  if (text.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd, std::chrono::milliseconds limit = std::chrono::seconds(kPeerTimeoutSeconds)) {
  // The lower bound matters: a zero timeval means no time-out at all, and the caller's remaining
  // time may be zero or negative. 2350 ms becomes 2 s and 350000 µs. The limit applies to each
  // send or recv call, not to the whole exchange.
  limit =
      std::clamp(limit, std::chrono::milliseconds(10), std::chrono::milliseconds(kPeerTimeoutSeconds * 1000));
  timeval tv{static_cast<time_t>(limit.count() / 1000),
             static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a peer that has gone away an ordinary error; otherwise SIGPIPE could end
    // the process. A time-out also ends in false.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string encode(const HandOver& self) {
  Json message = Json::object();
  message["cwd"] = self.cwd;
  message["args"] = self.args;
  message["activation_token"] = self.activation_token;
  std::string body = json::dump_compact(message);
  const auto size = static_cast<std::uint32_t>(body.size());
  // The length goes first, high byte first: a body of 300 bytes is preceded by 0, 0, 1, 44, which
  // answer() puts together again as 1 * 256 + 44.
  std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
  return frame + body;
}

HandOver decode(std::string_view body) {
  const Json message = json::parse_strict(body);
  HandOver out;
  out.cwd = json::as_string(json::require(message, "cwd"));
  const Json& args = json::require(message, "args");
  json::expect_array(args);
  for (const auto& arg : args) out.args.push_back(json::as_string(arg));
  if (const Json* token = json::optional_field(message, "activation_token"))
    out.activation_token = json::as_string(*token);
  return out;
}

// Answers true once the running copy confirmed it received `frame`; false when nobody listens yet.
bool try_hand_over(const std::filesystem::path& socket_path, const std::string& frame,
                   std::chrono::milliseconds limit) {
  const sockaddr_un addr = socket_address(socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw os_error("cannot create a socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A failed connect is not an error, since the lock holder may not have bound its socket yet;
  // acquire() tries again.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  if (!peer_is_same_user(fd)) throw std::runtime_error("the running copy belongs to another user");
  set_timeouts(fd, limit);
  if (!send_all(fd, frame.data(), frame.size())) return false;
  char reply[2];
  return recv_all(fd, reply, 2) && reply[0] == 'o' && reply[1] == 'k';
}

}  // namespace

std::filesystem::path instance_runtime_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::filesystem::path(runtime) / kAppIdentifier;
  }
  return std::filesystem::temp_directory_path() /
         (std::string(kAppIdentifier) + "-" + std::to_string(static_cast<unsigned long>(::getuid())));
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const HandOver& self, const Options& options) {
  ensure_private_dir(options.dir);
  const auto lock_path = options.dir / "instance.lock";
  const auto socket_path = options.dir / "instance.sock";
  // Called only for its exception, so a path that is too long fails before the lock is taken.
  socket_address(socket_path);
  const std::string frame = encode(self);
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;

  for (;;) {
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) throw os_error("cannot open " + lock_path.string());
    // The kernel drops the lock when its holder dies, so a leftover lock file blocks nobody. The
    // descriptor goes into `instance` at once, so a later throw releases the lock through the
    // destructor.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      std::unique_ptr<SingleInstance> instance(new SingleInstance());
      instance->lock_fd_ = lock_fd;
      instance->socket_path_ = socket_path;
      // The lock proves no copy is listening, so a socket file left here belongs to a copy that died.
      ::unlink(socket_path.c_str());
      instance->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (instance->listen_fd_ < 0) throw os_error("cannot create a socket");
      const sockaddr_un addr = socket_address(socket_path);
      if (::bind(instance->listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        throw os_error("cannot bind " + socket_path.string());
      }
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(instance->listen_fd_, 16) != 0) throw os_error("cannot listen on " + socket_path.string());
      return instance;
    }
    const int lock_errno = errno;
    ::close(lock_fd);
    if (lock_errno != EWOULDBLOCK) {
      errno = lock_errno;
      throw os_error("cannot lock " + lock_path.string());
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (try_hand_over(socket_path, frame, left)) {
      std::unique_ptr<SingleInstance> instance(new SingleInstance());
      instance->role_ = Role::handed_over;
      return instance;
    }
    // Checked after the attempt, so even a zero connect_timeout gets one try. Each round starts
    // again with the lock, so this copy becomes the primary if the other one exits meanwhile.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("another copy of the launcher is running but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::~SingleInstance() {
  // The thread must end before its descriptors are closed; join() also waits for an answer in
  // progress. The socket file is then removed while the lock is still held, because after its
  // release a new copy could have bound the same path.
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] auto ignored = ::write(wake_pipe_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : {wake_pipe_[0], wake_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::listen(std::function<void(HandOver)> on_hand_over) {
  if (role_ != Role::primary || thread_.joinable()) return;
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw os_error("cannot create a pipe");
  // Stored before the thread starts, since serve() may need it at once. The callback runs on that
  // thread.
  on_hand_over_ = std::move(on_hand_over);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so shutdown wins over a waiting connection. The byte
    // in the pipe is never read.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void SingleInstance::answer(int connection) {
  if (!peer_is_same_user(connection)) return;
  set_timeouts(connection);
  unsigned char header[4];
  if (!recv_all(connection, reinterpret_cast<char*>(header), 4)) return;
  // Each byte is widened before the shift, because a high byte of 128 or more shifted by 24 would
  // not fit in an int.
  const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                           (std::size_t{header[2]} << 8) | std::size_t{header[3]};
  // Checked before the buffer is allocated, so the announced length cannot ask for more than 1
  // MiB.
  if (size > kMaxMessage) return;
  std::string body(size, '\0');
  if (!recv_all(connection, body.data(), size)) return;
  HandOver received;
  try {
    received = decode(body);
  } catch (const std::exception& e) {
    log::warn("single-instance", "unreadable hand-over message: " + describe_failure(e));
    return;
  }
  // "ok" follows only after the callback returns, so its running time counts against the sender's
  // receive limit and it should be short.
  on_hand_over_(std::move(received));
  send_all(connection, "ok", 2);
}

}  // namespace tolvar
