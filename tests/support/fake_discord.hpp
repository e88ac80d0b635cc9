// A stand-in for the local Discord client: a Unix socket server at <folder>/discord-ipc-0 speaking the
// channel's framing. It answers the handshake with READY and every command with a reply of the same cmd
// (SET_ACTIVITY with "ERROR" while `refuse_activities`), records every frame per connection, and pushes
// DISPATCH events to a connection on request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/json.hpp"

namespace tolvar::test {

struct DiscordFrame {
  int connection = 0;  // 0, 1, ... in accept order
  Json message;        // the handshake included
};

class FakeDiscord {
 public:
  explicit FakeDiscord(const std::filesystem::path& folder);
  ~FakeDiscord();

  std::vector<DiscordFrame> frames() const;
  // Ordinary frames whose "cmd" is `cmd`.
  std::vector<DiscordFrame> commands(std::string_view cmd) const;
  // Waits until at least `count` frames with that cmd arrived.
  bool wait_for(std::string_view cmd, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int connections() const;
  // Sends a DISPATCH of `evt` with `data` to the connection that subscribed to join events.
  void dispatch(std::string_view evt, const Json& data);
  // Closes every open connection (the client quits), keeps listening.
  void drop_connections();

  std::atomic<bool> refuse_activities{false};
  std::atomic<bool> ping_before_reply{false};

 private:
  void serve(int fd, int index);
  std::filesystem::path path_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<DiscordFrame> frames_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  int subscriber_fd_ = -1;
  std::mutex write_mutex_;
  bool stopping_ = false;
};

}  // namespace tolvar::test
