// What every command body receives: the members shared for the whole run and, bound to them, the context of
// each service area. The application builds one (its state extends it) before the first command; members are
// set then and never replaced, and each guards its own contents. Neither copied nor moved: the area
// contexts borrow the members of this very object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/endpoints.hpp"
#include "base/event_sink.hpp"
#include "platform/proc_stats.hpp"
#include "platform/sign_in_window.hpp"
#include "services/accounts/accounts_context.hpp"
#include "services/crash/crash_context.hpp"
#include "services/discord_rpc/discord_state.hpp"
#include "services/discord_rpc/game_activity.hpp"
#include "services/discord_rpc/presence.hpp"
#include "services/discord_rpc/presence_hooks.hpp"
#include "services/download/download_manager.hpp"
#include "services/evolution/evolution_context.hpp"
#include "services/health/health_context.hpp"
#include "services/instance/instance_store.hpp"
#include "services/java/java_context.hpp"
#include "services/java/java_discovery.hpp"
#include "services/join_link/join_link.hpp"
#include "services/launch/launch_context.hpp"
#include "services/launch/running_games.hpp"
#include "services/loaders/loader_provider.hpp"
#include "services/minecraft/minecraft_service.hpp"
#include "services/modpack/modpack_context.hpp"
#include "services/mods/content_context.hpp"
#include "services/network/connectivity_monitor.hpp"
#include "services/providers/curseforge/curseforge_provider.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/settings/settings_store.hpp"
#include "services/skins/skins_context.hpp"
#include "services/updater/updater_state.hpp"

namespace tolvar {

class ThreadPool;

struct CommandContext {
  CommandContext() = default;
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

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
  discord_rpc::PresenceHooks presence_hooks;
  std::shared_ptr<updater::UpdaterState> updater;      // the pending update of the self-updater
  std::shared_ptr<discord_rpc::DiscordState> discord;  // shares `game_activity` as its current activity
  std::unique_ptr<discord_rpc::PresenceOwner> presence;
  std::shared_ptr<join_link::PendingJoin> pending_join;  // the start-up join link's target

  // The service areas' contexts, each borrowing the members above.
  accounts::AccountsContext accounts{
      .session_store = session_store,
      .settings_store = settings_store,
      .events = events,
      .endpoints = endpoints,
      .sign_in_window = sign_in_window,
  };
  java::JavaContext java{
      .data_dir = data_dir,
      .download_manager = download_manager,
      .endpoints = endpoints,
      .settings_store = settings_store,
      .java_search = java_search,
  };
  launch::LaunchContext launch{
      .accounts = accounts,
      .java = java,
      .data_dir = data_dir,
      .settings_store = settings_store,
      .instance_store = instance_store,
      .minecraft_service = minecraft_service,
      .loaders = loaders,
      .java_search = java_search,
      .running_games = running_games,
      .game_activity = game_activity,
      .presence_hooks = presence_hooks,
      .events = events,
      .endpoints = endpoints,
      .pool = pool,
  };
  skins::SkinsContext skins{
      .accounts = accounts,
      .data_dir = data_dir,
      .endpoints = endpoints,
      .mineskin_api_key = mineskin_api_key,
  };
  mods::ContentContext content{
      .instance_store = instance_store,
      .modrinth = modrinth,
      .curseforge = curseforge,
      .download_manager = download_manager,
  };
  health::HealthContext health{
      .launch = launch,
      .content = content,
      .data_dir = data_dir,
      .settings_store = settings_store,
      .instance_store = instance_store,
      .minecraft_service = minecraft_service,
      .loaders = loaders,
      .java_search = java_search,
      .running_games = running_games,
      .modrinth = modrinth,
  };
  crash::CrashContext crash{
      .java = java,
      .health = health,
      .content = content,
      .instance_store = instance_store,
      .running_games = running_games,
      .session_store = session_store,
      .modrinth = modrinth,
      .endpoints = endpoints,
  };
  modpack::ModpackContext modpack{
      .content = content,
      .data_dir = data_dir,
      .settings_store = settings_store,
      .instance_store = instance_store,
      .download_manager = download_manager,
      .modrinth = modrinth,
      .curseforge = curseforge,
      .endpoints = endpoints,
  };
  evolution::EvolutionContext evolution{
      .content = content,
      .data_dir = data_dir,
      .settings_store = settings_store,
      .instance_store = instance_store,
      .minecraft_service = minecraft_service,
      .loaders = loaders,
      .modrinth = modrinth,
      .curseforge = curseforge,
  };
};

}  // namespace tolvar
