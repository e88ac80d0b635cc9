// What Discord shows for a running game: the two lines, the party and the way friends join, built from the
// game's activity, the ping of a public server and the join mode. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/discord_rpc/activity_payload.hpp"
#include "services/discord_rpc/game_activity.hpp"
#include "services/servers/server_ping.hpp"
#include "services/settings/launcher_settings.hpp"

namespace tolvar::discord_rpc {

// "Minecraft <version>" for vanilla, else "<Loader> <version>".
std::string version_label(const GameActivity& activity);

// The first line (before cutting); `featured_host` is the maker's server's host name.
std::string details_line(const GameActivity& activity, std::string_view featured_host);
// The second line (before cutting).
std::string state_line(const GameActivity& activity);

// The party of a public server from its ping; nothing in button mode without both counts.
std::optional<PresenceParty> server_party(std::string_view address, const servers::PingResult& ping,
                                          settings::JoinMode mode);

// Base64 of {"loader","mc","server"} written compactly.
std::string join_secret(std::string_view server, std::string_view mc, std::string_view loader);
// <site>/join?server=…&mc=…&loader=… with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string join_url(std::string_view launcher_site, std::string_view server, std::string_view mc,
                     std::string_view loader);

// The whole payload; `ping` is the public server's ping (ignored elsewhere).
PresencePayload game_payload(const GameActivity& activity, const servers::PingResult* ping,
                             settings::JoinMode mode, std::string_view launcher_site,
                             std::string_view featured_host);

// The first `limit` characters of UTF-8 text.
std::string cut_characters(std::string_view text, std::size_t limit);

}  // namespace tolvar::discord_rpc
