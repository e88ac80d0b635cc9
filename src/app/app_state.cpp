/*
 * Builds the AppState and connects its stores, services and providers. The order of steps matters:
 * the data folder and the log file come first, then the settings store, which the offline check,
 * the connectivity monitor, the presence service and the CurseForge provider are given. The
 * callbacks made here capture the service they need and not the AppState itself.
 */
#include "app/app_state.hpp"

#include "base/http_profiles.hpp"
#include "base/paths.hpp"
#include "services/accounts/session_store.hpp"
#include "services/skins/mineskin.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"

namespace tolvar {

namespace {

// The Discord presence and the hooks through which the settings commands and the launch reach it.
void build_presence_service(AppState& state, discord_rpc::DiscordTimings timings,
                            std::function<servers::PingResult(std::string_view)> ping) {
  discord_rpc::launcher_start_time();
  state.discord = std::make_shared<discord_rpc::DiscordState>();
  // Both names share one slot, so game_activity has to exist before this function runs; otherwise
  // a null pointer would be copied.
  state.discord->current_activity = state.game_activity;
  // The port is cut off at the last colon: "host:25565" gives "host". Without a colon rfind()
  // returns npos and substr() keeps the whole text.
  const auto& featured = state.endpoints.featured_server;
  auto presence = discord_rpc::Presence::create({
      .settings = state.settings_store,
      .state = state.discord,
      .launcher_site = state.endpoints.launcher_site,
      .featured_server_host = featured.substr(0, featured.rfind(':')),
      .pool = state.pool,
      .timings = timings,
      .ping = std::move(ping),
  });
  state.presence = std::make_unique<discord_rpc::PresenceOwner>(presence);
  auto& hooks = state.presence_hooks;
  hooks.start_presence = [presence] { presence->start_presence(); };
  hooks.clear_presence = [presence] { presence->clear_presence(); };
  hooks.refresh_game_presence = [presence] { presence->refresh_game_presence(); };
  hooks.send_game_presence = [presence](const discord_rpc::GameActivity& a) { presence->record_game(a); };
  hooks.observe_game_line = [presence](const std::string& id, std::string_view line) {
    presence->observe_game_line(id, line);
  };
}

}  // namespace

std::unique_ptr<AppState> build_app_state(AppOptions options) {
  auto state = std::make_unique<AppState>();
  // A sink that stands in for a missing one spares the services a null check.
  state->events = options.events ? options.events : std::make_shared<NullEventSink>();
  state->endpoints = std::move(options.endpoints);
  state->pool = &ThreadPool::shared();
  state->sign_in_window = std::move(options.sign_in_window);
  state->mineskin_api_key = skins::configured_mineskin_api_key();

  state->data_dir = options.data_dir.empty() ? resolve_data_dir() : options.data_dir;
  // Has to come before log::set_file(), whose file lies in a folder below the data folder.
  ensure_data_dirs(state->data_dir);
  log::set_file(state->data_dir / "logs" / "launcher.log");

  state->settings_store = settings::SettingsStore::open(settings_file(state->data_dir));
  // Reads the setting at each call instead of once, so a change of the offline mode is seen while
  // the program runs. The offline switch and the Minecraft service get the same check, and the
  // captured pointer keeps the store alive for them.
  const auto always_offline = [store = state->settings_store] {
    return settings::read_settings(store).offline_mode == settings::OfflineMode::alwaysoffline;
  };
  state->offline_switch = std::make_unique<OfflineSwitch>(always_offline);

  state->connectivity = std::make_shared<network::ConnectivityMonitor>(
      state->events, state->settings_store, HttpClient(connectivity_http_profile()),
      state->endpoints.modrinth, state->endpoints.connectivity_check);
  state->connectivity_task =
      std::make_unique<network::ConnectivityTask>(state->connectivity, options.connectivity_interval);

  // The version-manifest cache; its writes fail on their own (and are ignored) when it cannot be made.
  try {
    fs::create_dirs(mojang_cache_dir(state->data_dir), 0700);
  } catch (const std::filesystem::filesystem_error& e) {
    log::warn("startup", std::string("cannot make the version cache folder: ") + e.what());
  }

  state->instance_store =
      options.open_instance_store_later
          ? std::make_shared<instance::InstanceStore>(instances_file(state->data_dir), state->data_dir)
          : instance::open_instance_store(state->data_dir);
  state->download_manager = download::DownloadManager(state->events, state->data_dir);
  state->minecraft_service = minecraft::make_minecraft_service(state->data_dir, state->endpoints,
                                                               state->download_manager, always_offline);
  state->loaders = make_loader_providers(state->endpoints);
  state->session_store = std::make_shared<accounts::SessionStore>(state->data_dir / "auth.json");
  state->java_search = java::default_java_search_roots(state->data_dir);
  state->running_games = std::make_shared<launch::RunningGames>();
  state->process_stats = std::make_shared<ProcessStatsReader>();
  state->game_activity = std::make_shared<discord_rpc::GameActivitySlot>();
  // One trailing slash is dropped from the feed address, so "feed/" and "feed" give the same base;
  // an empty address stays empty.
  state->updater = std::make_shared<updater::UpdaterState>(updater::UpdaterSetup{
      .feed_base = state->endpoints.update_feed.ends_with('/')
                       ? state->endpoints.update_feed.substr(0, state->endpoints.update_feed.size() - 1)
                       : state->endpoints.update_feed,
      .public_key = options.update_public_key.empty() ? TOLVAR_UPDATE_PUBLIC_KEY : options.update_public_key,
      .current_version = updater::kRunningVersion,
      .executable = std::move(options.update_executable),
      .restart_args = std::move(options.restart_args),
      .failed_install_record = state->data_dir / "update_install_failed.json",
      .package_folder = download_temp_dir(state->data_dir),
  });
  state->pending_join = std::make_shared<join_link::PendingJoin>();
  // Called this late because it reads endpoints, pool, settings_store and game_activity from the
  // state.
  build_presence_service(*state, std::move(options.discord_timings), std::move(options.presence_ping));
  // The lambda holds its own pointer to the monitor and asks it at each call, so the provider sees
  // the current connection state and not the one at start-up.
  state->modrinth = providers::make_modrinth_provider(
      state->data_dir, state->endpoints.modrinth,
      [connectivity = state->connectivity] { return connectivity->is_online(); });
  state->curseforge = providers::make_curseforge_provider(state->endpoints.curseforge, state->settings_store);
  return state;
}

}  // namespace tolvar
