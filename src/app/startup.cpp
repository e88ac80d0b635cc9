#include "app/startup.hpp"

#include "util/command_error.hpp"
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
  // Discord: the idle presence (start_presence) and the detached worker (run_discord_worker) start here.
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

  // Start-up link: the first join link among env.deep_links->current() goes into PendingJoin
  // (parse_join_link), without an event; the pages take it with take_pending_join.

  // New links: handle_new_deep_links listens on kNewUrlEvent (env.events->listen) from here on.

  auto state = init_app_state(env);

  ProcessFlags* flags = env.flags;
  WindowHost* host = env.window_host;
  env.events->listen("launch://started", [flags, host](const Json&) { on_game_started(*flags, *host); });
  env.events->listen("launch://exit", [flags, host](const Json&) { on_game_exited(*flags, *host); });
  // Second listener of "launch://exit": refresh_presence_after_exit, registered with the Discord presence.
  return state;
}

}  // namespace tolvar
