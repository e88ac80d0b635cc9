/*
 * Asks a game server for its status and measures the round trip of a ping. ping_server splits the
 * address, resolves it, connects, sends the handshake and the status request, reads the status
 * JSON and then times a ping and its pong. Two deadlines are fixed at the start, one for resolving
 * and connecting and one for the whole exchange, and each blocking step on the calling thread
 * waits against one of them. Helpers report trouble by throwing, and ping_server turns those
 * exceptions into the result's `error`.
 */
#include "services/servers/server_ping.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "util/log.hpp"
#include "util/thread_pool.hpp"
#include "util/utf8.hpp"

namespace tolvar::servers {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for the length a server announces, tested before the buffer of that size is
// allocated.
constexpr std::uint32_t kMaxFrame = 5'000'000;
constexpr std::int32_t kProtocolVersion = 767;
constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";

// A failure of the exchange; its text becomes the result's `error`.
class PingFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Writes seven bits a byte, lowest group first, with the top bit set while more follow. 767
// becomes FF 05: the low seven bits are 7F plus the flag, and 767 >> 7 is 5.
void put_varint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads a VarInt at `pos`; nothing when the bytes end first. Throws "VarInt too long" for a sixth byte.
std::optional<std::uint32_t> get_varint(std::string_view in, std::size_t& pos) {
  // Five groups of seven bits cover 32 bits; the fifth is shifted by 28, so its bits beyond the
  // 32nd fall away.
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= in.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(in[pos++]);
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  throw PingFailed("VarInt too long");
}

// `addresses` and `lengths` run in parallel: item i of one belongs to item i of the other. They
// mean something only while `error` is empty.
struct Resolved {
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
  std::string error;  // set when resolution failed
};

// Looks up the SRV records of a host and picks the one with the lowest priority, and among equals
// the highest weight; a full tie keeps the earlier record. A failed query or an answer without a
// usable record gives nothing, and the caller then goes on with the plain host.
std::optional<std::pair<std::string, std::uint16_t>> dns_srv_lookup(const std::string& host) {
  // A resolver state of its own keeps this lookup independent of those on other pool threads;
  // res_nclose() below releases it.
  struct __res_state state {};
  if (res_ninit(&state) != 0) return std::nullopt;
  unsigned char answer[4096];
  const std::string name = "_minecraft._tcp." + host;
  const int len = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer, sizeof answer);
  std::optional<std::pair<std::string, std::uint16_t>> best;
  // Start values that lose to any real record, since priority and weight are 16-bit numbers from 0
  // to 65535.
  int best_priority = 65536, best_weight = -1;
  ns_msg msg;
  if (len > 0 && ns_initparse(answer, len, &msg) == 0) {
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
      ns_rr rr;
      // Six bytes hold priority, weight and port, and the target name needs at least one more,
      // hence 7.
      if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7)
        continue;
      const unsigned char* rd = ns_rr_rdata(rr);
      const int priority = ns_get16(rd), weight = ns_get16(rd + 2);
      const auto port = static_cast<std::uint16_t>(ns_get16(rd + 4));
      char target[NS_MAXDNAME];
      // The target may be compressed with pointers to earlier parts of the answer, so dn_expand()
      // needs the bounds of the whole message.
      if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, target, sizeof target) < 0) continue;
      if (priority < best_priority || (priority == best_priority && weight > best_weight)) {
        best_priority = priority;
        best_weight = weight;
        best = std::make_pair(std::string(target), port);
      }
    }
  }
  res_nclose(&state);
  return best;
}

bool is_address_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool is_localhost(std::string_view host) {
  // The suffix `.localhost` has 10 characters, so the size test asks for at least one character
  // before it.
  return utf8::iequals_ascii(host, "localhost") ||
         (host.size() > 10 && utf8::iequals_ascii(host.substr(host.size() - 10), ".localhost"));
}

// Turns a host and port into socket addresses. `target` is a copy: an SRV answer replaces host and
// port for the lookup only, and the caller's handshake still carries the host as it was typed. An
// empty `srv` skips the SRV step.
Resolved resolve_blocking(ServerAddress target, SrvLookup srv) {
  if (!target.port_given && srv && !is_address_literal(target.host) && !is_localhost(target.host)) {
    if (auto record = srv(target.host)) {
      target.host = record->first;
      // SRV targets can end in the root dot; `mc.example.org.` becomes `mc.example.org`.
      if (!target.host.empty() && target.host.back() == '.') target.host.pop_back();
      target.port = record->second;
    }
  }
  Resolved out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno, which has to be read before another call changes it.
    out.error = rc == EAI_SYSTEM ? os_error(errno) : gai_strerror(rc);
    return out;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    sockaddr_storage ss{};
    // sockaddr_storage is large enough for any address family, so IPv4 and IPv6 results fit the
    // same vector.
    std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
    out.addresses.push_back(ss);
    out.lengths.push_back(a->ai_addrlen);
  }
  freeaddrinfo(list);
  return out;
}

// Name resolution on a pool thread; the caller stops waiting at the deadline and the job finishes alone.
std::optional<Resolved> resolve_until(const ServerAddress& target, const SrvLookup& srv,
                                      Clock::time_point deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Resolved> result;
  };
  // Shared ownership and the copies of `target` and `srv` let the job outlive this call: after a
  // timeout it still has a valid place to store its result.
  auto shared = std::make_shared<Shared>();
  ThreadPool::shared().submit([shared, target, srv] {
    Resolved r;
    try {
      // An exception is stored as a result too, so the waiter wakes with its text and does not sit
      // until the deadline.
      r = resolve_blocking(target, srv);
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(r);
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->cv.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) return std::nullopt;
  return std::move(shared->result);
}

// Owns one non-blocking TCP socket and closes it on destruction. connect_any() has to succeed
// before packets are written or read; those then wait against `deadline_`, while connecting uses
// the deadline passed to it.
class Connection {
 public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Tries each address in turn until `connect_deadline`; throws the last attempt's error.
  void connect_any(const Resolved& r, Clock::time_point connect_deadline, const char* timeout_text) {
    if (r.addresses.empty()) throw PingFailed("could not resolve to any address");
    std::string last;
    for (std::size_t i = 0; i < r.addresses.size(); ++i) {
      const auto& addr = r.addresses[i];
      const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        last = os_error(errno);
        continue;
      }
      int err = 0;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), r.lengths[i]) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
          // The deadline is shared by all addresses, so running out of time ends the attempt and
          // leaves none for the next address.
          if (!wait(fd, POLLOUT, connect_deadline)) {
            ::close(fd);
            throw PingFailed(timeout_text);
          }
          socklen_t len = sizeof err;
          // A writable socket only says that the connection attempt has ended. SO_ERROR tells how:
          // 0 for connected, otherwise the error number.
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
      if (err != 0) {
        ::close(fd);
        last = os_error(err);
        continue;
      }
      fd_ = fd;
      // Turns off the delay that gathers small writes, which would otherwise be able to hold back
      // the short packets and inflate the measured latency.
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // best effort
      return;
    }
    throw PingFailed(last);
  }

  // Sends a frame made of the body's length, the packet id and the payload. Id 0 without a payload
  // has the one-byte body 00 and goes out as 01 00.
  void write_packet(std::int32_t id, std::string_view payload) {
    std::string body;
    put_varint(body, static_cast<std::uint32_t>(id));
    body.append(payload);
    std::string frame;
    put_varint(frame, static_cast<std::uint32_t>(body.size()));
    frame += body;
    std::size_t sent = 0;
    while (sent < frame.size()) {
      if (!wait(fd_, POLLOUT, deadline_)) throw PingFailed("Timed out");
      // send() may take only part of the frame, so `sent` tracks the rest. MSG_NOSIGNAL makes a
      // connection closed by the peer an error here and not a SIGPIPE that could end the process.
      const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        throw PingFailed(os_error(errno));
      }
      if (n == 0) throw PingFailed("write zero");
      sent += static_cast<std::size_t>(n);
    }
  }

  // The payload of one frame; the packet id is read and not checked.
  std::string read_packet() {
    std::uint32_t length = 0;
    for (int i = 0;; ++i) {
      if (i == 5) throw PingFailed("VarInt too long");
      unsigned char b = 0;
      // The length is read byte by byte because its size is unknown until a byte without the top
      // bit arrives; reading more at once could swallow the start of the body.
      read_exact(reinterpret_cast<char*>(&b), 1);
      length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    if (length > kMaxFrame) throw PingFailed("invalid packet length");
    std::string frame(length, '\0');
    read_exact(frame.data(), frame.size());
    std::size_t pos = 0;
    // Moves `pos` past the packet id. A frame of length 0 has no id and fails here.
    if (!get_varint(frame, pos)) throw PingFailed("failed to fill whole buffer");
    return frame.substr(pos);
  }

 private:
  // False when the deadline passed first.
  static bool wait(int fd, short events, Clock::time_point deadline) {
    for (;;) {
      // Rounded up, so a remaining 0.3 ms still counts as 1 ms and not as expired. The cap below
      // keeps the value within poll()'s int, and the loop works out the time left again after each
      // wait or interruption.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, events, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return true;  // the following call reports the error
    }
  }

  void read_exact(char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (!wait(fd_, POLLIN, deadline_)) throw PingFailed("Timed out");
      const ssize_t r = ::recv(fd_, out + got, n - got, 0);
      if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        throw PingFailed(os_error(errno));
      }
      // A return of 0 means the peer closed the connection before `n` bytes had arrived.
      if (r == 0) throw PingFailed("early eof");
      got += static_cast<std::size_t>(r);
    }
  }

  Clock::time_point deadline_;
  int fd_ = -1;
};

std::string handshake_payload(const ServerAddress& a) {
  std::string p;
  put_varint(p, static_cast<std::uint32_t>(kProtocolVersion));
  put_varint(p, static_cast<std::uint32_t>(a.host.size()));
  p += a.host;
  // The port goes out high byte first: 25565 is 0x63DD and is sent as 63 DD.
  p.push_back(static_cast<char>(a.port >> 8));
  p.push_back(static_cast<char>(a.port & 0xFF));
  // The next state: 1 asks for the status, not a login.
  put_varint(p, 1);
  return p;
}

std::string status_text(std::string_view payload) {
  std::size_t pos = 0;
  std::optional<std::uint32_t> raw;
  try {
    raw = get_varint(payload, pos);
  } catch (const PingFailed&) {
    raw.reset();
  }
  if (!raw) throw PingFailed("Malformed status response");
  // The length is a signed number on the wire, so a value above 2^31-1 turns negative here and is
  // refused. Comparing with the bytes left after `pos` keeps the slice inside the payload.
  const auto n = static_cast<std::int64_t>(static_cast<std::int32_t>(*raw));
  if (n < 0 || static_cast<std::uint64_t>(n) > payload.size() - pos)
    throw PingFailed("Malformed status response");
  return utf8::lossy(payload.substr(pos, static_cast<std::size_t>(n)));
}

// Gives nothing for a missing, negative, fractional or non-numeric value. The contains() test
// comes first because at() throws on a missing path.
std::optional<std::uint32_t> count_at(const Json& status, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!status.contains(ptr)) return std::nullopt;
  const Json& v = status.at(ptr);
  if (!v.is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(v.get<std::uint64_t>() & 0xFFFFFFFFu);
}

// Joins the object's own `text` with its `extra` parts in order, one level deep: {"text":"A
// ","extra":["B",{"text":"C"}]} gives "A BC". An object without any text gives nothing, while a
// plain string is returned even when empty.
std::optional<std::string> flatten_motd(const Json& description) {
  if (description.is_string()) return description.get<std::string>();
  if (!description.is_object()) return std::nullopt;
  std::string text;
  if (auto it = description.find("text"); it != description.end() && it->is_string())
    text += it->get<std::string>();
  if (auto extra = description.find("extra"); extra != description.end() && extra->is_array()) {
    for (const Json& e : *extra) {
      if (e.is_string()) {
        text += e.get<std::string>();
      } else if (e.is_object()) {
        if (auto t = e.find("text"); t != e.end() && t->is_string()) text += t->get<std::string>();
      }
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

ServerAddress split_server_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon != std::string_view::npos && colon != 0) {
    std::string_view digits = address.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool ok = !digits.empty();
    std::uint32_t port = 0;
    for (char c : digits) {
      // Testing `port` before the next digit keeps it from overflowing: 700000 stops at its sixth
      // digit, while 70000 passes the loop and is refused below.
      if (c < '0' || c > '9' || port > 65535) {
        ok = false;
        break;
      }
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (ok && port <= 65535)
      return ServerAddress{std::string(address.substr(0, colon)), static_cast<std::uint16_t>(port), true};
  }
  return ServerAddress{std::string(address), 25565, false};
}

PingResult read_status_json(std::string_view text) {
  const Json status = json::parse_strict(text, json::ParseOptions{false, true});
  PingResult r;
  // Valid JSON of another kind, such as an array, gives an empty result and not an error.
  if (!status.is_object()) return r;
  r.players_online = count_at(status, "/players/online");
  r.players_max = count_at(status, "/players/max");
  if (status.contains(Json::json_pointer("/version/name"))) {
    const Json& name = status.at(Json::json_pointer("/version/name"));
    if (name.is_string()) r.version_name = name.get<std::string>();
  }
  if (auto d = status.find("description"); d != status.end()) r.motd = flatten_motd(*d);
  if (auto f = status.find("favicon"); f != status.end() && f->is_string()) {
    std::string favicon = f->get<std::string>();
    // An empty icon stays as sent; anything else must be a PNG data address (the pages show it as a picture).
    if (favicon.empty() || favicon.starts_with(kPngDataPrefix)) r.favicon = std::move(favicon);
  }
  return r;
}

PingResult ping_server(std::string_view address, const PingOptions& options) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point overall = start + options.overall_limit;
  // With the defaults, 3000 ms against 4000 ms, connecting has its own deadline and timeout text.
  // If the connect limit is not the smaller one, both phases share the overall deadline and its
  // text.
  const bool connect_first = options.connect_limit < options.overall_limit;
  const Clock::time_point connect_deadline = connect_first ? start + options.connect_limit : overall;
  const char* connect_timeout_text = connect_first ? "Connection timed out" : "Timed out";
  PingResult result;
  try {
    const ServerAddress target = split_server_address(address);
    Resolved resolved;
    if (is_address_literal(target.host)) {
      resolved = resolve_blocking(target, nullptr);  // numeric: no lookup leaves this thread
    } else {
      SrvLookup srv = options.srv_lookup ? options.srv_lookup : SrvLookup(dns_srv_lookup);
      auto r = resolve_until(target, srv, connect_deadline);
      if (!r) throw PingFailed(connect_timeout_text);
      resolved = std::move(*r);
    }
    if (!resolved.error.empty()) throw PingFailed(resolved.error);
    Connection conn(overall);
    conn.connect_any(resolved, connect_deadline, connect_timeout_text);
    conn.write_packet(0x00, handshake_payload(target));
    conn.write_packet(0x00, {});
    result = read_status_json(status_text(conn.read_packet()));
    const Clock::time_point sent = Clock::now();
    // The explicit length is needed because the text begins with a zero byte, at which a plain C
    // string would end.
    conn.write_packet(0x01, std::string("\0\0\0\0\0\0\0\x2A", 8));
    const std::string pong = conn.read_packet();
    // The pong's content is not compared. One shorter than 8 bytes leaves the latency unset, yet
    // the server still counts as online.
    if (pong.size() >= 8) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
      result.latency_ms = static_cast<std::uint32_t>(ms < 0 ? 0 : ms);
    }
    result.online = true;
    return result;
  } catch (const PingFailed& e) {
    // Drops what was already filled in, so a failure after the status JSON does not return player
    // counts beside an error. Each handler sets `error`, which the log line below dereferences.
    result = PingResult{};
    result.error = e.what();
  } catch (const JsonError& e) {
    result = PingResult{};
    result.error =
        e.description() +
        (e.line() ? " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column()) : "");
  } catch (const std::exception& e) {
    result = PingResult{};
    result.error = e.what();
  }
  log::debug("servers", "ping of " + std::string(address) + " failed: " + *result.error);
  return result;
}

Json serialize_ping_result(const PingResult& r) {
  // Absent values become null and the key stays, so a page can tell 0 players from an unknown
  // count.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["online"] = r.online;
  out["players_online"] = opt(r.players_online);
  out["players_max"] = opt(r.players_max);
  out["version_name"] = opt(r.version_name);
  out["motd"] = opt(r.motd);
  out["latency_ms"] = opt(r.latency_ms);
  out["favicon"] = opt(r.favicon);
  out["error"] = opt(r.error);
  return out;
}

}  // namespace tolvar::servers
