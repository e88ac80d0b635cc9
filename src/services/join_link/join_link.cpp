/*
 * Turns the text of a join link into a checked JoinTarget, or into nothing, without saying which
 * step refused it. split_link cuts the URL into parts, join_query_value picks and decodes one
 * value, and checked_join_target tests the values and builds the result. parse_join_link runs
 * these in turn and adds the private address test. The only shared state is the slot in
 * PendingJoin, guarded by its mutex.
 */
#include "services/join_link/join_link.hpp"

#include "services/join_link/server_address.hpp"
#include "util/utf8.hpp"

namespace tolvar::join_link {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which form_decode tests before it
// combines two of them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // A malformed or cut-off escape such as "%zz" or a final "%4" is kept as it stands. A good
      // one becomes one byte: "%2E" is 2 * 16 + 14 = 46, a dot.
      bytes.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // UTF-8 is checked only after all bytes are joined, because one character may be spread over
  // several escapes, as in "%C3%A9".
  return utf8::lossy(bytes);
}

// host and query are views into the URL passed to split_link and must not outlive it; scheme is a
// lower-cased copy. An absent host or query differs from an empty one.
struct LinkParts {
  std::string scheme;
  std::optional<std::string_view> host;
  std::optional<std::string_view> query;
};

// Just enough of a URL for join links: scheme, the host of an authority, the query.
std::optional<LinkParts> split_link(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  LinkParts parts;
  for (char c : url.substr(0, colon)) {
    if (!is_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    parts.scheme.push_back(lower(c));
  }
  auto rest = url.substr(colon + 1);
  // The fragment goes first, so a '?' behind '#' starts no query. The query goes before the host
  // is read, since the ':' in "server=a.b:25565" would otherwise be taken for the port's.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    // For "//join/x" the next slash is at 6, so 6 - 2 = 4 characters are taken: "join".
    auto authority = rest.substr(
        2, rest.find('/', 2) == std::string_view::npos ? std::string_view::npos : rest.find('/', 2) - 2);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
      // A port is digits or nothing; "join:abc" is no link.
      for (char c : authority.substr(port + 1))
        if (c < '0' || c > '9') return std::nullopt;
      authority = authority.substr(0, port);
    }
    // The host keeps its case, so "JOIN" does not equal the "join" that parse_join_link asks for.
    parts.host = authority;
  }
  return parts;
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return false;
  // Colons and brackets fail here, so an IPv6 literal is refused as a server.
  for (char c : host)
    if (!is_alnum(c) && c != '-' && c != '.') return false;
  return true;
}

bool valid_port(std::string_view port) {
  if (!port.empty() && port[0] == '+') port.remove_prefix(1);
  if (port.empty()) return false;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after every digit keeps value at 65535 or less before the next step, so the
    // multiplication cannot overflow however long the text is.
    if (value > 65535) return false;
  }
  return value >= 1;
}

bool valid_version(std::string_view mc) {
  if (mc.empty() || mc.size() > 32) return false;
  for (char c : mc)
    if (!is_alnum(c) && c != ' ' && c != '-' && c != '.' && c != '_') return false;
  return true;
}

}  // namespace

Json serialize_join_target(const JoinTarget& target) {
  Json out = Json::object();
  out["server"] = target.server;
  out["minecraft_version"] = target.minecraft_version;
  out["loader"] = target.loader;
  out["via_link"] = target.via_link;
  return out;
}

void PendingJoin::store(JoinTarget target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

std::optional<JoinTarget> PendingJoin::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(target_);
  // A moved-from optional still holds a value, so without the reset the next take would return an
  // emptied target.
  target_.reset();
  return out;
}

std::optional<instance::LoaderKind> parse_join_loader(std::string_view text) {
  std::string name;
  for (char c : text) name.push_back(lower(c));
  using instance::LoaderKind;
  if (name == "vanilla" || name == "minecraft") return LoaderKind::vanilla;
  if (name == "fabric") return LoaderKind::fabric;
  if (name == "forge") return LoaderKind::forge;
  if (name == "neoforge") return LoaderKind::neoforge;
  if (name == "quilt") return LoaderKind::quilt;
  return std::nullopt;
}

std::optional<std::string> join_query_value(std::string_view url, std::string_view key) {
  const auto parts = split_link(url);
  if (!parts || !parts->query) return std::nullopt;
  std::string_view query = *parts->query;
  while (true) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    // Empty pairs, as in "a=1&&b=2", are skipped. A key without '=' counts as present with an
    // empty value.
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      if (form_decode(pair.substr(0, eq)) == key)
        return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<JoinTarget> checked_join_target(std::string server, std::string mc, std::string_view loader,
                                              bool via_link) {
  const auto kind = parse_join_loader(loader);
  if (!kind) return std::nullopt;
  const auto colon = server.rfind(':');
  const std::string_view host = std::string_view(server).substr(0, colon);
  if (!valid_host(host)) return std::nullopt;
  if (colon != std::string::npos && !valid_port(std::string_view(server).substr(colon + 1)))
    return std::nullopt;
  if (!valid_version(mc)) return std::nullopt;
  // host is a view into server, so every check has to be finished before server is moved.
  return JoinTarget{std::move(server), std::move(mc), std::string(instance::loader_name(*kind)), via_link};
}

std::optional<JoinTarget> parse_join_link(std::string_view url) {
  const auto parts = split_link(url);
  if (!parts || parts->scheme != "tolvar" || parts->host != std::optional<std::string_view>("join"))
    return std::nullopt;
  auto server = join_query_value(url, "server");
  auto mc = join_query_value(url, "mc");
  auto loader = join_query_value(url, "loader");
  // This catches missing keys only; an empty value gets past it and is refused by
  // checked_join_target.
  if (!server || !mc || !loader) return std::nullopt;
  auto target = checked_join_target(std::move(*server), std::move(*mc), *loader, true);
  if (!target || is_private_server_address(target->server)) return std::nullopt;
  return target;
}

}  // namespace tolvar::join_link
