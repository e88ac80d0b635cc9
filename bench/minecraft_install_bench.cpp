// Whole-flow timing of a game version installation from a loopback mirror: a version with ~3,800 assets, a
// few libraries and a client, installed cold (empty data folder) and warm (everything present), beside curl
// fetching the same files with --parallel --parallel-max 48 and `cp -r` of the mirror's own tree, in rounds
// whose order turns. Prints wall and processor seconds and the ratios; judges nothing.
// Usage: bench_minecraft_install [--assets N] [--asset-kb MAX] [--runs N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "base/event_sink.hpp"
#include "harness/bench_harness.hpp"
#include "harness/version_site.hpp"
#include "services/minecraft/install.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;
using bench::Clock;
using bench::seconds_since;

// A version file with `assets` objects (300 B to `max_asset` bytes each), 30 libraries and a client archive.
bench::VersionSite make_site(const std::string& base, int assets, int max_asset) {
  bench::VersionSiteShape shape;
  shape.seed = 42;
  shape.assets = assets;
  shape.asset_size = [max_asset](std::mt19937_64& rng) {
    return 300 + rng() % static_cast<std::uint64_t>(std::max(1, max_asset - 300));
  };
  shape.library_size = [](std::mt19937_64& rng) { return 50'000 + rng() % 200'000; };
  shape.client_size = 20'000'000;
  return bench::make_version_site(base, shape);
}

double cpu_seconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double self_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

// The mirror: a single-threaded epoll server in its own process sending the files of `root` with sendfile
// (HTTP/1.1, keep-alive, GET only), so the side being timed is the only work in this process.
void serve_tree(int listener, const std::filesystem::path& root) {
  struct Conn {
    std::string in;
    std::string head;  // response head still to send
    int file = -1;
    off_t offset = 0;
    off_t end = 0;
  };
  std::map<int, Conn> conns;
  const int ep = epoll_create1(0);
  epoll_event ev{EPOLLIN, {.fd = listener}};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  auto close_conn = [&](int fd) {
    if (conns[fd].file >= 0) close(conns[fd].file);
    conns.erase(fd);
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
  };
  // Sends what it can; answers false when the connection is done for.
  auto pump = [&](int fd, Conn& c) {
    for (;;) {
      if (!c.head.empty()) {
        const ssize_t n = send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL | (c.file >= 0 ? MSG_MORE : 0));
        if (n < 0) return errno == EAGAIN;
        c.head.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (c.file >= 0 && c.offset < c.end) {
        const ssize_t n = sendfile(fd, c.file, &c.offset, static_cast<std::size_t>(c.end - c.offset));
        if (n < 0) return errno == EAGAIN;
        continue;
      }
      if (c.file >= 0) {
        close(c.file);
        c.file = -1;
      }
      const auto end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      const std::string request = c.in.substr(0, end);
      c.in.erase(0, end + 4);
      const auto sp1 = request.find(' ');
      const auto sp2 = request.find(' ', sp1 + 1);
      const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
      const int file =
          path.find("..") == std::string::npos ? open((root.string() + path).c_str(), O_RDONLY) : -1;
      struct stat st {};
      if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0) close(file);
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
    const int n = epoll_wait(ep, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (client < 0) continue;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns[client];
        epoll_event cev{EPOLLIN | EPOLLOUT | EPOLLET, {.fd = client}};
        epoll_ctl(ep, EPOLL_CTL_ADD, client, &cev);
        continue;
      }
      Conn& c = conns[fd];
      bool open_conn = true;
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        char buf[16384];
        for (;;) {
          const ssize_t got = recv(fd, buf, sizeof buf, 0);
          if (got > 0) {
            c.in.append(buf, static_cast<std::size_t>(got));
            continue;
          }
          if (got == 0 || errno != EAGAIN) open_conn = false;
          break;
        }
      }
      if (!open_conn || !pump(fd, c)) close_conn(fd);
    }
  }
}

// Runs `argv` to its end; answers its wall time and processor time (user + system).
std::pair<double, double> run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {-1, -1};
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (%s failed)\n", args[0].c_str());
  return {wall, cpu_seconds(usage)};
}

struct Side {
  std::string name;
  std::vector<double> wall;
  std::vector<double> cpu;
  double best_wall() const { return *std::min_element(wall.begin(), wall.end()); }
  double best_cpu() const { return *std::min_element(cpu.begin(), cpu.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  const int assets = bench::int_flag(argc, argv, "--assets", 3820);
  const int max_asset_kb = bench::int_flag(argc, argv, "--asset-kb", 120);
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 5));

  const bench::ScratchDir scratch("tolvar-bench-");
  const auto tree = scratch / "mirror";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 512) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("mirror socket");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const bench::VersionSite site = make_site(base, assets, max_asset_kb * 1000);
  std::uint64_t bytes = 0;
  for (const auto& [path, body] : site.files) bench::write_file(tree / path.substr(1), body);
  for (const auto& p : site.download_paths) bytes += site.files.at(p).size();

  const pid_t mirror = fork();
  if (mirror == 0) {
    serve_tree(listener, tree);
    _exit(0);
  }
  close(listener);

  std::printf(
      "installation of a version with %d assets (up to %d KB), 30 libraries and a 20 MB client: %zu files, "
      "%.1f MB, from a loopback mirror (sendfile, own process)\n",
      assets, max_asset_kb, site.download_paths.size(), bytes / 1e6);
  std::printf("%-8s %-24s %10s %10s\n", "round", "side", "wall (s)", "cpu (s)");

  Endpoints endpoints;
  endpoints.mojang_meta = base;
  endpoints.mojang_resources = base + "/resources";
  // The same files through curl: one config line pair per file, 48 transfers at once.
  const auto config = scratch / "curl.cfg";
  const auto curl_out = scratch / "curl";
  {
    std::ofstream cfg(config);
    int n = 0;
    for (const auto& p : site.download_paths) {
      cfg << "url = \"" << base << p << "\"\noutput = \"" << (curl_out / std::to_string(n++)).string()
          << "\"\n";
    }
  }
  Side ours{"ours (cold install)", {}, {}}, warm{"ours (warm, all present)", {}, {}},
      curl{"curl --parallel-max 48", {}, {}}, copy{"cp -r of the mirror tree", {}, {}};
  for (int run = 0; run < runs; ++run) {
    const auto data = scratch / "data";
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(curl_out);
    std::filesystem::remove_all(scratch / "copy");
    fs::create_dirs(data);
    std::filesystem::create_directories(curl_out);
    const auto service = minecraft::make_minecraft_service(
        data, endpoints, download::DownloadManager(std::make_shared<NullEventSink>(), data),
        [] { return false; });
    auto run_ours = [&] {
      const double cpu0 = self_cpu_seconds();
      auto start = Clock::now();
      minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
      ours.wall.push_back(seconds_since(start));
      ours.cpu.push_back(self_cpu_seconds() - cpu0);
      std::printf("%-8d %-24s %10.3f %10.3f\n", run + 1, ours.name.c_str(), ours.wall.back(),
                  ours.cpu.back());
      const double cpu1 = self_cpu_seconds();
      start = Clock::now();
      minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
      warm.wall.push_back(seconds_since(start));
      warm.cpu.push_back(self_cpu_seconds() - cpu1);
      std::printf("%-8d %-24s %10.3f %10.3f\n", run + 1, warm.name.c_str(), warm.wall.back(),
                  warm.cpu.back());
    };
    auto run_curl = [&] {
      auto [wall, cpu] = run_program({"curl", "--silent", "--fail", "--no-progress-meter", "--parallel",
                                      "--parallel-max", "48", "-K", config.string()});
      curl.wall.push_back(wall);
      curl.cpu.push_back(cpu);
      std::printf("%-8d %-24s %10.3f %10.3f\n", run + 1, curl.name.c_str(), wall, cpu);
    };
    auto run_copy = [&] {
      auto [wall, cpu] = run_program({"cp", "-r", tree.string(), (scratch / "copy").string()});
      copy.wall.push_back(wall);
      copy.cpu.push_back(cpu);
      std::printf("%-8d %-24s %10.3f %10.3f\n", run + 1, copy.name.c_str(), wall, cpu);
    };
    // The order turns every round, so no side always runs first or last.
    bench::rotate(run, {run_ours, run_curl, run_copy});
  }
  std::printf("best of %d: ours %.3f s / %.3f cpu-s, curl-48 %.3f s / %.3f cpu-s, cp -r %.3f s\n", runs,
              ours.best_wall(), ours.best_cpu(), curl.best_wall(), curl.best_cpu(), copy.best_wall());
  std::printf("ours / curl-48: wall %.2fx, cpu %.2fx; ours / cp -r: wall %.2fx\n",
              ours.best_wall() / curl.best_wall(), ours.best_cpu() / curl.best_cpu(),
              ours.best_wall() / copy.best_wall());
  kill(mirror, SIGTERM);
  waitpid(mirror, nullptr, 0);
  return 0;
}
