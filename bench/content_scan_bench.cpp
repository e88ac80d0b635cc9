// bench_content_scan: scan_untracked_content over an instance whose mods folder holds 300 generated jars
// (about 300 MB, unknown to a loopback Modrinth that answers the one hash lookup), page cache warm, against
// `find … | xargs -P$(nproc) -n 16 sha1sum` over the same files. Reports both times (best of three), the
// ratio and the scan's peak resident memory; exits 1 when the ratio passes 1.2.
//
//   bench_content_scan [--jars N] [--mb-per-jar N] [--keep]
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "base/http_profiles.hpp"
#include "services/instance/mod_identify.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_timed(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(2);
  }
  return seconds_since(start);
}

// VmHWM of this process in KiB, after `reset` asked the kernel to start counting afresh.
long peak_rss_kib(bool reset = false) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int jars = 300;
  int mb_per_jar = 1;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jars" && i + 1 < argc) {
      jars = std::atoi(argv[++i]);
    } else if (a == "--mb-per-jar" && i + 1 < argc) {
      mb_per_jar = std::atoi(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::cerr << "usage: bench_content_scan [--jars N] [--mb-per-jar N] [--keep]\n";
      return 2;
    }
  }
  const stdfs::path root =
      stdfs::temp_directory_path() / ("bench_content_scan_" + std::to_string(::getpid()));
  const stdfs::path mods = root / "game" / "mods";
  stdfs::create_directories(mods);
  std::mt19937_64 rng(7);
  std::string chunk(1 << 20, '\0');
  for (int j = 0; j < jars; ++j) {
    std::ofstream out(mods / ("mod-" + std::to_string(j) + ".jar"), std::ios::binary);
    for (int m = 0; m < mb_per_jar; ++m) {
      for (std::size_t k = 0; k + 8 <= chunk.size(); k += 8) {
        const auto v = rng();
        std::memcpy(chunk.data() + k, &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  chunk = std::string();

  httplib::Server server;
  server.Post("/v2/version_files", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  tolvar::providers::ModrinthProvider provider(
      root / "cache",
      tolvar::providers::ModrinthClient(tolvar::HttpClient(tolvar::modrinth_http_profile()),
                                        "http://127.0.0.1:" + std::to_string(port)),
      [] { return true; });
  tolvar::instance::MinecraftInstance instance;
  instance.game_dir = (root / "game").string();

  const std::string theirs_command =
      "find '" + mods.string() + "' -type f -print0 | xargs -0 -P$(nproc) -n 16 sha1sum > /dev/null";
  run_timed(theirs_command);  // warms the page cache
  double ours = 1e9;
  double theirs = 1e9;
  long peak = 0;
  std::size_t unidentified = 0;
  for (int round = 0; round < 3; ++round) {
    peak_rss_kib(true);
    const auto start = Clock::now();
    const auto result = tolvar::instance::scan_untracked_content(instance, provider);
    ours = std::min(ours, seconds_since(start));
    peak = std::max(peak, peak_rss_kib());
    unidentified = result.unidentified.size();
    theirs = std::min(theirs, run_timed(theirs_command));
  }
  server.stop();
  serving.join();

  std::printf(
      "scan of %d jars (%d MB): scan_untracked_content %.3f s (%zu unidentified, peak RSS %.1f MB), "
      "xargs -P%u sha1sum %.3f s, ratio %.2f\n",
      jars, jars * mb_per_jar, ours, unidentified, peak / 1024.0, std::thread::hardware_concurrency(), theirs,
      ours / theirs);
  if (!keep) stdfs::remove_all(root);
  const bool ok = ours <= 1.2 * theirs;
  std::printf("%s\n", ok ? "within target" : "OVER TARGET");
  return ok ? 0 : 1;
}
