// One Discord activity: the payload the presence builders fill, its activity JSON with the launcher's fixed
// logo, texts and buttons, and the exchange on the presence connection that sets or clears it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "services/discord_rpc/discord_state.hpp"
#include "util/json.hpp"

namespace tolvar::discord_rpc {

inline constexpr std::string_view kProductName = "Tolvar Launcher";

struct PresenceParty {
  std::string id;
  std::int32_t current = 0;
  std::int32_t max = 0;
};

struct PresencePayload {
  std::string details;
  std::string state;
  std::optional<std::string> small_image;
  std::optional<std::string> small_text;
  std::optional<PresenceParty> party;
  std::optional<std::string> join_secret;
  std::optional<std::string> join_url;
  std::int64_t start = 0;
};

// The activity object; `launcher_site` is the web site's base address (logo, large_url, the get button).
Json activity_json(const PresencePayload& payload, std::string_view launcher_site);

// The SET_ACTIVITY message with a fresh nonce; a null `activity` clears.
Json set_activity_message(std::int64_t pid, const Json& activity);

// The launcher's start in whole Unix seconds, fixed at its first call.
std::int64_t launcher_start_time();

// Opens the connection when none is open (with `client_id`), sends the activity and reads one reply, all
// under the connection's lock, each wait bounded by `limit`. True when Discord accepted it. A failed send or
// read drops the connection; an ERROR reply keeps it. Never throws.
bool apply_presence(const std::string& client_id, const PresencePayload& payload,
                    std::string_view launcher_site, PresenceConnection& connection,
                    std::chrono::milliseconds limit);

// Clears the shown activity on an open connection; opens none and swallows every failure.
void clear_presence(PresenceConnection& connection, std::chrono::milliseconds limit);

}  // namespace tolvar::discord_rpc
