// Which game server addresses are local or private: never offered to friends, never accepted from a link.
#pragma once

#include <string_view>

namespace tolvar::join_link {

// The host (before the last ':', brackets removed, one trailing '.' dropped) is localhost or a name below
// it (foo.localhost) in any case, ends with ".local" or ".lan", or is a loopback, private, link-local or
// unspecified IPv4 address (numeric forms read as inet_aton reads them: 127.1, 2130706433, 0x7f.0.0.1) or
// IPv6 address (::1, ::, fc00::/7, fe80::/10).
bool is_private_server_address(std::string_view address);

}  // namespace tolvar::join_link
