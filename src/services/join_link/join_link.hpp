// Join links (tolvar://join?server=…&mc=…&loader=…): the server to join they name, the slot that keeps the
// target of a start-up link until the pages take it, and the checks a join target from Discord shares.
// Pure functions; the slot is safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/instance/minecraft_instance.hpp"
#include "util/json.hpp"

namespace tolvar::join_link {

struct JoinTarget {
  std::string server;
  std::string minecraft_version;
  std::string loader;  // a LoaderKind name, lower case
  bool via_link = false;

  bool operator==(const JoinTarget&) const = default;
};

// {server, minecraft_version, loader, via_link} in that order.
Json serialize_join_target(const JoinTarget& target);

// The target of a start-up link, held until take_pending_join.
class PendingJoin {
 public:
  void store(JoinTarget target);
  std::optional<JoinTarget> take();

 private:
  std::mutex mutex_;
  std::optional<JoinTarget> target_;
};

// ASCII letters lower-cased, then one of vanilla/minecraft (both vanilla), fabric, forge, neoforge, quilt.
std::optional<instance::LoaderKind> parse_join_loader(std::string_view text);

// The first query pair of `url` whose form-decoded key is `key`, its value form-decoded ('+' a space, percent
// escapes decoded, invalid UTF-8 replaced); nothing without a query or such a key.
std::optional<std::string> join_query_value(std::string_view url, std::string_view key);

// The shared checks of a join target: the loader (answered as its lower-case name), the server "host[:port]"
// (host 1 to 253 of A-Z a-z 0-9 - ., not starting with - or .; port +?digits 1 to 65535) and the version
// (1 to 32 of A-Z a-z 0-9 space - . _). Private addresses pass.
std::optional<JoinTarget> checked_join_target(std::string server, std::string mc, std::string_view loader,
                                              bool via_link);

// A join link: scheme tolvar (any case), host exactly "join", the three keys, the checks above, and no
// private server address. Nothing for anything else.
std::optional<JoinTarget> parse_join_link(std::string_view url);

}  // namespace tolvar::join_link
