// Whole-flow timing of a game version installation from a loopback mirror: a version with ~3,800 assets, a
// few libraries and a client, installed cold (a fresh data folder) and then warm (everything present),
// against curl --parallel --parallel-max 48 fetching the same files into the same tree of folders with each
// file's SHA-1 checked as it finishes (the floor that does our work) and curl alone (the limit that checks
// nothing). Every side writes into a fresh folder of the same disk; the order turns every round; medians.
// Prints wall and processor seconds and the ratios; judges no figure (exits 1 when a peer failed).
// Usage: bench_minecraft_install [--assets N] [--asset-kb MAX] [--rounds N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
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
#include "base/paths.hpp"
#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
#include "harness/version_site.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/version_store.hpp"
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

// The files curl fetches, where our installation puts them in its data folder.
std::vector<bench::CurlFile> curl_files(const bench::VersionSite& site, const std::string& base) {
  namespace stdfs = std::filesystem;
  const stdfs::path root;  // relative to the side's folder
  std::vector<bench::CurlFile> files;
  for (const auto& p : site.download_paths) {
    stdfs::path path;
    if (p.rfind("/resources/", 0) == 0) {
      path = assets_dir(root) / "objects" / p.substr(std::string("/resources/").size());
    } else if (p.rfind("/indexes/", 0) == 0) {
      path = assets_dir(root) / "indexes" / p.substr(std::string("/indexes/").size());
    } else if (p.rfind("/libraries/", 0) == 0) {
      path = libraries_dir(root) / p.substr(std::string("/libraries/").size());
    } else {
      path = minecraft::client_jar_path(root, "bench");
    }
    files.push_back({base + p, path, sha1_hex(site.files.at(p)), {}});
  }
  // The version file too, as ours fetches it (its sha1 is listed in the manifest).
  const std::string version = "/v1/bench.json";
  files.push_back(
      {base + version, minecraft::version_json_path(root, "bench"), sha1_hex(site.files.at(version)), {}});
  return files;
}

// Whether every file curl wrote is in ours' data folder, at the same place and of the same size.
bool same_tree(const std::vector<bench::CurlFile>& files, const std::filesystem::path& curl_root,
               const std::filesystem::path& ours_root) {
  std::error_code ec;
  for (const auto& f : files) {
    if (std::filesystem::file_size(ours_root / f.path, ec) !=
        std::filesystem::file_size(curl_root / f.path)) {
      std::printf("not in ours' tree, or of another size: %s\n", f.path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--assets", "--asset-kb", "--rounds", "--runs"}, {},
                     "bench_minecraft_install [--assets N] [--asset-kb MAX] [--rounds N]");
  const int assets = bench::int_flag(argc, argv, "--assets", 3820);
  const int max_asset_kb = bench::int_flag(argc, argv, "--asset-kb", 120);
  const int rounds =
      std::max(1, bench::int_flag(argc, argv, "--rounds", bench::int_flag(argc, argv, "--runs", 7)));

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
  const auto files = curl_files(site, base);

  const pid_t parent = getpid();
  const pid_t mirror = fork();
  if (mirror == 0) {
    bench::end_with_parent(parent);
    serve_tree(listener, tree);
    _exit(0);
  }
  close(listener);

  std::printf(
      "installation of a version with %d assets (up to %d KB), 30 libraries and a 20 MB client: %zu files, "
      "%.1f MB, from a loopback mirror (sendfile, own process); every side writes into a fresh folder of "
      "%s\n",
      assets, max_asset_kb, files.size(), bytes / 1e6, scratch.path().c_str());

  Endpoints endpoints;
  endpoints.mojang_meta = base;
  endpoints.mojang_resources = base + "/resources";
  const auto folder = [&](const char* side, int round) { return scratch / (side + std::to_string(round)); };
  const auto remove = [](const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  std::vector<double> ours_cpu, warm_wall, warm_cpu, floor_cpu, curl_cpu;
  int failures = 0;
  const auto run_ours = [&](int round) {
    const auto data = folder("ours-", round);
    fs::create_dirs(data);
    const auto service = minecraft::make_minecraft_service(
        data, endpoints, download::DownloadManager(std::make_shared<NullEventSink>(), data),
        [] { return false; });
    const double cpu0 = self_cpu_seconds();
    const auto start = Clock::now();
    minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
    const double wall = seconds_since(start);
    ours_cpu.push_back(self_cpu_seconds() - cpu0);
    const double cpu1 = self_cpu_seconds();
    warm_wall.push_back(bench::time_of(
        [&] { minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false); }));
    warm_cpu.push_back(self_cpu_seconds() - cpu1);
    remove(data);
    return wall;
  };
  const auto run_curl = [&](bool checked, std::vector<double>& cpu) {
    return [&, checked](int round) {
      const auto root = folder(checked ? "floor-" : "curl-", round);
      const auto run = bench::run_curl(files, root, checked);
      if (!run.ok) ++failures;
      cpu.push_back(run.cpu);
      remove(root);
      return run.wall;
    };
  };
  {
    // A round untimed first: it warms the mirror's page cache and shows the floor writes ours' tree.
    const auto ours = folder("warm-up-ours-", 0), peer = folder("warm-up-floor-", 0);
    const auto service = minecraft::make_minecraft_service(
        ours, endpoints, download::DownloadManager(std::make_shared<NullEventSink>(), ours),
        [] { return false; });
    minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
    if (!bench::run_curl(files, peer, true).ok || !same_tree(files, peer, ours)) ++failures;
    remove(ours);
    remove(peer);
  }
  const auto times = bench::median_rounds(rounds, {{"ours", run_ours},
                                                   {"curl | openssl sha1", run_curl(true, floor_cpu)},
                                                   {"curl alone", run_curl(false, curl_cpu)}});
  kill(mirror, SIGTERM);
  waitpid(mirror, nullptr, 0);
  const double ours = times[0].median(), floor = times[1].median(), curl = times[2].median();
  std::printf("medians of %d rounds                 wall (s)   cpu (s)\n", rounds);
  const auto row = [](const char* name, double wall, double cpu) {
    std::printf("  %-34s %8.3f %9.3f\n", name, wall, cpu);
  };
  row("ours (cold install)", ours, bench::median(ours_cpu));
  row("ours (warm, all present)", bench::median(warm_wall), bench::median(warm_cpu));
  row("curl -P48 | openssl sha1 (floor)", floor, bench::median(floor_cpu));
  row("curl -P48 alone (no check)", curl, bench::median(curl_cpu));
  std::printf("ours / the checking floor: %.2fx (target at most 1.00x) %s; ours / curl alone: %.2fx\n",
              ours / floor, ours <= floor ? "met" : "MISSED", ours / curl);
  if (failures)
    std::printf("%d peer run(s) failed or wrote another tree: the figures above are not like for like\n",
                failures);
  return failures ? 1 : 0;
}
