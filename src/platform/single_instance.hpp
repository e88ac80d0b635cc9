// One copy per user: the first copy holds a lock in a user-only runtime folder and listens on a Unix socket
// beside it; a later copy sends its working folder and arguments there and ends. Only a peer of the same user
// is answered. acquire() runs on the start-up thread; the listener delivers hand-overs on a thread of its
// own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvar {

struct HandOver {
  std::string cwd;
  std::vector<std::string> args;  // program path first
  // The desktop's activation token of the later copy (DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN), so the
  // window manager lets the first copy take the focus; empty when started without one.
  std::string activation_token;
};

// $XDG_RUNTIME_DIR/com.tolvarlauncher.app, or a user-only folder in the temporary folder when the session
// has no runtime folder.
std::filesystem::path instance_runtime_dir();

class SingleInstance {
 public:
  enum class Role { primary, handed_over };

  struct Options {
    std::filesystem::path dir = instance_runtime_dir();
    // How long a later copy keeps trying to reach a first copy that holds the lock but is not listening yet.
    std::chrono::milliseconds connect_timeout{10000};
  };

  // Becomes the first copy, or hands `self` over to the running one. Throws std::runtime_error when neither
  // is possible (an unsafe folder, a first copy that never answers).
  static std::unique_ptr<SingleInstance> acquire(const HandOver& self, const Options& options);
  static std::unique_ptr<SingleInstance> acquire(const HandOver& self) { return acquire(self, Options{}); }

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // First copy only: starts answering later copies; `on_hand_over` runs on the listener thread, once per
  // accepted hand-over, before the sender is told it was received.
  void listen(std::function<void(HandOver)> on_hand_over);

 private:
  SingleInstance() = default;
  void serve();
  void answer(int connection);

  Role role_ = Role::primary;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::function<void(HandOver)> on_hand_over_;
  std::thread thread_;
};

}  // namespace tolvar
