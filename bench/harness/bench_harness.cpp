/*
 * Supplies what the benchmarks share: fair ordering and medians of timed rounds, flag parsing,
 * shell commands, scratch folders, generated bytes, readings from /proc, and HTTP servers on the
 * loopback address. A bench runs its body inside guard_main and hands its sides to median_rounds,
 * which turns their order through rotate and keeps the times by side. LoopbackServer serves from a
 * thread of this process, while ChildFolderServer and SendfileServer fork, so their work stays out
 * of the caller's memory and thread figures. Helpers that fail during setup call std::exit(2),
 * which runs no destructors of local objects, whereas a failed side throws and unwinds.
 */
#include "harness/bench_harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "support/loopback_listen.hpp"
#include "util/command_error.hpp"
#include "util/json.hpp"

namespace tolvar::bench {

namespace stdfs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Even rounds start with ours and odd rounds with the peer, so neither side regularly runs on
// caches the other has just filled.
void alternate(int rounds, const std::function<void(int)>& ours, const std::function<void(int)>& peer) {
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      ours(round);
      peer(round);
    } else {
      peer(round);
      ours(round);
    }
  }
}

// Starts at side round % n and wraps around: with three sides, round 1 runs 1, 2, 0. An empty list
// does nothing, as the loop never reaches the modulo.
void rotate(int round, const std::vector<std::function<void()>>& sides) {
  const std::size_t n = sides.size();
  for (std::size_t i = 0; i < n; ++i) sides[(static_cast<std::size_t>(round) + i) % n]();
}

// Takes a copy because sorting would disturb the caller's round order. {3, 1, 2} gives 2, {4, 1,
// 3, 2} gives 2.5 and an empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The result keeps the order of `sides`, whatever order a round ran them in, so callers may index
// it. At least one round runs. A side that throws ends the whole measurement. Unless quiet, there
// must be at least one side, since its name is looked up by a modulo.
std::vector<SideTimes> median_rounds(int rounds, const std::vector<Side>& sides, bool quiet) {
  std::vector<SideTimes> times;
  for (const auto& side : sides) times.push_back({side.name, {}});
  for (int round = 0; round < std::max(1, rounds); ++round) {
    std::vector<std::function<void()>> runs;
    // The index and round are captured by value because the loop variable changes before the calls
    // happen; the rest can be references, as the calls are made within this same round.
    for (std::size_t i = 0; i < sides.size(); ++i)
      runs.emplace_back([&, i, round] { times[i].seconds.push_back(sides[i].run(round)); });
    rotate(round, runs);
    if (quiet) continue;
    std::string line =
        "round " + std::to_string(round + 1) + " (" + sides[round % sides.size()].name + " first):";
    // Each side has added exactly one time this round, so back() is the current one even though
    // the sides ran in a turned order.
    for (std::size_t i = 0; i < sides.size(); ++i)
      line += (i ? ", " : " ") + sides[i].name + " " + seconds_text(times[i].seconds.back());
    std::printf("%s\n", line.c_str());
    // Shows progress after each round even when the output goes to a pipe or a file.
    std::fflush(stdout);
  }
  return times;
}

// Catching here lets the body's local objects be destroyed first, so scratch folders and servers
// are cleaned up before the process ends with 1.
int guard_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (const CommandError& e) {
    std::fprintf(stderr, "FAILED: %s (%s)\n", e.message.c_str(), e.technical.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FAILED: %s\n", e.what());
  }
  return 1;
}

// The limit of 0.1 s picks the unit: 0.1 gives "0.100 s" and 0.0421 gives "42.10 ms".
std::string seconds_text(double seconds) {
  char text[32];
  if (seconds >= 0.1)
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  else
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  return text;
}

// Times `decode` against a full parse of the same text through median_rounds, prints one line and
// returns whether the target was met. Both sides must find `items` entries, or SideFailed is
// thrown.
bool print_decode_figure(const char* what, int mb_digits, const std::string& text, int runs,
                         std::size_t items, const std::string& items_at,
                         const std::function<std::size_t()>& decode) {
  const auto times =
      median_rounds(runs,
                    {{"ours",
                      [&](int) {
                        std::size_t made = 0;
                        const double seconds = time_of([&] { made = decode(); });
                        // Checked outside the timed part; a decoder that stopped early would
                        // otherwise look fast.
                        if (made != items)
                          throw SideFailed(std::string(what) + ": ours made " + std::to_string(made) +
                                           " items of " + std::to_string(items));
                        return seconds;
                      }},
                     {"nlohmann::json::parse",
                      [&](int) {
                        // The DOM is freed inside the time, as ours frees what it made.
                        const nlohmann::json::json_pointer at(items_at);
                        std::size_t held = 0;
                        const double seconds = time_of([&] {
                          const auto dom = nlohmann::json::parse(text);
                          // at() throws on a missing path, so contains() is asked first and a
                          // missing list counts as 0 items.
                          held = dom.contains(at) ? dom.at(at).size() : 0;
                        });
                        if (held != items)
                          throw SideFailed(std::string(what) + ": the DOM holds no " + std::to_string(items) +
                                           " items at '" + items_at + "'");
                        return seconds;
                      }}},
                    true);
  const double ours = times[0].median();
  const double plain = times[1].median();
  // MB here means 1,000,000 bytes.
  const double mb = static_cast<double>(text.size()) / 1e6;
  // Peer time over our time, so higher is better for ours: 10 ms against our 16 ms gives 0.63. The
  // target of 0.5 lets ours take up to twice as long.
  const double ratio = plain / ours;
  const bool ok = ratio >= 0.5;
  std::printf(
      "%s (%.*f MB, %zu items), medians of %d rounds: ours, the fields it maps %.1f MB/s; "
      "nlohmann::json::parse, whole DOM, nothing mapped %.1f MB/s; ratio %.2f (target >= 0.50) %s\n",
      what, mb_digits, mb, items, std::max(1, runs), mb / ours, mb / plain, ratio, ok ? "ok" : "MISSED");
  return ok;
}

namespace {

// The value after the last `name`, or null.
const char* flag_value(int argc, char** argv, const char* name) {
  // The last one wins: "--rounds 3 --rounds 5" gives 5. The loop stops one short of the end, so a
  // flag without a value after it is not matched.
  const char* value = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) value = argv[i + 1];
  return value;
}

bool one_of(const char* arg, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(arg, n) == 0; });
}

}  // namespace

// atoi gives 0 for text that does not start with a number, so the fallback applies only when the
// flag is absent. Callers that need a minimum clamp the result.
int int_flag(int argc, char** argv, const char* name, int fallback) {
  const char* v = flag_value(argc, argv, name);
  return v ? std::atoi(v) : fallback;
}

double real_flag(int argc, char** argv, const char* name, double fallback) {
  const char* v = flag_value(argc, argv, name);
  return v ? std::atof(v) : fallback;
}

std::string text_flag(int argc, char** argv, const char* name, const std::string& fallback) {
  const char* v = flag_value(argc, argv, name);
  return v ? std::string(v) : fallback;
}

bool has_flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// Accepts only the named flags and ends the process with 2 on anything else. Call it before
// creating a ScratchDir, as std::exit would leave the folder behind.
void check_flags(int argc, char** argv, std::initializer_list<const char*> valued,
                 std::initializer_list<const char*> switches, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    // Steps over the value without looking at it. A valued flag in last place fails this test, is
    // not a switch either, and so prints the usage.
    if (one_of(argv[i], valued) && i + 1 < argc) {
      ++i;
    } else if (!one_of(argv[i], switches)) {
      std::cerr << "usage: " << usage << "\n";
      std::exit(2);
    }
  }
}

// Returns the raw status of std::system, not the exit code: on Linux an exit code of 1 comes back
// as 256. Compare it with 0 only.
int run_command(const std::string& command) {
  return std::system(command.c_str());
}

// Inside single quotes the shell treats everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run_or_exit(const std::string& command) {
  if (run_command(command) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(2);
  }
}

// The time includes starting the shell, and a failing command ends the process instead of
// returning a time.
double run_timed(const std::string& command) {
  return time_of([&] { run_or_exit(command); });
}

// The process id keeps benches that run at the same time apart. A folder that already exists is
// accepted and not emptied.
ScratchDir::ScratchDir(const std::string& prefix, bool keep, const stdfs::path& parent)
    : path_(parent / (prefix + std::to_string(::getpid()))), keep_(keep) {
  stdfs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  if (keep_) return;
  // A destructor must not throw, least of all while an exception is unwinding, so a failed removal
  // is only reported.
  std::error_code ec;
  stdfs::remove_all(path_, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
}

void write_file(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the data has left its buffer when
  // the function returns. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Spends one draw per byte and keeps its low 8 bits, so it yields other bytes than random_fill
// from the same seed.
std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Copies eight bytes per draw and finishes byte by byte: 20 bytes take two draws for the first 16
// and four more for the rest. The string's size is set by the caller and does not change.
void random_fill(std::string& s, std::mt19937_64& rng) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (; i < s.size(); ++i) s[i] = static_cast<char>(rng());
}

// Builds data that compresses in part: runs of 64 to 4159 bytes, on average one in three random
// and the others a single repeated value from 0 to 15. The last run is cut to fit.
void region_fill(std::string& s, std::mt19937_64& rng) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = std::min<std::size_t>(s.size() - i, 64 + rng() % 4096);
    if (rng() % 3 == 0) {
      for (std::size_t k = 0; k < run; ++k) s[i + k] = static_cast<char>(rng());
    } else {
      std::memset(s.data() + i, static_cast<int>(rng() % 16), run);
    }
    i += run;
  }
}

std::string region_bytes(std::size_t size, std::mt19937_64& rng) {
  std::string out(size, '\0');
  region_fill(out, rng);
  return out;
}

std::string hex_digits(std::mt19937_64& rng, int digits) {
  static const char* chars = "0123456789abcdef";
  std::string out;
  // 16 divides the generator's range evenly, so each digit is equally likely.
  for (int i = 0; i < digits; ++i) out.push_back(chars[rng() % 16]);
  return out;
}

long status_value(const char* key) {
  return status_value(key, 0);
}

// The key must include its colon, such as "VmRSS:"; atol then skips the blanks and stops before
// "kB". A pid of 0 or less means this process. A missing key or a process that is gone gives 0.
long status_value(const char* key, pid_t pid) {
  std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  std::string line;
  const std::size_t len = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, len, key) == 0) return std::atol(line.c_str() + len);
  }
  return 0;
}

// Linux resets the peak resident size (VmHWM) to the current size when 5 is written here, so a
// later reading covers only what came after.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Reads this process's figures every 2 ms from a thread of its own, which is counted too. A peak
// shorter than the gap between samples can be missed.
Sampler::Sampler()
    : thread_([this] {
        while (!stop_) {
          peak_threads_ = std::max<long>(peak_threads_, status_value("Threads:"));
          peak_rss_kib_ = std::max<long>(peak_rss_kib_, status_value("VmRSS:"));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }) {}

Sampler::~Sampler() {
  finish();
}

// Read the peaks after this, when the thread has been joined. The joinable test allows the
// destructor to call it again after an explicit call.
void Sampler::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The routes are set before the socket is bound, so no request can meet a server without them.
// Returns only once the server runs, or ends the process.
LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& setup, int backlog) {
  setup(server_);
  port_ = test::bind_loopback(server_, backlog);
  if (port_ <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    std::exit(2);
  }
  // listen_after_bind blocks until the server is stopped, so it needs its own thread, which stop()
  // joins.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Bounded: 10,000 steps of 1 ms.
  for (int step = 0; step < 10'000 && !server_.is_running(); ++step)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_.is_running()) {
    std::fprintf(stderr, "the loopback server on port %d was not running after 10 s\n", port_);
    std::exit(2);
  }
}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

// For a forked child: asks Linux for SIGTERM when the parent dies. The parent may already be gone
// before prctl runs, and then no signal would come, so the parent id is compared as well. The
// caller must take that id before the fork. _exit skips the exit handlers and output buffers
// copied from the parent.
void end_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(0);
}

// The child binds the port, so it has to report the number back; the parent blocks on a pipe until
// it arrives. When the constructor returns, origin_ can be used.
ChildFolderServer::ChildFolderServer(const stdfs::path& root, FolderServerOptions options) {
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    end_with_parent(parent);
    ::close(fds[0]);
    httplib::Server server;
    if (options.threads > 0) {
      const int threads = options.threads;
      server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
      };
    }
    if (options.stream) {
      // root is captured by value, so the handler owns its copy of the path.
      server.Get("/(.+)", [root](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1].str();
        // A name containing ".." is not opened and gets the same 404 as a missing file.
        const int fd =
            name.find("..") == std::string::npos ? ::open((root / name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          if (fd >= 0) ::close(fd);
          response.status = 404;
          return;
        }
        // One buffer of 1 MiB per response, shared because the provider lambda is stored in a
        // copyable function object.
        auto buffer = std::make_shared<std::string>(1 << 20, '\0');
        response.set_content_provider(
            static_cast<std::size_t>(st.st_size), "application/octet-stream",
            [fd, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              const ssize_t n =
                  ::pread(fd, buffer->data(), std::min(length, buffer->size()), static_cast<off_t>(offset));
              return n > 0 && sink.write(buffer->data(), static_cast<std::size_t>(n));
            },
            [fd](bool) { ::close(fd); });
      });
    } else {
      server.set_mount_point("/", root.string());
    }
    if (options.delay_ms > 0) {
      const auto delay = std::chrono::milliseconds(options.delay_ms);
      server.set_pre_routing_handler([delay](const httplib::Request&, httplib::Response&) {
        std::this_thread::sleep_for(delay);
        // Unhandled lets normal routing continue after the delay.
        return httplib::Server::HandlerResponse::Unhandled;
      });
    }
    const int port = test::bind_loopback(server, options.backlog);
    // Written even when binding failed, so the parent learns of it from a port that is not
    // positive.
    if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(3);
    ::close(fds[1]);
    if (port > 0) server.listen_after_bind();
    ::_exit(0);
  }
  ::close(fds[1]);
  int port = 0;
  // The parent has closed its own write end by now, so if the child dies early the read returns 0
  // instead of blocking.
  const bool read_port = pid_ > 0 && ::read(fds[0], &port, sizeof port) == sizeof port;
  ::close(fds[0]);
  if (!read_port || port <= 0) {
    std::fprintf(stderr, "the folder server did not start\n");
    std::exit(2);
  }
  origin_ = "http://127.0.0.1:" + std::to_string(port);
}

ChildFolderServer::~ChildFolderServer() {
  // kill with 0 or -1 would signal a whole group of processes, so only a real child id goes
  // further. Waiting after the signal reaps the child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

namespace {

// The sendfile server's loop over `listener` (non-blocking, listening): reads requests, answers each with
// the file below `root` or a 404, keeps connections open. Never returns.
[[noreturn]] void serve_by_sendfile(int listener, const stdfs::path& root) {
  // One per client. `in` holds bytes received but not yet answered, possibly several requests;
  // file is -1 when no file is being sent, and offset to end is the part still to go.
  struct Conn {
    std::string in;
    std::string head;  // response head still to send
    int file = -1;
    off_t offset = 0;
    off_t end = 0;
  };
  std::map<int, Conn> conns;
  const int ep = ::epoll_create1(0);
  // The listener is level-triggered: one accept per event is enough, since epoll_wait reports it
  // again while clients are waiting.
  epoll_event ev{EPOLLIN, {.fd = listener}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  auto close_conn = [&](int fd) {
    if (conns[fd].file >= 0) ::close(conns[fd].file);
    conns.erase(fd);
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  };
  // Sends what it can; answers false when the connection is done for.
  auto pump = [&](int fd, Conn& c) {
    // Keeps a strict order: the rest of the head, then the rest of the file, then the next
    // request. It goes on until the socket is full or no whole request is left, because an
    // edge-triggered socket does not announce the same readiness twice.
    for (;;) {
      if (!c.head.empty()) {
        // MSG_MORE holds back the head so it can share a packet with the first bytes of the file.
        // MSG_NOSIGNAL makes a closed peer an error here, not a SIGPIPE.
        const ssize_t n =
            ::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL | (c.file >= 0 ? MSG_MORE : 0));
        // EAGAIN means the socket is full: the connection stays, and its next EPOLLOUT event
        // resumes here with what is left.
        if (n < 0) return errno == EAGAIN;
        c.head.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (c.file >= 0 && c.offset < c.end) {
        // sendfile moves c.offset forward itself, so a partial send continues at the right place.
        const ssize_t n = ::sendfile(fd, c.file, &c.offset, static_cast<std::size_t>(c.end - c.offset));
        if (n < 0) return errno == EAGAIN;
        continue;
      }
      if (c.file >= 0) {
        ::close(c.file);
        c.file = -1;
      }
      const auto end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      const std::string request = c.in.substr(0, end);
      // Removes the request with its blank line and keeps what follows, which may be the start of
      // the next one.
      c.in.erase(0, end + 4);
      const auto sp1 = request.find(' ');
      const auto sp2 = request.find(' ', sp1 + 1);
      // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so two characters from position 4 give
      // "/a".
      const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
      const int file =
          path.find("..") == std::string::npos ? ::open((root.string() + path).c_str(), O_RDONLY) : -1;
      struct stat st {};
      if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0) ::close(file);
        // The zero length tells the client that the answer is complete, so the connection can
        // carry further requests.
        c.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        continue;
      }
      c.file = file;
      c.offset = 0;
      c.end = st.st_size;
      c.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(st.st_size) + "\r\n\r\n";
    }
  };
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (client < 0) continue;
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns[client];
        // Edge-triggered for both directions, so reading and sending must each go on until EAGAIN
        // or progress would stall.
        epoll_event cev{EPOLLIN | EPOLLOUT | EPOLLET, {.fd = client}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, client, &cev);
        continue;
      }
      Conn& c = conns[fd];
      bool open_conn = true;
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        char buf[16384];
        for (;;) {
          const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
          if (got > 0) {
            c.in.append(buf, static_cast<std::size_t>(got));
            continue;
          }
          // 0 means the peer closed its side; an error other than EAGAIN ends the connection too.
          if (got == 0 || errno != EAGAIN) open_conn = false;
          break;
        }
      }
      if (!open_conn || !pump(fd, c)) close_conn(fd);
    }
  }
}

}  // namespace

// The socket listens before the fork, so the parent knows the port without a pipe and early
// clients simply wait in the backlog until the child accepts them.
SendfileServer::SendfileServer(const stdfs::path& root, int backlog) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is 0, so the kernel picks a free one and getsockname writes it back for
  // origin_.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("the sendfile server's socket");
    std::exit(2);
  }
  origin_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ties the child to the parent's life, since the serving loop after it never returns.
    end_with_parent(parent);
    serve_by_sendfile(listener, root);
  }
  ::close(listener);
  if (pid_ < 0) {
    std::perror("fork");
    std::exit(2);
  }
}

SendfileServer::~SendfileServer() {
  // Guards kill against an id that is not a single child; waitpid then makes sure the server has
  // ended before the caller goes on.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tolvar::bench
