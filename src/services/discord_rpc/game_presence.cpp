/*
 * Turns a snapshot of the game's activity into the two text lines, the start time, the party and
 * the join data of a payload. game_payload drives the rest: it builds and cuts both lines, then
 * adds a party and one way to join when the state is multiplayer on an address that is not
 * private. Each line takes the first text that applies, so the order of the checks decides what is
 * shown. Nothing here locks, waits or sends; the ping comes in as an argument.
 */
#include "services/discord_rpc/game_presence.hpp"

#include <locale.h>
#include <sodium.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "services/join_link/server_address.hpp"
#include "util/http_client.hpp"
#include "util/utf8.hpp"

namespace tolvar::discord_rpc {

namespace {

using Kind = ActivityState::Kind;

// Unicode lower case through the C.UTF-8 tables (ASCII only when the system lacks them).
std::string lower_unicode(std::string_view text) {
  // Created on the first call and kept for the life of the process. A null handle selects the
  // ASCII branch below.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const std::string valid = utf8::lossy(text);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8::sequence_length(valid, i, &cp);
    if (utf8_locale) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale));
    } else if (cp >= U'A' && cp <= U'Z') {
      cp += 32;
    }
    utf8::append(out, cp);
    // A reported length of 0 still moves on by one byte; without that the loop would not end.
    i += n == 0 ? 1 : n;
  }
  return out;
}

// The host of "host", "host:port", "[v6]" or "[v6]:port" (brackets kept).
std::string_view host_of(std::string_view address) {
  // Brackets are handled first because an IPv6 address holds colons itself: "[a::b]:25565" gives
  // "[a::b]", where cutting at the first colon would leave "[a".
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    return close == std::string_view::npos ? address : address.substr(0, close + 1);
  }
  return address.substr(0, address.find(':'));
}

bool public_server(const GameActivity& a) {
  return a.activity_state.kind == Kind::Multiplayer &&
         !join_link::is_private_server_address(a.activity_state.address);
}

// Clamps to 2147483647, since a larger count would turn negative in a plain cast.
std::int32_t capped(std::uint32_t v) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Counts UTF-8 sequences rather than bytes, so a multi-byte character is not split: "é1" cut to 1
// keeps both bytes of "é". Text shorter than the limit comes back whole.
std::string cut_characters(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < limit; ++count) {
    const std::size_t n = utf8::sequence_length(text, i);
    i += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, i));
}

std::string version_label(const GameActivity& a) {
  switch (a.loader) {
    case instance::LoaderKind::fabric:
      return "Fabric " + a.minecraft_version;
    case instance::LoaderKind::forge:
      return "Forge " + a.minecraft_version;
    case instance::LoaderKind::neoforge:
      return "NeoForge " + a.minecraft_version;
    case instance::LoaderKind::quilt:
      return "Quilt " + a.minecraft_version;
    case instance::LoaderKind::vanilla:
      break;
  }
  return "Minecraft " + a.minecraft_version;
}

// The private check stands before every branch that names a server, so an address judged private
// is not shown. After it the featured host wins over a found server name, and the bare host
// without its port is the last resort.
std::string details_line(const GameActivity& a, std::string_view featured_host) {
  switch (a.activity_state.kind) {
    case Kind::Starting:
      return "Starting the game";
    case Kind::MainMenu:
      return "In the main menu";
    case Kind::Singleplayer:
      return a.world_name ? "Singleplayer: " + *a.world_name : "Playing singleplayer";
    case Kind::Multiplayer:
      break;
  }
  const std::string& address = a.activity_state.address;
  if (join_link::is_private_server_address(address)) return "Playing on a private server";
  const auto host = host_of(address);
  if (utf8::iequals_ascii(host, featured_host)) return "Playing Tolvar World";
  if (a.server_name) return "Playing on " + *a.server_name;
  return "Playing on " + std::string(host);
}

// A recent advancement hides everything else, then a public server shows its address; otherwise
// the line is made of the instance name and the version label.
std::string state_line(const GameActivity& a) {
  if (a.last_advancement) return "\xF0\x9F\x8F\x86 Just got: " + *a.last_advancement;
  if (public_server(a)) return a.activity_state.address;
  const std::string name(utf8::trim(utf8::lossy(a.instance_name)));
  const std::string label = version_label(a);
  // Lower-casing both lets the line drop whichever text the other already contains. With the label
  // "Fabric 1.20.1", the name "fabric" gives the label alone, "Fabric 1.20.1 Skyblock" the name
  // alone, and "Skyblock" both, joined by a middle dot.
  const std::string n = lower_unicode(name);
  const std::string l = lower_unicode(label);
  if (n.empty() || l.find(n) != std::string::npos) return label;
  if (n.find(l) != std::string::npos) return name;
  return name + " \xC2\xB7 " + label;
}

std::optional<PresenceParty> server_party(std::string_view address, const servers::PingResult& ping,
                                          settings::JoinMode mode) {
  PresenceParty party{"tolvar:" + std::string(address), 1, 1};
  if (ping.players_online && ping.players_max) {
    // The party keeps at least one member and a maximum no smaller than its size: a ping of 0 of
    // 20 becomes 1 of 20, and 25 of 20 becomes 25 of 25.
    const std::int32_t current = *ping.players_online == 0 ? 1 : capped(*ping.players_online);
    party.current = current;
    party.max = std::max(capped(*ping.players_max), current);
    return party;
  }
  if (mode == settings::JoinMode::button) return std::nullopt;
  return party;
}

std::string join_secret(std::string_view server, std::string_view mc, std::string_view loader) {
  Json body = Json::object();
  body["loader"] = std::string(loader);
  body["mc"] = std::string(mc);
  body["server"] = std::string(server);
  const std::string text = json::dump_compact(body);
  // The encoded length includes the terminating zero that sodium writes, so 3 input bytes need 5
  // characters. The resize below drops it from the result.
  std::string encoded(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

std::string join_url(std::string_view launcher_site, std::string_view server, std::string_view mc,
                     std::string_view loader) {
  return std::string(launcher_site) + "/join?server=" + url_encode(server) + "&mc=" + url_encode(mc) +
         "&loader=" + url_encode(loader);
}

PresencePayload game_payload(const GameActivity& a, const servers::PingResult* ping, settings::JoinMode mode,
                             std::string_view launcher_site, std::string_view featured_host) {
  PresencePayload p;
  p.details = cut_characters(details_line(a, featured_host), 128);
  p.state = cut_characters(state_line(a), 128);
  p.small_image = a.avatar_url;
  if (!a.player_name.empty()) p.small_text = a.player_name;
  // Clamped before the cast so that a huge unsigned start time cannot become negative.
  p.start = static_cast<std::int64_t>(
      std::min<std::uint64_t>(a.started_at, std::numeric_limits<std::int64_t>::max()));
  if (public_server(a)) {
    const std::string& server = a.activity_state.address;
    const std::string loader(instance::loader_name(a.loader));
    p.party = server_party(server, ping ? *ping : servers::PingResult{}, mode);
    // The payload carries either the secret or the link, not both; a missing ping still leaves the
    // join data in place.
    if (mode == settings::JoinMode::ask) {
      p.join_secret = join_secret(server, a.minecraft_version, loader);
    } else {
      p.join_url = join_url(launcher_site, server, a.minecraft_version, loader);
    }
  }
  return p;
}

}  // namespace tolvar::discord_rpc
