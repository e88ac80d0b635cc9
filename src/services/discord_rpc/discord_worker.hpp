// The join-event side of Discord: a second connection of its own thread that subscribes to the two join
// events and turns them into page events ("discord://join", "discord://join_request" and
// "discord://join_request_resolved"), answering each join request with the pages' decision (accept within the
// wait, else decline).
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "base/event_sink.hpp"
#include "services/discord_rpc/discord_state.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::discord_rpc {

struct WorkerConfig {
  settings::SettingsStore settings;
  std::shared_ptr<DiscordState> state;
  std::shared_ptr<EventSink> events;
  std::string built_in_client_id;
  DiscordTimings timings;
};

// Cycles until `stop`: settings, connect, subscribe, listen, back off. Never throws.
void run_discord_worker(const WorkerConfig& config, std::stop_token stop);

// The worker on its own thread for the owner's lifetime; the destructor stops and joins it.
class DiscordWorker {
 public:
  explicit DiscordWorker(WorkerConfig config);

 private:
  WorkerConfig config_;
  std::jthread thread_;
};

}  // namespace tolvar::discord_rpc
