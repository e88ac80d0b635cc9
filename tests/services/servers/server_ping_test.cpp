/*
 * Runs the server ping against a scripted TCP server on the loopback address and checks both the
 * result and the bytes the client sent. A test picks a script, usually from answer(), and the
 * server runs it on its own thread while ping_server runs on the test's thread. The exchange is
 * fixed: handshake and status request from the client, status from the server, then ping and pong.
 * Scripts break off or distort it at each stage to pin down the error text. The last two tests
 * need no network and check the status JSON and the address splitting directly.
 */
#include "services/servers/server_ping.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace tolvar::servers {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Writes seven bits per byte, lowest group first, with the top bit set while more follow. 300
// gives AC 02: the low seven bits 2C plus 80, then 300 >> 7 = 2. The argument is unsigned, so the
// shift brings in zeros and the loop ends after at most five bytes.
std::string varint(std::uint32_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// The length counts the id and the payload but not itself, so frame(0, "") is the two bytes 01 00.
std::string frame(std::uint32_t id, const std::string& payload) {
  const std::string body = varint(id) + payload;
  return varint(static_cast<std::uint32_t>(body.size())) + body;
}

// The text carries its own length inside the frame. For `{}` the body is id 0, length 2 and two
// characters, four bytes in total, so the result starts 04 00 02.
std::string status_frame(const std::string& json) {
  return frame(0, varint(static_cast<std::uint32_t>(json.size())) + json);
}

// The explicit size 8 is needed because a plain literal would be cut at its first zero byte.
const std::string kPong = frame(1, std::string("\0\0\0\0\0\0\0\x2A", 8));

// A game server stand-in on 127.0.0.1: accepts one connection and runs a script on it in its own thread.
class ScriptedServer {
 public:
  // Lives on the server thread for one connection. Scripts read through its methods, which is what
  // fills `received`; bytes left unread by a script are missing from the record.
  struct Peer {
    int fd;
    std::string received;  // every byte the client sent, in order
    // One whole frame from the client (length VarInt and body); empty when the client closed.
    std::string read_frame() {
      // Rebuilds the length seven bits at a time until a byte with a clear top bit, or after five
      // bytes. The length bytes are returned too, so the result is the frame exactly as sent.
      std::string length_bytes;
      std::uint32_t length = 0;
      for (int i = 0; i < 5; ++i) {
        char b;
        if (!read(&b, 1)) return {};
        length_bytes.push_back(b);
        length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) break;
      }
      std::string body(length, '\0');
      if (!read(body.data(), length)) return {};
      return length_bytes + body;
    }
    // Without MSG_NOSIGNAL, sending to a client that has already hung up would raise SIGPIPE and
    // end the whole test program.
    void send(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Waits until the client closes the connection.
    void wait_for_close() {
      // Keeps the socket open until the client is done with it, so the client does not see an
      // early end of stream. Extra bytes that arrive are still recorded.
      char b;
      while (read(&b, 1)) {
      }
    }
    // recv may deliver less than asked for, so this loops until n bytes are there. A close and an
    // error both give false, and bytes that came before them stay in `received`.
    bool read(char* out, std::size_t n) {
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        received.append(out + got, static_cast<std::size_t>(r));
        got += static_cast<std::size_t>(r);
      }
      return true;
    }
  };
  using Script = std::function<void(Peer&)>;

  // Port 0 lets the system choose a free port, which getsockname then reads back for address().
  // The thread captures `this`; that holds because the class can be neither copied nor moved.
  explicit ScriptedServer(Script script, std::uint16_t port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Address reuse lets a fixed port be bound again while old connections on it are still winding
    // down.
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(listener_, 4) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // When the port is taken no thread starts, so the destructor and received() find nothing to
    // join. Tests with a fixed port must ask bound() first.
    if (!bound_) return;
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listener_, POLLIN, 0};
      // Gives up after ten seconds without a client. Otherwise accept would block for good, and so
      // would the join in the destructor.
      if (::poll(&p, 1, 10'000) != 1) return;
      Peer peer{::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), {}};
      script(peer);
      received_ = peer.received;
      ::close(peer.fd);
    });
  }
  ~ScriptedServer() {
    // The thread uses listener_, so it has to finish before the socket is closed.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool bound() const { return bound_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  std::string received() {
    // Joining first means the thread has finished writing received_, so no lock is needed. It
    // blocks until the script ends, so call it after the ping has returned.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int listener_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

// Reads handshake and status request, then answers with `replies` one after another (the pong after the
// client's ping frame).
ScriptedServer::Script answer(std::string status, std::optional<std::string> pong = kPong) {
  // The strings are captured by value, because the script runs on another thread after answer()
  // has returned.
  return [status, pong](ScriptedServer::Peer& peer) {
    peer.read_frame();
    peer.read_frame();
    peer.send(status);
    // With no pong the script ends here and the server closes the connection at once. An empty
    // pong is different: nothing is sent but the connection stays open, so the client runs into
    // its time limit.
    if (!pong) return;
    peer.read_frame();
    peer.send(*pong);
    peer.wait_for_close();
  };
}

// Short limits keep the cases that must time out quick. Successful pings mostly use the defaults,
// so a slow machine does not fail them.
PingOptions short_limits() {
  PingOptions o;
  o.connect_limit = 300ms;
  o.overall_limit = 600ms;
  return o;
}

TEST(ServerPing, AFullExchange) {
  const std::string status =
      R"({"version":{"name":"Paper 1.21.1","protocol":767},"players":{"max":20,"online":3},)"
      R"("description":{"text":"Hello ","extra":["there",{"text":"!","color":"red"}]},)"
      R"("favicon":"data:image/png;base64,iVBOR"})";
  ScriptedServer server(answer(status_frame(status)));
  const PingResult r = ping_server(server.address());
  // The latency varies from run to run, so it is copied from the result into the expected text. If
  // it were null, the fallback 99999 would match neither the JSON nor the limit below. The message
  // of the day joins `Hello `, `there` and `!`, dropping the colour.
  EXPECT_EQ(serialize_ping_result(r).dump(),
            R"({"online":true,"players_online":3,"players_max":20,"version_name":"Paper 1.21.1",)"
            R"("motd":"Hello there!","latency_ms":)" +
                std::to_string(r.latency_ms.value_or(99999)) +
                R"(,"favicon":"data:image/png;base64,iVBOR","error":null})");
  EXPECT_LT(r.latency_ms.value_or(99999), 1000u);
  // Handshake, status request, then the ping with 42, exactly.
  const std::string port = {static_cast<char>(server.port() >> 8), static_cast<char>(server.port() & 0xFF)};
  const std::string handshake = frame(0, varint(767) + varint(9) + "127.0.0.1" + port + "\x01");
  // The `s` suffix keeps the zero bytes, at which an ordinary literal would end.
  EXPECT_EQ(server.received(), handshake + "\x01\x00"s + "\x09\x01\0\0\0\0\0\0\0\x2A"s);
}

TEST(ServerPing, HandshakeBytesForLocalhostOnTheDefaultPort) {
  ScriptedServer server(answer(status_frame("{}")), 25565);
  // The test needs this exact port, and another program may hold it, so it is skipped rather than
  // failed.
  if (!server.bound()) GTEST_SKIP() << "port 25565 is taken on this machine";
  EXPECT_TRUE(ping_server("localhost:25565").online);
  // The first byte, hex 10, announces 16 body bytes: id 1, protocol 2, name length 1, `localhost`
  // 9, port 2 and the final 1. With the length byte that makes 17. FF 05 is 767, from 127 + 5 *
  // 128, and 63 DD is 25565.
  const std::string expected("\x10\x00\xFF\x05\x09localhost\x63\xDD\x01", 17);
  EXPECT_EQ(server.received().substr(0, 17), expected);
}

TEST(ServerPing, EveryFailureIsOfflineWithItsText) {
  const std::string status = status_frame(R"({"players":{"online":1,"max":2}})");
  // Each case stops at a different stage. 85 promises another length byte that never comes, and
  // `\x10\x00{` announces 16 bytes but sends two. 5,000,001 is refused from the length alone,
  // since no body is sent. FF FF FF FF 0F sets all 32 bits, which is -1 as a signed number.
  struct Case {
    const char* what;
    ScriptedServer::Script script;
    const char* error;
  } cases[] = {
      // The server takes the ping frame before closing, so the close is a clean end of stream.
      {"closed before the pong",
       [status](ScriptedServer::Peer& p) {
         p.read_frame();
         p.read_frame();
         p.send(status);
         p.read_frame();
       },
       "early eof"},
      {"closed inside the status length", answer("\x85"s, std::nullopt), "early eof"},
      {"closed inside the status frame", answer("\x10\x00{"s, std::nullopt), "early eof"},
      {"silence", [](ScriptedServer::Peer& p) { p.wait_for_close(); }, "Timed out"},
      {"frame of 5,000,001", answer(varint(5'000'001), std::nullopt), "invalid packet length"},
      {"6-byte VarInt", answer("\xFF\xFF\xFF\xFF\xFF\x01"s, std::nullopt), "VarInt too long"},
      {"empty frame", answer("\x00"s, std::nullopt), "failed to fill whole buffer"},
      {"empty status payload", answer(frame(0, ""), std::nullopt), "Malformed status response"},
      {"status string longer than the frame", answer(frame(0, varint(10) + "{}"), std::nullopt),
       "Malformed status response"},
      {"negative status length", answer(frame(0, "\xFF\xFF\xFF\xFF\x0F{}"s), std::nullopt),
       "Malformed status response"},
      {"pong never comes", answer(status, ""), "Timed out"},
  };
  for (auto& c : cases) {
    // One server per case; its destructor joins the script before the next case begins.
    ScriptedServer server(c.script);
    const PingResult r = ping_server(server.address(), short_limits());
    EXPECT_FALSE(r.online) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    // A failure must leave no partial data, even in the cases where a valid status had arrived
    // before the pong went missing.
    EXPECT_FALSE(r.players_online || r.players_max || r.version_name || r.motd || r.latency_ms || r.favicon)
        << c.what;
  }
}

TEST(ServerPing, BadJsonNamesItsPosition) {
  // The text stops after the colon. The server also hangs up without a pong, but the parser's
  // message is the one that must be reported.
  ScriptedServer server(answer(status_frame("{\"a\":"), std::nullopt));
  const PingResult r = ping_server(server.address(), short_limits());
  EXPECT_FALSE(r.online);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("line 1 column"), std::string::npos) << *r.error;
}

TEST(ServerPing, AnEmptyPongLeavesTheLatencyNullAndANonObjectStatusNothing) {
  // `[]` is valid JSON but has no members to read, so the server counts as online with nothing
  // known about it. The pong has an id but no payload, which costs the latency and raises no
  // error.
  ScriptedServer server(answer(status_frame("[]"), frame(1, "")));
  const PingResult r = ping_server(server.address());
  EXPECT_TRUE(r.online);
  EXPECT_FALSE(r.latency_ms);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.players_online || r.players_max || r.version_name || r.motd || r.favicon);
}

TEST(ServerPing, AFrameOfExactlyTheCapIsRead) {
  const std::string json = R"({"players":{"online":7,"max":9}})";
  std::string payload = varint(static_cast<std::uint32_t>(json.size())) + json;
  // One byte less than the limit, because frame() adds the id; the body is then exactly 5,000,000
  // bytes, one below the refused case above.
  payload.resize(5'000'000 - 1, ' ');  // bytes after the status text are ignored
  ScriptedServer server(answer(frame(0, payload)));
  const PingResult r = ping_server(server.address());
  EXPECT_TRUE(r.online) << r.error.value_or("");
  EXPECT_EQ(r.players_online, 7u);
}

TEST(ServerPing, ConnectionFailures) {
  {
    // A port with no listener: the connection is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one. Its number is read back and the socket
    // closed before the ping.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin_port);
    ::close(s);
    const PingResult r = ping_server("127.0.0.1:" + std::to_string(port), short_limits());
    EXPECT_FALSE(r.online);
    EXPECT_EQ(r.error, "Connection refused (os error 111)");
  }
  {
    // A name whose lookup outlasts the connect limit (its late answer is a literal, so nothing is resolved).
    PingOptions o = short_limits();
    // It captures nothing by reference, as it may still be sleeping after ping_server has returned
    // and the test has moved on.
    o.srv_lookup = [](const std::string&) {
      std::this_thread::sleep_for(1s);
      return std::optional(std::make_pair(std::string("127.0.0.1"), std::uint16_t{9}));
    };
    const auto start = std::chrono::steady_clock::now();
    const PingResult r = ping_server("slow.invalid", o);
    EXPECT_EQ(r.error, "Connection timed out");
    // The lookup takes a second and the connect limit is 300 ms. Finishing in under 900 ms shows
    // that the ping does not wait for the lookup to return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  }
}

TEST(ServerPing, AHostWithoutAPortGoesThroughItsSrvRecord) {
  ScriptedServer server(answer(status_frame("{}")));
  PingOptions o;
  std::string asked;
  // Answers with the test server's real port. The target ends in a dot, as fully qualified DNS
  // names do, and the connection must succeed all the same.
  o.srv_lookup = [&](const std::string& host) {
    asked = host;
    return std::optional(std::make_pair(std::string("127.0.0.1."), server.port()));
  };
  EXPECT_TRUE(ping_server("mc.example.test", o).online);
  EXPECT_EQ(asked, "mc.example.test");
  // The handshake names the address as typed, on the default port.
  const std::string handshake = frame(0, varint(767) + varint(15) + "mc.example.test" + "\x63\xDD\x01"s);
  // Just the front is compared, since the status request and the ping follow it in the record.
  EXPECT_EQ(server.received().substr(0, handshake.size()), handshake);
}

TEST(ServerPing, StatusFields) {
  // Counts must be whole and not negative, so 5.0 and -1 give nothing. Larger ones keep their low
  // 32 bits: 4294967301 is 2^32 + 5 and gives 5. A plain empty description stays an empty string,
  // but an object whose texts are all empty gives none. Only the first level of `extra` is read,
  // so `ABC` lacks the nested `D`, and the bare 5 is skipped.
  struct Case {
    const char* json;
    std::optional<std::uint32_t> online;
    std::optional<std::string> motd;
  } cases[] = {
      {R"({"players":{"online":5.0}})", std::nullopt, std::nullopt},
      {R"({"players":{"online":-1}})", std::nullopt, std::nullopt},
      {R"({"players":{"online":4294967296}})", 0u, std::nullopt},
      {R"({"players":{"online":4294967301}})", 5u, std::nullopt},
      {R"({"players":"many"})", std::nullopt, std::nullopt},
      {R"({"description":""})", std::nullopt, ""},
      {R"({"description":"§aGreen"})", std::nullopt, "§aGreen"},
      {R"({"description":{"text":"","extra":[{"color":"red"},""]}})", std::nullopt, std::nullopt},
      {R"({"description":{"text":"A","extra":["B",{"text":"C"},{"color":"red"},5,{"extra":["D"]}]}})",
       std::nullopt, "ABC"},
      {R"({"description":{"translate":"x"}})", std::nullopt, std::nullopt},
      {R"({"description":7})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const PingResult r = read_status_json(c.json);
    EXPECT_EQ(r.players_online, c.online) << c.json;
    EXPECT_EQ(r.motd, c.motd) << c.json;
  }
  // A member of the wrong type is treated as absent; it does not make the whole status fail.
  EXPECT_EQ(read_status_json(R"({"version":{"name":5},"favicon":"data:image/jpeg;base64,AA"})").version_name,
            std::nullopt);
  // A favicon is kept if it is a PNG data URI or empty. Other image types, web links and
  // non-strings are dropped.
  const std::pair<const char*, std::optional<std::string>> favicons[] = {
      {R"({"favicon":"data:image/png;base64,AA"})", "data:image/png;base64,AA"},
      {R"({"favicon":""})", ""},  // empty stays as sent
      {R"({"favicon":"data:image/jpeg;base64,AA"})", std::nullopt},
      {R"({"favicon":"https://example.invalid/icon.png"})", std::nullopt},
      {R"({"favicon":7})", std::nullopt},
  };
  for (const auto& [text, favicon] : favicons) EXPECT_EQ(read_status_json(text).favicon, favicon) << text;
}

TEST(ServerPing, AddressSplit) {
  // The split is at the last colon, and only if a port from 0 to 65535 follows and the host is not
  // empty. A plus sign and leading zeros are allowed. Otherwise the whole text stays the host with
  // port 25565, as with `localhost:70000`. An unbracketed `::1` therefore becomes host `:` and
  // port 1, while `fe80::1:abcd` stays whole because `abcd` is no number. Spaces and letter case
  // are kept.
  struct Case {
    const char* address;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"localhost", "localhost", 25565},        {"localhost:25566", "localhost", 25566},
      {"localhost:+25566", "localhost", 25566}, {"localhost:025565", "localhost", 25565},
      {"localhost:0", "localhost", 0},          {"localhost:65535", "localhost", 65535},
      {"localhost:", "localhost:", 25565},      {"localhost:70000", "localhost:70000", 25565},
      {"localhost:-1", "localhost:-1", 25565},  {"localhost:+", "localhost:+", 25565},
      {"localhost:1x", "localhost:1x", 25565},  {":25565", ":25565", 25565},
      {"[::1]:25565", "[::1]", 25565},          {"::1", ":", 1},
      {"fe80::1:abcd", "fe80::1:abcd", 25565},  {" Play.Example.org ", " Play.Example.org ", 25565},
  };
  for (const auto& c : cases) {
    const ServerAddress a = split_server_address(c.address);
    EXPECT_EQ(a.host, c.host) << c.address;
    EXPECT_EQ(a.port, c.port) << c.address;
  }
}

}  // namespace
}  // namespace tolvar::servers
