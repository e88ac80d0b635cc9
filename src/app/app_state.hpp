// The application state: everything the commands share for the whole run, built once before the first
// command. Members are created by build_app_state() and never replaced; each guards its own contents.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/endpoints.hpp"
#include "base/event_sink.hpp"
#include "commands/command_context.hpp"
#include "platform/sign_in_window.hpp"
#include "services/discord_rpc/discord_worker.hpp"
#include "services/discord_rpc/presence.hpp"
#include "services/network/connectivity_monitor.hpp"
#include "services/servers/server_ping.hpp"
#include "util/http_client.hpp"

namespace tolvar {

// What the host hands to build_app_state().
struct AppOptions {
  std::shared_ptr<EventSink> events;             // where services emit events; never null
  Endpoints endpoints;                           // base addresses of the outside services
  std::filesystem::path data_dir;                // empty: resolve from the environment
  std::shared_ptr<SignInWindow> sign_in_window;  // null where no window can be shown (devhost, tests)
  // The minisign key line update packages are verified against; empty: the key built into the program.
  std::string update_public_key;
  // The executable an update replaces and the arguments it restarts with; empty: updates cannot be installed.
  std::filesystem::path update_executable;
  std::vector<std::string> restart_args;
  // Pause between the end of one connectivity check and the start of the next.
  std::chrono::milliseconds connectivity_interval = std::chrono::seconds(20);
  // The Discord presence's waits, and the ping of a shown public server (unset: the real ping).
  discord_rpc::DiscordTimings discord_timings;
  std::function<servers::PingResult(std::string_view)> presence_ping;
  // The instance store is made unread, for its opener to fill (InstanceStore::open); until then every command
  // of an instance waits.
  bool open_instance_store_later = false;
};

// The application state: the command context (the members the commands share) and the background work the
// application owns.
struct AppState : CommandContext {
  // While the always-offline setting is on, no request of the process leaves the machine (declared first, so
  // it stays installed until the background work below has stopped).
  std::unique_ptr<OfflineSwitch> offline_switch;
  // The join-event worker, started by the setup hook.
  std::unique_ptr<discord_rpc::DiscordWorker> discord_worker;
  // The setup hook's reading of the instance store and removal of what a killed run left, then its sweep of
  // the stored game folders (uses no member but the shared store).
  std::jthread leftover_sweep;
  // Background work owned by the state; stopped when the state is destroyed (declared last, so it stops
  // before any member it uses is gone).
  std::unique_ptr<network::ConnectivityTask> connectivity_task;
};

// Builds the state: resolves and makes the data folder, loads the stores, starts background work.
// Throws std::filesystem::filesystem_error for the first data sub-folder that cannot be made; throws
// std::runtime_error with "app data dir must be resolvable: ..." when the folder cannot be resolved.
std::unique_ptr<AppState> build_app_state(AppOptions options);

}  // namespace tolvar
