/*
 * Starts the devhost as a child process with its own home folder and talks to it over loopback
 * HTTP. The constructor writes the endpoint table, spawns the program and waits for the line that
 * announces its port and token; invoke() and record_events() need both. value() and error() wrap
 * invoke() with a check of the reply's "ok" flag. Events are gathered on a background thread into
 * text guarded by a mutex, and the destructor stops the child before joining that thread.
 * UnreadEventStream is a separate client that requests the event stream and then leaves it unread.
 */
#include "support/devhost_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <regex>
#include <vector>

#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar::test {
namespace {

// Every key listed here gets a refusing local address unless the test supplies its own, so a key
// left out of this list is not redirected by default.
constexpr const char* kEndpointKeys[] = {
    "mojang_meta",     "mojang_resources",   "minecraft_services", "session_server", "mojang_api",
    "microsoft_login", "xbox_user_auth",     "xbox_xsts",          "modrinth",       "modrinth_cdn",
    "curseforge",      "fabric_meta",        "quilt_meta",         "forge_files",    "forge_maven",
    "neoforge_maven",  "forgewrapper",       "adoptium",           "mineskin",       "player_heads",
    "paste",           "connectivity_check", "update_feed",        "launcher_site",  "discord_cdn"};

}  // namespace

// A failed spawn or start-up does not throw. It leaves port_ at 0, which callers can test.
DevhostProcess::DevhostProcess(const std::filesystem::path& home, const Json& endpoints,
                               const DevhostOptions& options)
    : home_(home) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  Json table = Json::object();
  for (const char* key : kEndpointKeys) table[key] = refused;
  // Runs after the defaults so that the test's addresses win. A key outside the list is added too.
  for (const auto& [key, address] : endpoints.items()) table[key] = address;
  const std::filesystem::path endpoints_file = home / "devhost-endpoints.json";
  write_text(endpoints_file, json::dump_compact(table));

  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, which is where await_listening()
  // finds the announcement.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The child gets only these variables and the extra ones, and nothing is inherited from the
  // test's own environment.
  std::vector<std::string> env_text = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  env_text.insert(env_text.end(), options.extra_env.begin(), options.extra_env.end());
  // The pointers refer into env_text, so they are taken only after its last insert; a later
  // reallocation would leave them dangling. args and argv below follow the same order.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = options.executable.empty() ? std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost"
                                               : options.executable.string();
  std::vector<std::string> args = {exe, "--endpoints", endpoints_file.string()};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent has just closed its copy of the write end. Without that, read() would not see the
  // end of the pipe when the child exits early, and await_listening() would hang.
  out_ = out[0];
  if (pid_ <= 0 || !await_listening()) port_ = 0;
}

// Reads one byte at a time up to the first newline, so nothing after that line is consumed. It
// blocks until a line arrives or the pipe ends.
bool DevhostProcess::await_listening() {
  std::string line;
  char c;
  while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(listening http://127\.0\.0\.1:(\d+)/\?token=(\S+))")))
    return false;
  port_ = std::stoi(m[1]);
  token_ = m[2];
  return true;
}

// The order matters: the reader thread sits in a long GET that ends when the child's side of the
// connection goes away. Joining before the kill could wait for the full read timeout. The join
// must still happen here, as the thread uses members of this object.
DevhostProcess::~DevhostProcess() {
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (events_reader_.joinable()) events_reader_.join();
}

// Returns once the stream has answered, so events caused afterwards are not missed. Call it once
// per object: assigning over a thread that is still joinable terminates the program.
void DevhostProcess::record_events() {
  // Shared ownership, because the wait below can time out and return while the thread still needs
  // the promise and the flag.
  auto opened = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  events_reader_ = std::thread([this, opened, once] {
    httplib::Client client("127.0.0.1", port_);
    // Ten minutes, so that a quiet stream is not cut off between events.
    client.set_read_timeout(600, 0);
    client.Get(
        "/__tolvar/events?token=" + token_,
        [&](const httplib::Response&) {
          std::call_once(*once, [&] { opened->set_value(); });
          return true;
        },
        [&](const char* data, std::size_t size) {
          std::lock_guard lock(events_mutex_);
          events_text_.append(data, size);
          return true;
        });
    // Covers a request that failed before any response, so the caller is not held for the full
    // wait. After a normal stream the flag makes this a no-op; a second set_value() would throw.
    std::call_once(*once, [&] { opened->set_value(); });
  });
  opened->get_future().wait_for(std::chrono::seconds(10));
}

// Returns a copy made under the lock, since the reader thread may be appending at the same moment.
std::string DevhostProcess::event_stream_text() const {
  std::lock_guard lock(events_mutex_);
  return events_text_;
}

std::filesystem::path DevhostProcess::data_dir() const {
  return home_ / ".local/share/com.tolvarlauncher.app";
}

// A failed connection or a status other than 200 is turned into an envelope with "ok" false, so
// callers handle one shape. Other replies are parsed strictly.
Json DevhostProcess::invoke(const std::string& cmd, const Json& args) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(call_timeout_seconds_, 0);
  auto res = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", token_}},
                         json::dump_compact(Json{{"cmd", cmd}, {"args", args}}), "application/json");
  if (!res || res->status != 200) return Json{{"ok", false}, {"error", "transport failure"}};
  return json::parse_strict(res->body);
}

// A mismatch is recorded as a test failure with the full envelope, but execution continues and
// whatever "value" holds is returned.
Json DevhostProcess::value(const std::string& cmd, const Json& args) {
  Json envelope = invoke(cmd, args);
  EXPECT_EQ(envelope["ok"], true) << cmd << " " << args.dump() << " → " << envelope.dump();
  return envelope["value"];
}

Json DevhostProcess::error(const std::string& cmd, const Json& args) {
  Json envelope = invoke(cmd, args);
  EXPECT_EQ(envelope["ok"], false) << cmd << " " << args.dump() << " → " << envelope.dump();
  return envelope["error"];
}

UnreadEventStream::UnreadEventStream(int port, const std::string& token, bool batched) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Set before connecting, so the window the devhost may fill stays small.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET /__tolvar/events?token=" + token + (batched ? "&batch=1" : "") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that would kill the test program. A partial send counts as failure.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return;
  }
  // Ownership passes to the object only after the whole request is sent; the failure path above
  // closes the socket itself.
  fd_ = fd;
}

UnreadEventStream::~UnreadEventStream() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolvar::test
