/*
 * Listens for Discord's join events on a connection of its own and passes them to the pages. Each
 * cycle reads the settings, connects, subscribes and then reads messages until an exception ends
 * the connection. A join secret is decoded and checked before it becomes an event. A join request
 * puts a promise into the shared state, where respond_discord_join_request fulfils it from
 * outside, and the worker sends the outcome back to Discord.
 */
#include "services/discord_rpc/discord_worker.hpp"

#include <sodium.h>

#include "services/discord_rpc/presence.hpp"
#include "services/join_link/join_link.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvar::discord_rpc {

namespace {

using discord_ipc::Connection;

// A throwing event sink is logged here, so it can't cut a join request short or make the worker
// drop its connection.
void emit_quietly(EventSink& events, std::string_view name, const Json& payload) {
  try {
    events.emit(name, payload);
  } catch (const std::exception& e) {
    log::warn("discord", std::string(name) + " not emitted: " + describe_failure(e));
  }
}

// Takes the reply before returning, so it doesn't reach the listening loop; a throw sends the
// caller into its connect backoff.
void subscribe(Connection& connection, const char* event, std::chrono::milliseconds limit) {
  connection.send(Json{{"cmd", "SUBSCRIBE"}, {"evt", event}, {"nonce", random_uuid_v4()}});
  connection.read(limit);
}

// Doesn't wait for a reply: the listening loop reads it later and skips it, since its cmd is not
// DISPATCH.
bool send_discord_command(Connection& connection, const char* command, const std::string& user_id) {
  try {
    connection.send(
        Json{{"cmd", command}, {"args", Json{{"user_id", user_id}}}, {"nonce", random_uuid_v4()}});
    return true;
  } catch (const discord_ipc::DiscordIpcError& e) {
    log::debug("discord", std::string(command) + " not sent: " + describe_failure(e));
    return false;
  }
}

std::optional<std::string> base64_decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding never yields more bytes than characters, so text.size() is room enough: "e30=" gives
  // the 2 bytes "{}". Given an end pointer, sodium reports success even when it stops at a foreign
  // character, so end must also match the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.c_str() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The target a join secret names, under the join-link checks for server, version and loader.
std::optional<join_link::JoinTarget> target_from_secret(const std::string& secret) {
  const auto bytes = base64_decode(secret);
  if (!bytes) return std::nullopt;
  Json body;
  try {
    body = json::parse_strict(*bytes);
  } catch (const std::exception& e) {
    log::debug("discord", "join secret is not JSON: " + describe_failure(e));
    return std::nullopt;
  }
  if (!body.is_object()) return std::nullopt;
  // get<std::string>() throws on another type, so a secret with "mc": 1 is turned away here.
  for (const char* key : {"server", "mc", "loader"})
    if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  return join_link::checked_join_target(body["server"].get<std::string>(), body["mc"].get<std::string>(),
                                        body["loader"].get<std::string>(), false);
}

// Null for a non-object as well as for a missing key; the result points into object and lives no
// longer than it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void on_activity_join(const WorkerConfig& config, const Json& message) {
  const Json* data = member(message, "data");
  const Json* secret = data ? member(*data, "secret") : nullptr;
  if (!secret || !secret->is_string()) return;
  const auto target = target_from_secret(secret->get<std::string>());
  if (!target) {
    log::debug("discord", "join secret refused");
    return;
  }
  emit_quietly(*config.events, "discord://join", join_link::serialize_join_target(*target));
}

// Runs on the listening thread, so no further message is read until the request is answered, times
// out or a stop is requested.
void on_join_request(const WorkerConfig& config, Connection& connection, const Json& message,
                     const std::stop_token& stop) {
  const Json* data = member(message, "data");
  const Json* user = data ? member(*data, "user") : nullptr;
  const Json* id = user ? member(*user, "id") : nullptr;
  if (!id || !id->is_string()) return;
  const std::string user_id = id->get<std::string>();
  const Json* name = member(*user, "username");
  const Json* avatar = member(*user, "avatar");

  auto sender = std::make_shared<std::promise<bool>>();
  auto answer = sender->get_future();
  {
    // Stored before the event goes out, so that even an immediate answer finds it.
    std::lock_guard lock(config.state->pending_join_request.mutex);
    config.state->pending_join_request.sender = sender;
  }
  // Leaves the slot as the owner: a promise dropped unanswered makes the future ready with an
  // error at once, which counts as a decline.
  sender.reset();
  Json request = Json::object();
  request["user_id"] = user_id;
  request["username"] = name && name->is_string() ? name->get<std::string>() : std::string("A friend");
  request["avatar"] = avatar && avatar->is_string() ? *avatar : Json(nullptr);
  emit_quietly(*config.events, "discord://join_request", request);

  bool accepted = false;
  const auto deadline = std::chrono::steady_clock::now() + config.timings.join_request_wait;
  while (!stop.stop_requested()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    // Short slices let a stop be noticed within about 200 ms; with 450 ms left the waits are 200,
    // 200 and about 50.
    const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(200));
    if (answer.wait_for(slice) == std::future_status::ready) {
      try {
        accepted = answer.get();
      } catch (const std::future_error&) {
        accepted = false;  // the sender was dropped: a newer request or the end of the run
      }
      break;
    }
  }
  {
    // An answer that comes after this finds an empty slot and is ignored.
    std::lock_guard lock(config.state->pending_join_request.mutex);
    config.state->pending_join_request.sender.reset();
  }
  // Also reached on timeout and stop, where accepted is still false and Discord is sent the
  // decline.
  emit_quietly(*config.events, "discord://join_request_resolved", Json{{"accepted", accepted}});
  send_discord_command(connection, accepted ? "SEND_ACTIVITY_JOIN_INVITE" : "CLOSE_ACTIVITY_REQUEST",
                       user_id);
}

}  // namespace

void run_discord_worker(const WorkerConfig& config, std::stop_token stop) {
  const auto& t = config.timings;
  while (!stop.stop_requested()) {
    settings::LauncherSettings settings;
    try {
      settings = settings::read_settings(config.settings);
    } catch (const std::exception& e) {
      log::warn("discord", "worker could not read the settings: " + describe_failure(e));
      if (!pause_for(t.settings_poll, stop)) return;
      continue;
    }
    if (!settings.discord_rpc_enabled) {
      if (!pause_for(t.settings_poll, stop)) return;
      continue;
    }
    std::unique_ptr<Connection> connection;
    try {
      connection = std::make_unique<Connection>(presence_client_id(settings, config.built_in_client_id),
                                                t.exchange_limit);
      subscribe(*connection, "ACTIVITY_JOIN_REQUEST", t.exchange_limit);
      subscribe(*connection, "ACTIVITY_JOIN", t.exchange_limit);
    } catch (const std::exception& e) {
      log::debug("discord", "join events not subscribed: " + describe_failure(e));
      if (!pause_for(t.connect_backoff, stop)) return;
      continue;
    }
    try {
      for (;;) {
        // Waits without a time limit, as join events may be far apart. Only an exception leaves
        // this loop, and the handler tells a stop from a broken connection.
        const Json message = connection->read(std::nullopt, stop);
        const Json* cmd = member(message, "cmd");
        const Json* evt = member(message, "evt");
        if (!cmd || *cmd != "DISPATCH" || !evt) continue;
        if (*evt == "ACTIVITY_JOIN") {
          on_activity_join(config, message);
        } else if (*evt == "ACTIVITY_JOIN_REQUEST") {
          on_join_request(config, *connection, message, stop);
        }
      }
    } catch (const std::exception& e) {
      if (stop.stop_requested()) return;
      log::debug("discord", "join-event connection broke: " + describe_failure(e));
    }
    if (!pause_for(t.broken_backoff, stop)) return;
  }
}

// config_ is declared before thread_, so it is ready when the thread starts and is destroyed only
// after the jthread has joined. The lambda holds this, so the object must stay in place while the
// thread runs.
DiscordWorker::DiscordWorker(WorkerConfig config)
    : config_(std::move(config)),
      thread_([this](std::stop_token stop) { run_discord_worker(config_, stop); }) {}

}  // namespace tolvar::discord_rpc
