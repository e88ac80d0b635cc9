// The shared Discord members of the application state, created empty with it and kept for the whole run, and
// the waits of the presence and the worker (tests shorten them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/discord_ipc.hpp"
#include "services/discord_rpc/game_activity.hpp"

namespace tolvar::discord_rpc {

struct DiscordTimings {
  std::chrono::milliseconds exchange_limit{5000};      // connect + handshake, and each activity's reply
  std::chrono::milliseconds settings_poll{5000};       // worker: presence off
  std::chrono::milliseconds connect_backoff{15000};    // worker: failed connect or subscription
  std::chrono::milliseconds broken_backoff{5000};      // worker: connection broke
  std::chrono::milliseconds join_request_wait{60000};  // worker: the pages' answer to a join request
  std::chrono::milliseconds page_debounce{1500};       // set_discord_page burst
  std::chrono::milliseconds world_lookup_pause{1000};  // between world lookups (8 at most)
  std::chrono::milliseconds advancement_shown{60000};  // an advancement's time on the presence
  std::chrono::milliseconds server_refresh{60000};     // re-ping of a public server
};

// The one presence connection; the lock is held across each whole exchange.
struct PresenceConnection {
  std::mutex mutex;
  std::unique_ptr<discord_ipc::Connection> connection;
};

// The answer channel of the join request the worker waits on, if any.
struct PendingJoinRequest {
  std::mutex mutex;
  std::shared_ptr<std::promise<bool>> sender;
};

struct DiscordState {
  PresenceConnection presence;
  PendingJoinRequest pending_join_request;
  std::shared_ptr<GameActivitySlot> current_activity = std::make_shared<GameActivitySlot>();
  std::mutex page_mutex;
  std::optional<std::string> discord_page;  // at most 64 characters, never blank
  std::atomic<std::uint64_t> discord_page_generation{0};
};

// The pages' answer to the waiting join request: hands `accept` to it when one waits. Never fails.
void respond_discord_join_request(DiscordState& state, bool accept);

}  // namespace tolvar::discord_rpc
