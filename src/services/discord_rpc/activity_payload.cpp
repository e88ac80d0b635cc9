/*
 * Turns a filled payload into Discord's activity JSON and sends it as one request and one reply
 * over the shared presence connection. apply_presence opens that connection on demand and drops it
 * after a failed exchange; clear_presence uses one only if it is already open. Both hold its mutex
 * throughout. The join-request answer takes another path: a promise in the shared state hands it
 * to the waiting worker thread.
 */
#include "services/discord_rpc/activity_payload.hpp"

#include <unistd.h>

#include <mutex>

#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

#ifndef TOLVAR_VERSION
// Without a version from the build, the image text reads "Tolvar Launcher v0.0.0".
#define TOLVAR_VERSION "0.0.0"
#endif

namespace tolvar::discord_rpc {

Json activity_json(const PresencePayload& payload, std::string_view launcher_site) {
  const std::string site(launcher_site);
  Json activity = Json::object();
  activity["details"] = payload.details;
  activity["state"] = payload.state;
  activity["timestamps"] = Json{{"start", payload.start}};
  Json assets = Json::object();
  assets["large_image"] = site + "/logo.png";
  assets["large_text"] = std::string(kProductName) + " v" + TOLVAR_VERSION;
  assets["large_url"] = site;
  if (payload.small_image) assets["small_image"] = *payload.small_image;
  if (payload.small_text) assets["small_text"] = *payload.small_text;
  activity["assets"] = std::move(assets);
  if (payload.party) {
    activity["party"] =
        Json{{"id", payload.party->id}, {"size", Json::array({payload.party->current, payload.party->max})}};
  }
  // Discord refuses an activity with both secrets and buttons, so a join secret displaces both
  // buttons, even when join_url is set.
  if (payload.join_secret) {
    activity["secrets"] = Json{{"join", *payload.join_secret}};
  } else {
    Json buttons = Json::array();
    if (payload.join_url) buttons.push_back(Json{{"label", "Join server"}, {"url", *payload.join_url}});
    buttons.push_back(Json{{"label", "Get " + std::string(kProductName)}, {"url", site}});
    activity["buttons"] = std::move(buttons);
  }
  return activity;
}

Json set_activity_message(std::int64_t pid, const Json& activity) {
  return Json{{"cmd", "SET_ACTIVITY"},
              {"args", Json{{"pid", pid}, {"activity", activity}}},
              {"nonce", random_uuid_v4()}};
}

std::int64_t launcher_start_time() {
  static const std::int64_t start = [] {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 counts as 0.
    return now < 0 ? std::int64_t{0} : static_cast<std::int64_t>(now);
  }();
  return start;
}

bool apply_presence(const std::string& client_id, const PresencePayload& payload,
                    std::string_view launcher_site, PresenceConnection& connection,
                    std::chrono::milliseconds limit) {
  // Held from send to read, so the reply belongs to the activity just sent.
  std::lock_guard lock(connection.mutex);
  if (!connection.connection) {
    try {
      connection.connection = std::make_unique<discord_ipc::Connection>(client_id, limit);
    } catch (const std::exception& e) {
      log::debug("discord", "presence not sent: " + describe_failure(e));
      return false;
    }
  }
  try {
    connection.connection->send(set_activity_message(::getpid(), activity_json(payload, launcher_site)));
    const Json reply = connection.connection->read(limit);
    // value() throws on anything but an object, hence the check before it; a missing evt reads as
    // null and counts as accepted.
    if (reply.is_object() && reply.value("evt", Json()) == "ERROR") {
      log::debug("discord", "Discord refused the activity");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    log::debug("discord", "presence connection dropped: " + describe_failure(e));
    // After a timed-out read the reply could still arrive and pass for the next activity's answer,
    // so the next call starts on a new connection.
    connection.connection.reset();
    return false;
  }
}

void clear_presence(PresenceConnection& connection, std::chrono::milliseconds limit) {
  std::lock_guard lock(connection.mutex);
  if (!connection.connection) return;
  try {
    connection.connection->send(set_activity_message(::getpid(), nullptr));
    // Read and discarded, so that the next apply_presence doesn't take it for its own reply.
    connection.connection->read(limit);
  } catch (const std::exception& e) {
    // The connection stays in the slot; the next apply_presence finds out and reconnects.
    log::debug("discord", "presence not cleared: " + describe_failure(e));
  }
}

void respond_discord_join_request(DiscordState& state, bool accept) {
  std::shared_ptr<std::promise<bool>> sender;
  {
    std::lock_guard lock(state.pending_join_request.mutex);
    // Moving the promise out empties the slot, so a second answer finds nothing and returns.
    sender = std::move(state.pending_join_request.sender);
  }
  if (!sender) return;
  try {
    sender->set_value(accept);
  } catch (const std::future_error& e) {
    log::debug("discord", std::string("join request answer not delivered: ") + e.what());
  }
}

}  // namespace tolvar::discord_rpc
