#include "app/startup.hpp"

#include <optional>

#include "app/join_links.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

std::unique_ptr<AppState> init_app_state(SetupEnv& env) {
  std::unique_ptr<AppState> state;
  try {
    env.options.events = env.events;
    state = build_app_state(std::move(env.options));
  } catch (const std::exception& e) {
    throw StartupError(std::string("failed to initialize application state: ") + e.what());
  }
  if (env.flags) {
    env.flags->install_on_close_flag.exchange(
        settings::read_settings(state->settings_store).updates.install_on_close);
  }
  state->pending_join = env.pending_join;
  (*state->presence)->start_presence();
  state->discord_worker = std::make_unique<discord_rpc::DiscordWorker>(discord_rpc::WorkerConfig{
      .settings = state->settings_store,
      .state = state->discord,
      .events = state->events,
      .built_in_client_id = (*state->presence)->config().built_in_client_id,
      .timings = (*state->presence)->config().timings,
  });
  return state;
}

}  // namespace

std::unique_ptr<AppState> setup_hook(SetupEnv env) {
  if (env.register_link_scheme) {
    try {
      env.register_link_scheme();
    } catch (const std::exception& e) {
      // A desktop without a writable applications folder still runs the launcher.
      log::warn("startup", "link scheme not registered: " + describe_failure(e));
    }
  }

  // Managed slots of later subsystems are registered here, in this order: the empty PendingJoin, then the
  // empty UpdaterState.
  env.pending_join = std::make_shared<join_link::PendingJoin>();

  if (env.deep_links) store_startup_join(env.deep_links->current(), *env.pending_join);

  {
    WindowHost* host = env.window_host;
    EventSink* events = env.events.get();
    env.events->listen(std::string(kNewUrlEvent), [host, events](const Json& payload) {
      handle_deep_link_urls(payload, host, *events);
    });
  }

  // Taken before this run writes anything: what changed before it is a killed run's.
  const std::timespec started = fs::file_clock_now();
  env.options.open_instance_store_later = true;
  auto state = init_app_state(env);
  state->leftover_sweep =
      std::jthread([store = state->instance_store, data = state->data_dir, started](std::stop_token stop) {
        instance::LoadedInstances loaded;
        try {
          loaded = instance::load_instances(store->file());
        } catch (const std::exception& e) {
          // Opened empty, with the file kept aside at the first save, rather than holding every command.
          log::error("startup", "the instances were not read: " + describe_failure(e));
          loaded = {{}, true};
        }
        // Each game folder is held for its sweep before the store lets any command of an instance in.
        std::optional<GameFolderSweeper> sweeper;
        store->open(std::move(loaded), [&](const std::vector<instance::MinecraftInstance>& list) {
          sweeper.emplace(remove_crash_leftovers(data, list, started), stop);
        });
        if (sweeper) sweeper->run();
      });

  ProcessFlags* flags = env.flags;
  WindowHost* host = env.window_host;
  env.events->listen("launch://started", [flags, host](const Json&) { on_game_started(*flags, *host); });
  env.events->listen("launch://exit", [flags, host](const Json&) { on_game_exited(*flags, *host); });
  env.events->listen("launch://exit", [presence = state->presence->get()](const Json& payload) {
    presence->on_game_exit_presence(payload);
  });
  return state;
}

}  // namespace tolvar
