// The application state: everything the commands share for the whole run, built once before the first
// command. Members are created by build_app_state() and never replaced; each guards its own contents.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/endpoints.hpp"
#include "base/event_sink.hpp"
#include "platform/proc_stats.hpp"
#include "platform/sign_in_window.hpp"
#include "services/discord_rpc/discord_worker.hpp"
#include "services/discord_rpc/game_activity.hpp"
#include "services/discord_rpc/presence.hpp"
#include "services/download/download_manager.hpp"
#include "services/instance/instance_store.hpp"
#include "services/java/java_discovery.hpp"
#include "services/join_link/join_link.hpp"
#include "services/launch/running_games.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/network/connectivity_monitor.hpp"
#include "services/providers/curseforge/curseforge_provider.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/settings/settings_store.hpp"
#include "services/updater/updater_state.hpp"

namespace tolvar {

class ThreadPool;
namespace accounts {
class SessionStore;
}
struct AppState;

// The Discord presence's part in the settings commands, filled in when the presence is built. Each runs after
// the settings save with no settings lock held; failures stay inside. An empty hook does nothing.
struct PresenceHooks {
  std::function<void(AppState&)> start_presence;  // discord_rpc_enabled switched on
  std::function<void(AppState&)> clear_presence;  // discord_rpc_enabled switched off
  std::function<void(AppState&)>
      refresh_game_presence;                       // discord_join_mode changed: rebuild a game's activity
  discord_rpc::PresenceSender send_game_presence;  // a launched game's activity changed; runs on a pool task
  // A launched game's standard-output line (instance id, line); never waits.
  std::function<void(const std::string&, std::string_view)> observe_game_line;
};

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
  std::function<instance::PingResult(std::string_view)> presence_ping;
};

struct AppState {
  // Members in the order they are built.
  std::filesystem::path data_dir;
  settings::SettingsStore settings_store{{}, {}};
  std::shared_ptr<network::ConnectivityMonitor> connectivity;
  std::shared_ptr<instance::InstanceStore> instance_store;  // instances.json
  std::shared_ptr<accounts::SessionStore> session_store;    // auth.json
  // Wiring shared by every member.
  std::shared_ptr<EventSink> events;
  Endpoints endpoints;
  ThreadPool* pool = nullptr;
  std::shared_ptr<SignInWindow> sign_in_window;
  std::string mineskin_api_key;  // empty: uploads to MineSkin are not set up; never logged or answered
  // Where Java discovery looks (tests replace it).
  java::JavaSearchRoots java_search;
  download::DownloadManager download_manager;  // the one download service (tasks, permits, progress events)
  minecraft::MinecraftService minecraft_service;        // version manifest, version files, game installation
  LoaderProviders loaders;                              // Fabric, Forge, NeoForge, Quilt
  std::shared_ptr<launch::RunningGames> running_games;  // games started in this run, their logs and exits
  std::shared_ptr<ProcessStatsReader> process_stats;    // per-process counters between measurements
  std::shared_ptr<discord_rpc::GameActivitySlot>
      game_activity;  // the activity of the game being played, for presence
  // The content providers, picked by ContentSource (content_provider_for in commands/content_args.hpp).
  std::shared_ptr<providers::ModrinthProvider> modrinth;
  std::shared_ptr<providers::CurseForgeProvider> curseforge;
  PresenceHooks presence_hooks;
  std::shared_ptr<updater::UpdaterState> updater;      // the pending update of the self-updater
  std::shared_ptr<discord_rpc::DiscordState> discord;  // shares `game_activity` as its current activity
  std::unique_ptr<discord_rpc::PresenceOwner> presence;
  std::shared_ptr<join_link::PendingJoin> pending_join;  // the start-up join link's target
  // The join-event worker, started by the setup hook.
  std::unique_ptr<discord_rpc::DiscordWorker> discord_worker;
  // Background work owned by the state; stopped when the state is destroyed (declared last, so it stops
  // before any member it uses is gone).
  std::unique_ptr<network::ConnectivityTask> connectivity_task;
};

// Builds the state: resolves and makes the data folder, loads the stores, starts background work.
// Throws std::filesystem::filesystem_error for the first data sub-folder that cannot be made; throws
// std::runtime_error with "app data dir must be resolvable: ..." when the folder cannot be resolved.
std::unique_ptr<AppState> build_app_state(AppOptions options);

}  // namespace tolvar
