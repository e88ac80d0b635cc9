/*
 * Turns at most two HTTP probes into a connection state, stores it and announces changes through
 * the event sink. The Modrinth probe decides between online and the rest; the second probe runs
 * only after it fails and separates limited from offline. Readers combine the stored values with
 * the always-offline setting, which they ask for on the spot. A ConnectivityTask drives the checks
 * from one long-running pool job, and its destructor ends that job before returning.
 */
#include "services/network/connectivity_monitor.hpp"

#include <mutex>
#include <shared_mutex>

#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"

namespace tolvar::network {

std::string_view to_word(ConnectionState state) {
  switch (state) {
    case ConnectionState::online:
      return "online";
    case ConnectionState::offline:
      return "offline";
    case ConnectionState::connecting:
      return "connecting";
    case ConnectionState::limited:
      return "limited";
  }
  // Reached only by a value outside the enumerators, for instance one cast from a number.
  return "offline";
}

Json network_status_to_json(const NetworkStatus& status) {
  Json out = Json::object();
  out["state"] = to_word(status.state);
  out["modrinth_reachable"] = status.modrinth_reachable;
  out["always_offline"] = status.always_offline;
  return out;
}

std::string serialize_network_status(const NetworkStatus& status) {
  return json::dump_compact(network_status_to_json(status));
}

ConnectivityMonitor::ConnectivityMonitor(std::shared_ptr<EventSink> events, settings::SettingsStore settings,
                                         HttpClient client, std::string modrinth_base, std::string check_base)
    : events_(std::move(events)),
      settings_(std::move(settings)),
      client_(std::move(client)),
      modrinth_probe_url_(url_join(modrinth_base, "/v2/tag/category")),
      check_probe_url_(url_join(check_base, "/generate_204")) {}

bool ConnectivityMonitor::probe_endpoint(const std::string& url, std::stop_token stop) const {
  try {
    HttpRequest request;
    request.url = url;
    // Leaves the status to the test below, so a reply such as 503 is logged with its number and
    // not as a failed request.
    request.error_for_status = false;
    HttpResponse response = client_.send(request, stop);
    if (response.status >= 200 && response.status <= 299) return true;
    log::debug("network", url + " answered " + std::to_string(response.status));
    return false;
  } catch (...) {
    // Expected while offline; the status change itself is what the pages hear about.
    log::debug("network", "probe of " + url + " failed: " + describe_current_failure());
    return false;
  }
}

void ConnectivityMonitor::check_connectivity(std::stop_token stop) {
  if (is_always_offline()) {
    set_network_status(ConnectionState::offline, false);
    return;
  }
  if (probe_endpoint(modrinth_probe_url_, stop)) {
    set_network_status(ConnectionState::online, true);
    return;
  }
  // A cancelled check stores nothing: its outcome says nothing about the network.
  if (stop.stop_requested()) return;
  // With Modrinth answering 503 and this endpoint 204 the state is limited; when both fail it is
  // offline.
  const bool limited = probe_endpoint(check_probe_url_, stop);
  // A cancelled probe also returns false, so without this test stopping the task could be stored
  // as offline.
  if (stop.stop_requested()) return;
  set_network_status(limited ? ConnectionState::limited : ConnectionState::offline, false);
}

void ConnectivityMonitor::set_network_status(ConnectionState state, bool modrinth_reachable) {
  // Both locks are held through the emit, so concurrent changes send their events in the order
  // they were stored. Code that needs both must take them in this order.
  std::unique_lock state_guard(state_lock_);
  std::unique_lock flag_guard(flag_lock_);
  // The initial state is connecting, so even a first check that ends offline counts as a change,
  // although the flag stays false.
  const bool changed = state_ != state || modrinth_reachable_ != modrinth_reachable;
  state_ = state;
  modrinth_reachable_ = modrinth_reachable;
  if (!changed || !events_) return;
  try {
    events_->emit("network://status", network_status_to_json({state, modrinth_reachable, false}));
  } catch (...) {
    // The status stays stored; the pages learn it from the next change or from get_network_status.
    log::warn("network", "status event not delivered: " + describe_current_failure());
  }
}

bool ConnectivityMonitor::is_always_offline() const {
  return settings::read_settings(settings_).offline_mode == settings::OfflineMode::alwaysoffline;
}

bool ConnectivityMonitor::is_online() const {
  // Asked before the stored flag, so switching the mode on takes effect without waiting for the
  // next check.
  if (is_always_offline()) return false;
  std::shared_lock guard(flag_lock_);
  return modrinth_reachable_;
}

ConnectionState ConnectivityMonitor::stored_state() const {
  std::shared_lock guard(state_lock_);
  return state_;
}

NetworkStatus ConnectivityMonitor::current_network_status() const {
  NetworkStatus status;
  status.always_offline = is_always_offline();
  status.state = status.always_offline ? ConnectionState::offline : stored_state();
  status.modrinth_reachable = is_online();
  return status;
}

ConnectivityTask::ConnectivityTask(std::shared_ptr<ConnectivityMonitor> monitor,
                                   std::chrono::milliseconds interval)
    : finished_(std::make_shared<Notification>()) {
  // The job captures its own monitor, stop token and notification and never the task object
  // itself. It occupies a pool worker between checks too, since the wait happens inside the loop.
  ThreadPool::shared().submit(
      [monitor = std::move(monitor), interval, stop = stop_.get_token(), finished = finished_] {
        while (!stop.stop_requested()) {
          monitor->check_connectivity(stop);
          if (!sleep_for(interval, stop)) break;
        }
        finished->notify();
      });
}

ConnectivityTask::~ConnectivityTask() {
  // The stop must come before the wait, or the loop would run on and the wait would not end. A job
  // that starts only after the stop skips the loop and still notifies.
  stop_.request_stop();
  finished_->wait();
}

}  // namespace tolvar::network
