// The connectivity monitor: probes the Modrinth API, then a connectivity-check endpoint, keeps the outcome,
// and emits "network://status" when it changes. One shared object; every method is safe from any thread.
// ConnectivityTask runs the periodic checks on the shared pool until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "base/event_sink.hpp"
#include "services/settings/settings_store.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/sync.hpp"

namespace tolvar::network {

enum class ConnectionState : std::uint8_t { online, offline, connecting, limited };

std::string_view to_word(ConnectionState state);

struct NetworkStatus {
  ConnectionState state = ConnectionState::connecting;
  bool modrinth_reachable = false;
  bool always_offline = false;
};

Json network_status_to_json(const NetworkStatus& status);
std::string serialize_network_status(const NetworkStatus& status);

class ConnectivityMonitor {
 public:
  // `modrinth_base` and `check_base` are the base addresses of the Modrinth API and of the connectivity-check
  // endpoint; the probes go to /v2/tag/category and /generate_204 below them.
  ConnectivityMonitor(std::shared_ptr<EventSink> events, settings::SettingsStore settings, HttpClient client,
                      std::string modrinth_base, std::string check_base);

  // One check; its outcome is stored through set_network_status. No request in the always-offline mode.
  void check_connectivity(std::stop_token stop = {});
  // Stores the state and the flag; emits "network://status" when either changed.
  void set_network_status(ConnectionState state, bool modrinth_reachable);
  // True for a reply status of 200-299; false for any other status and every failure.
  bool probe_endpoint(const std::string& url, std::stop_token stop = {}) const;

  bool is_always_offline() const;
  // False in the always-offline mode; otherwise whether the last finished check reached the Modrinth API.
  bool is_online() const;
  // The state as last stored (connecting until the first check has finished).
  ConnectionState stored_state() const;
  // The answer of get_network_status and force_network_check.
  NetworkStatus current_network_status() const;

 private:
  std::shared_ptr<EventSink> events_;
  settings::SettingsStore settings_;
  HttpClient client_;
  std::string modrinth_probe_url_;
  std::string check_probe_url_;
  mutable RwLock state_lock_;
  ConnectionState state_ = ConnectionState::connecting;
  mutable RwLock flag_lock_;
  bool modrinth_reachable_ = false;
};

// The monitor task: a check at once, then `interval` after the end of each check. The loop stops (and an
// ongoing probe is cancelled) when the task is destroyed; the destructor waits for the loop to end.
class ConnectivityTask {
 public:
  ConnectivityTask(std::shared_ptr<ConnectivityMonitor> monitor, std::chrono::milliseconds interval);
  ~ConnectivityTask();
  ConnectivityTask(const ConnectivityTask&) = delete;
  ConnectivityTask& operator=(const ConnectivityTask&) = delete;

 private:
  std::stop_source stop_;
  std::shared_ptr<Notification> finished_;
};

}  // namespace tolvar::network
