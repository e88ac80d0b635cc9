/*
 * Keeps the shown presence in step with one recorded game, or with the launcher page when no game
 * is recorded. Launches, output lines and page changes update the shared state under short locks,
 * and slower work goes on with a copy of the activity. Every in-game path ends in build_presence,
 * which fills in missing names, pings a public server and compares its copy with the recorded game
 * before sending. Background tasks wait through pause, so a stop request ends them there.
 */
#include "services/discord_rpc/presence.hpp"

#include <algorithm>
#include <thread>

#include "services/discord_rpc/game_presence.hpp"
#include "services/discord_rpc/naming.hpp"
#include "services/join_link/server_address.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"
#include "util/utf8.hpp"

#ifndef TOLVAR_DISCORD_CLIENT_ID
// Used when the build does not define its own id.
#define TOLVAR_DISCORD_CLIENT_ID "1290463201528823848"
#endif

namespace tolvar::discord_rpc {

namespace {

using Kind = ActivityState::Kind;
constexpr std::size_t kPageLimit = 64;
// Tries at finding the open world, with a pause after each failed one, because its lock file may
// not be written yet when the state changes.
constexpr int kWorldLookups = 8;

bool public_server(const ActivityState& s) {
  return s.kind == Kind::Multiplayer && !join_link::is_private_server_address(s.address);
}

}  // namespace

std::string_view built_in_client_id() {
  return TOLVAR_DISCORD_CLIENT_ID;
}

std::string presence_client_id(const settings::LauncherSettings& settings, std::string_view built_in) {
  if (settings.discord_client_id && !utf8::trim(utf8::lossy(*settings.discord_client_id)).empty())
    return *settings.discord_client_id;
  return std::string(built_in);
}

// A stop wins over an elapsed time, so even a zero wait answers false once stop is requested.
// Otherwise a request is noticed after at most about one 50 ms slice. The steady clock keeps
// changes of the system time from altering the wait.
bool pause_for(std::chrono::milliseconds duration, std::stop_token stop) {
  // Short slices instead of a stop-aware condition variable: its wake-up can outlive a waiter's locals.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (!stop.stop_requested()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
  return false;
}

std::shared_ptr<Presence> Presence::create(PresenceConfig config) {
  if (!config.ping) config.ping = [](std::string_view address) { return servers::ping_server(address); };
  if (!config.state) config.state = std::make_shared<DiscordState>();
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required, as
  // spawn calls shared_from_this.
  return std::shared_ptr<Presence>(new Presence(std::move(config)));
}

void Presence::spawn(std::function<void(Presence&)> task) {
  // The job owns a reference, so the presence outlives every queued task even if its other owners
  // let go.
  auto self = shared_from_this();
  auto job = [self, task = std::move(task)] {
    try {
      task(*self);
    } catch (...) {
      // Failures end here instead of escaping into the pool.
      log::warn("discord", "presence task failed: " + describe_current_failure());
    }
  };
  if (config_.pool) {
    config_.pool->submit(std::move(job));
  } else {
    ThreadPool::shared().submit(std::move(job));
  }
}

void Presence::send_presence(const std::string& client_id, const PresencePayload& payload) {
  apply_presence(client_id, payload, config_.launcher_site, state().presence, config_.timings.exchange_limit);
}

void Presence::clear_presence() {
  // The qualifier is needed: a plain clear_presence would find this member, not the free function.
  discord_rpc::clear_presence(state().presence, config_.timings.exchange_limit);
}

void Presence::start_presence() {
  const auto settings = settings::read_settings(config_.settings);
  if (!settings.discord_rpc_enabled) return;
  {
    std::lock_guard lock(state().current_activity->mutex);
    // A recorded game keeps its own presence, so the idle one must not replace it. The lock is
    // released before the send.
    if (state().current_activity->activity) return;
  }
  PresencePayload payload;
  payload.details = "In the launcher";
  {
    std::lock_guard lock(state().page_mutex);
    payload.state = state().discord_page.value_or("Getting ready to play");
  }
  payload.start = launcher_start_time();
  send_presence(presence_client_id(settings, config_.built_in_client_id), payload);
}

void Presence::set_discord_page(const std::optional<std::string>& page) {
  std::optional<std::string> next;
  if (page) {
    auto cut = cut_characters(*page, kPageLimit);
    if (!utf8::trim(utf8::lossy(cut)).empty()) next = std::move(cut);
  }
  {
    std::lock_guard lock(state().page_mutex);
    // Compared after cutting, so pages that differ only beyond the 64th character cause no
    // refresh.
    if (next == state().discord_page) return;
    state().discord_page = std::move(next);
  }
  // fetch_add returns the old value, so adding 1 gives the number of this change.
  const auto generation = state().discord_page_generation.fetch_add(1) + 1;
  spawn([generation](Presence& p) { p.refresh_after_page_change(generation); });
}

void Presence::refresh_after_page_change(std::uint64_t generation) {
  if (!pause(config_.timings.page_debounce)) return;
  // Only the latest change still matches: if changes 5 and 6 fall within one debounce, the task of
  // 5 finds 6 and sends nothing, and the task of 6 sends.
  if (state().discord_page_generation.load() == generation) start_presence();
}

void Presence::on_game_exit_presence(const Json& payload) {
  std::string id;
  if (payload.is_object()) {
    if (auto it = payload.find("instance_id"); it != payload.end() && it->is_string())
      id = it->get<std::string>();
  }
  spawn([id](Presence& p) {
    {
      std::lock_guard lock(p.state().current_activity->mutex);
      auto& slot = p.state().current_activity->activity;
      // Must come before start_presence, which does nothing while a game is recorded. An exit of
      // another instance leaves the recorded game alone.
      if (slot && slot->instance_id == id) slot.reset();
    }
    p.start_presence();
  });
}

void Presence::record_game(const GameActivity& activity) {
  {
    std::lock_guard lock(state().current_activity->mutex);
    // Stored before the build, because build_presence drops its payload when the recorded game
    // does not match.
    state().current_activity->activity = activity;
  }
  build_presence(activity);
  spawn([id = activity.instance_id, started = activity.started_at](Presence& p) {
    p.refresh_presence_periodically(id, started);
  });
}

void Presence::refresh_game_presence() {
  std::optional<GameActivity> copy;
  {
    std::lock_guard lock(state().current_activity->mutex);
    copy = state().current_activity->activity;
  }
  if (copy) build_presence(std::move(*copy));
}

void Presence::observe_game_line(const std::string& instance_id, std::string_view line) {
  // Filters out lines without effect before the activity lock is taken.
  if (!may_change_activity(line)) return;
  std::optional<GameActivity> changed;
  // The callback just keeps the copy; the slow rebuild runs as a task so that the reader of the
  // game's output is not held up.
  const auto change = update_presence_from_log_line(*state().current_activity, instance_id, line,
                                                    [&](const GameActivity& a) { changed = a; });
  if (!changed) return;
  if (change == PresenceChange::advancement && changed->last_advancement) {
    spawn([id = instance_id, title = *changed->last_advancement](Presence& p) {
      p.expire_advancement(id, title);
    });
  }
  spawn([copy = std::move(*changed)](Presence& p) { p.build_presence(copy); });
}

void Presence::expire_advancement(const std::string& instance_id, const std::string& title) {
  if (!pause(config_.timings.advancement_shown)) return;
  std::optional<GameActivity> copy;
  {
    std::lock_guard lock(state().current_activity->mutex);
    auto& a = state().current_activity->activity;
    // The title is compared so that an advancement earned during the wait is not removed by the
    // timer of an earlier one.
    if (!a || a->instance_id != instance_id || a->last_advancement != title) return;
    a->last_advancement.reset();
    copy = *a;
  }
  build_presence(std::move(*copy));
}

void Presence::refresh_presence_periodically(const std::string& instance_id, std::uint64_t started_at) {
  while (pause(config_.timings.server_refresh)) {
    std::optional<GameActivity> copy;
    {
      std::lock_guard lock(state().current_activity->mutex);
      const auto& a = state().current_activity->activity;
      // The start time tells two launches of one instance apart, so the refresher of the earlier
      // launch ends when a new one is recorded. Other states do not end the loop, since the player
      // may join a public server later.
      if (!a || a->instance_id != instance_id || a->started_at != started_at) return;
      copy = *a;
    }
    if (public_server(copy->activity_state)) build_presence(std::move(*copy));
  }
}

// Works on its own copy and takes the activity lock only to store names and for the final check,
// so file reads, pauses and the ping do not block the reader of game lines.
void Presence::build_presence(GameActivity a) {
  const auto settings = settings::read_settings(config_.settings);
  if (!settings.discord_rpc_enabled) return;
  const auto client_id = presence_client_id(settings, config_.built_in_client_id);
  bool looked_up = false;
  if (a.activity_state.kind == Kind::Singleplayer && !a.world_name) {
    looked_up = true;
    const auto start = static_cast<std::int64_t>(std::min<std::uint64_t>(a.started_at, INT64_MAX));
    for (int attempt = 0; attempt < kWorldLookups && !a.world_name; ++attempt) {
      try {
        a.world_name = detect_world_in_use(a.game_dir, start);
      } catch (const std::exception& e) {
        log::debug("discord", "world lookup failed: " + describe_failure(e));
      }
      // A stop gives up without sending. When all eight tries fail, the build goes on and the line
      // reads "Playing singleplayer".
      if (!a.world_name && !pause(config_.timings.world_lookup_pause)) return;
    }
  }
  if (a.activity_state.kind == Kind::Multiplayer && !a.server_name &&
      !join_link::is_private_server_address(a.activity_state.address)) {
    looked_up = true;
    a.server_name = find_server_name(a.game_dir, a.activity_state.address);
  }
  if (looked_up) {
    std::lock_guard lock(state().current_activity->mutex);
    auto& recorded = state().current_activity->activity;
    // Saves the names so that later rebuilds can skip the lookup. The state is compared as well,
    // because a name found for one server or world would be wrong after the player moved to
    // another.
    if (recorded && recorded->instance_id == a.instance_id && recorded->activity_state == a.activity_state) {
      recorded->world_name = a.world_name;
      recorded->server_name = a.server_name;
    }
  }
  std::optional<servers::PingResult> ping;
  if (public_server(a.activity_state)) ping = config_.ping(a.activity_state.address);
  const auto payload = game_payload(a, ping ? &*ping : nullptr, settings.discord_join_mode,
                                    config_.launcher_site, config_.featured_server_host);
  {
    std::lock_guard lock(state().current_activity->mutex);
    const auto& recorded = state().current_activity->activity;
    // Time has passed since the copy was taken, so a stale payload is dropped here. If an
    // advancement arrives during the ping, this build sends nothing and the one started by that
    // line takes over.
    if (!recorded || recorded->instance_id != a.instance_id || recorded->activity_state != a.activity_state ||
        recorded->last_advancement != a.last_advancement)
      return;
  }
  send_presence(client_id, payload);
}

}  // namespace tolvar::discord_rpc
