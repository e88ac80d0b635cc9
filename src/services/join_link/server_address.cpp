/*
 * Judges an address by its text alone, without looking any name up. The host is compared with the
 * local names first, then read as IPv4 and then as IPv6, and a host that fits none of these is
 * answered false.
 */
#include "services/join_link/server_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tolvar::join_link {

namespace {

bool private_v4(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
         (a >> 16) == 0xA9FE || a == 0;
}

bool private_v6(const in6_addr& a) {
  static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
  static const in6_addr any = IN6ADDR_ANY_INIT;
  const auto* b = a.s6_addr;
  return std::equal(b, b + 16, loopback.s6_addr) || std::equal(b, b + 16, any.s6_addr) ||
         (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace

bool is_private_server_address(std::string_view address) {
  std::string_view host = address.substr(0, address.rfind(':'));
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Every name below localhost is loopback too (RFC 6761).
  if (lower == "localhost" || lower.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".lan"))
    return true;
  const std::string text(host);
  in_addr v4{};
  // inet_aton stores network byte order, so ntohl must come before the shifts in private_v4.
  if (::inet_aton(text.c_str(), &v4) != 0) return private_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return private_v6(v6);
  return false;
}

}  // namespace tolvar::join_link
