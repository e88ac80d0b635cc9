#include "app/startup.hpp"

#include <set>
#include <system_error>

#include "app/join_links.hpp"
#include "base/paths.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/instance_leftovers.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar {

namespace {

namespace stdfs = std::filesystem;

// Removes write_atomic's temporary files in `dir`, in its subfolders too when `depth` > 0 (links are not
// followed; folders named in `skip` are not entered). Answers how many were removed.
std::size_t remove_temp_files(const stdfs::path& dir, int depth, const std::set<stdfs::path>& skip = {}) {
  std::size_t removed = 0;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == stdfs::file_type::directory) {
      if (depth > 0 && !skip.contains(it->path())) removed += remove_temp_files(it->path(), depth - 1);
      continue;
    }
    if (type != stdfs::file_type::regular || !fs::is_atomic_temp_name(it->path().filename().string()))
      continue;
    std::error_code remove_ec;
    if (stdfs::remove(it->path(), remove_ec)) {
      ++removed;
    } else if (remove_ec) {
      log::warn("startup", "cannot remove the leftover " + it->path().string() + ": " + remove_ec.message());
    }
  }
  return removed;
}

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

void remove_crash_leftovers(const AppState& state) {
  const stdfs::path& data = state.data_dir;
  // The game's own trees (assets, libraries, runtimes) hold no such files and are large to walk.
  const std::set<stdfs::path> skip = {assets_dir(data), libraries_dir(data), java_dir(data),
                                      instances_dir(data)};
  // First, so a game folder a killed restore left moved aside is back before anything looks at it.
  if (state.instance_store) {
    for (const auto& instance : state.instance_store->all())
      evolution::recover_interrupted_restores(instance.game_dir);
  }
  std::size_t removed = remove_temp_files(data, 4, skip);
  removed += remove_temp_files(instances_dir(data), 1);
  if (state.instance_store) {
    for (const auto& instance : state.instance_store->all()) {
      if (!lexically_within(instances_dir(data), instance.game_dir))
        removed += remove_temp_files(instance.game_dir, 0);
    }
  }
  if (removed > 0) log::info("startup", "removed " + std::to_string(removed) + " leftover temporary files");
  if (state.instance_store) instance::remove_unstored_instance_folders(*state.instance_store);
}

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

  auto state = init_app_state(env);
  remove_crash_leftovers(*state);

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
