// Whole-flow timing of a game version installation from a loopback mirror: a version with ~3,800 assets, a
// few libraries and a client, installed cold (a fresh data folder) and then warm (everything present),
// against curl --parallel --parallel-max 48 fetching the same files into the same tree of folders with each
// file's SHA-1 checked as it finishes (the floor that does our work) and curl alone (the limit that checks
// nothing). Every side writes into a fresh folder of the same disk, every file checked by SHA-1 after each
// run (untimed); the order turns every round; medians. Prints wall and processor seconds and the ratios;
// judges no figure (exits 1 when a side failed or wrote a file wrong).
// Usage: bench_minecraft_install [--assets N] [--asset-kb MAX] [--rounds N]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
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

// Throws SideFailed when the side's folder lacks a file of the installation or holds one with another
// digest.
void check_files(const char* side, const std::vector<bench::CurlFile>& files,
                 const std::filesystem::path& dir) {
  const std::string fault = bench::files_fault(files, dir);
  if (!fault.empty()) throw bench::SideFailed(std::string(side) + "'s files fail their check: " + fault);
}

int run(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--assets", "--asset-kb", "--rounds", "--runs"}, {},
                     "bench_minecraft_install [--assets N] [--asset-kb MAX] [--rounds N]");
  const int assets = bench::int_flag(argc, argv, "--assets", 3820);
  const int max_asset_kb = bench::int_flag(argc, argv, "--asset-kb", 120);
  const int rounds =
      std::max(1, bench::int_flag(argc, argv, "--rounds", bench::int_flag(argc, argv, "--runs", 7)));

  const bench::ScratchDir scratch("tolvar-bench-");
  const auto tree = scratch / "mirror";
  const bench::SendfileServer mirror(tree, 512);
  const std::string& base = mirror.origin();
  const bench::VersionSite site = make_site(base, assets, max_asset_kb * 1000);
  std::uint64_t bytes = 0;
  for (const auto& [path, body] : site.files) bench::write_file(tree / path.substr(1), body);
  for (const auto& p : site.download_paths) bytes += site.files.at(p).size();
  const auto files = curl_files(site, base);

  std::printf(
      "installation of a version with %d assets (up to %d KB), 30 libraries and a 20 MB client: %zu files, "
      "%.1f MB, from a loopback mirror (sendfile, own process); every side writes into a fresh folder of "
      "%s, checked by SHA-1 after its run\n",
      assets, max_asset_kb, files.size(), bytes / 1e6, scratch.path().c_str());

  Endpoints endpoints;
  endpoints.mojang_meta = base;
  endpoints.mojang_resources = base + "/resources";
  const auto folder = [&](const char* side, int round) { return scratch / (side + std::to_string(round)); };
  const auto remove = [](const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  const auto service_in = [&](const std::filesystem::path& data) {
    fs::create_dirs(data);
    return minecraft::make_minecraft_service(
        data, endpoints, download::DownloadManager(std::make_shared<NullEventSink>(), data),
        [] { return false; });
  };
  std::vector<double> ours_cpu, warm_wall, warm_cpu, floor_cpu, curl_cpu;
  const auto run_ours = [&](int round) {
    const auto data = folder("ours-", round);
    const auto service = service_in(data);
    const double cpu0 = self_cpu_seconds();
    const auto start = Clock::now();
    minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
    const double wall = seconds_since(start);
    ours_cpu.push_back(self_cpu_seconds() - cpu0);
    check_files("ours", files, data);
    const double cpu1 = self_cpu_seconds();
    warm_wall.push_back(bench::time_of(
        [&] { minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false); }));
    warm_cpu.push_back(self_cpu_seconds() - cpu1);
    remove(data);
    return wall;
  };
  const auto run_curl = [&](bool checked, std::vector<double>& cpu) {
    return [&, checked](int round) {
      const char* side = checked ? "curl | openssl sha1" : "curl alone";
      const auto root = folder(checked ? "floor-" : "curl-", round);
      const auto run = bench::run_curl(files, root, checked);
      if (!run.ok) throw bench::SideFailed(std::string(side) + " failed or wrote another file");
      check_files(side, files, root);
      cpu.push_back(run.cpu);
      remove(root);
      return run.wall;
    };
  };
  {
    // A round untimed first: it warms the mirror's page cache.
    const auto ours = folder("warm-up-ours-", 0);
    minecraft::install_minecraft_version(service_in(ours), std::nullopt, "bench", "bench", false);
    check_files("ours", files, ours);
    remove(ours);
  }
  const auto times = bench::median_rounds(rounds, {{"ours", run_ours},
                                                   {"curl | openssl sha1", run_curl(true, floor_cpu)},
                                                   {"curl alone", run_curl(false, curl_cpu)}});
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
