// The presence service: the idle presence ("In the launcher"), the in-game presence of the recorded game and
// the small tasks that keep it current (rebuild after a game line, advancement expiry, public-server refresh,
// page-change debounce). Every send goes through the one presence connection. Safe from any thread; tasks run
// on the pool and end promptly after stop().
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/discord_rpc/activity_payload.hpp"
#include "services/discord_rpc/discord_state.hpp"
#include "services/servers/server_ping.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar {
class ThreadPool;
}

namespace tolvar::discord_rpc {

// The Discord application id built into the launcher.
std::string_view built_in_client_id();

// `discord_client_id` when it holds more than white space (used as stored), else `built_in`.
std::string presence_client_id(const settings::LauncherSettings& settings, std::string_view built_in);

// Waits `duration` or until `stop` is requested; false when stopped.
bool pause_for(std::chrono::milliseconds duration, std::stop_token stop);

struct PresenceConfig {
  settings::SettingsStore settings;
  std::shared_ptr<DiscordState> state;
  std::string launcher_site;
  std::string featured_server_host;
  std::string built_in_client_id{discord_rpc::built_in_client_id()};
  ThreadPool* pool = nullptr;
  DiscordTimings timings;
  // The server list ping of a public server; unset: servers::ping_server.
  std::function<servers::PingResult(std::string_view address)> ping;
};

class Presence : public std::enable_shared_from_this<Presence> {
 public:
  static std::shared_ptr<Presence> create(PresenceConfig config);

  DiscordState& state() { return *config_.state; }
  const PresenceConfig& config() const { return config_; }
  // Ends every wait of the presence's tasks; later tasks end at their first wait.
  void stop() { stop_.request_stop(); }

  // Idle presence: sent when presence is on and no game is recorded.
  void start_presence();
  void send_presence(const std::string& client_id, const PresencePayload& payload);
  void clear_presence();

  // Stores the page text (64 characters, blank is none); a change refreshes the idle presence after the
  // debounce when no later change came.
  void set_discord_page(const std::optional<std::string>& page);

  // "launch://exit": forgets the exited game when it is the recorded one, then the idle presence (a task).
  void on_game_exit_presence(const Json& payload);

  // The launch: records the game, builds its presence and waits, then keeps a public server's party fresh.
  void record_game(const GameActivity& activity);
  // The join mode changed: rebuilds the recorded game's presence, if any.
  void refresh_game_presence();
  // One standard-output line of a game; changes spawn a rebuild (and an advancement's expiry). Never waits.
  void observe_game_line(const std::string& instance_id, std::string_view line);

  // Looks up the world or server name, pings a public server, builds the payload and sends it unless the
  // recorded game moved on meanwhile.
  void build_presence(GameActivity activity);

 private:
  explicit Presence(PresenceConfig config) : config_(std::move(config)) {}
  void spawn(std::function<void(Presence&)> task);
  bool pause(std::chrono::milliseconds duration) { return pause_for(duration, stop_.get_token()); }
  void refresh_after_page_change(std::uint64_t generation);
  void expire_advancement(const std::string& instance_id, const std::string& title);
  void refresh_presence_periodically(const std::string& instance_id, std::uint64_t started_at);

  PresenceConfig config_;
  std::stop_source stop_;
};

// Stops the presence's tasks when the state that owns it goes.
class PresenceOwner {
 public:
  explicit PresenceOwner(std::shared_ptr<Presence> presence) : presence_(std::move(presence)) {}
  ~PresenceOwner() {
    if (presence_) presence_->stop();
  }
  PresenceOwner(const PresenceOwner&) = delete;
  PresenceOwner& operator=(const PresenceOwner&) = delete;
  Presence& operator*() const { return *presence_; }
  Presence* operator->() const { return presence_.get(); }
  const std::shared_ptr<Presence>& get() const { return presence_; }

 private:
  std::shared_ptr<Presence> presence_;
};

}  // namespace tolvar::discord_rpc
