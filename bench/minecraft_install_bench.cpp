// Whole-flow timing of a game version installation against a loopback server: a version with ~4,000 small
// assets, a few libraries and a client, installed cold (empty data folder) and warm (everything present),
// compared with curl fetching the same files with --parallel --parallel-max 48.
// Usage: bench_minecraft_install [--assets N] [--runs N]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "base/event_sink.hpp"
#include "services/minecraft/install.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;
using Clock = std::chrono::steady_clock;

struct Site {
  std::map<std::string, std::string> files;  // path -> body
  std::vector<std::string> download_paths;   // what an installation fetches (also what curl fetches)
};

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A version file with `assets` objects (300 B to 3 KB each), 30 libraries and a client archive.
Site make_site(const std::string& base, int assets) {
  std::mt19937_64 rng(42);
  Site site;
  auto add = [&](const std::string& path, std::string body, bool fetched) {
    const std::string sha1 = sha1_hex(body);
    site.files[path] = std::move(body);
    if (fetched) site.download_paths.push_back(path);
    return sha1;
  };
  Json objects = Json::object();
  for (int i = 0; i < assets; ++i) {
    std::string body = random_bytes(rng, 300 + rng() % 2700);
    const std::string hash = sha1_hex(body);
    objects["minecraft/sounds/block/b" + std::to_string(i) + ".ogg"] =
        Json{{"hash", hash}, {"size", body.size()}};
    add("/resources/" + hash.substr(0, 2) + "/" + hash, std::move(body), true);
  }
  const std::string index = json::dump_compact(Json{{"objects", objects}});
  const std::string index_sha1 = add("/indexes/bench.json", index, true);
  Json libraries = Json::array();
  for (int i = 0; i < 30; ++i) {
    const std::string path =
        "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
    std::string body = random_bytes(rng, 50'000 + rng() % 200'000);
    const std::size_t size = body.size();
    const std::string sha1 = add("/libraries/" + path, std::move(body), true);
    libraries.push_back(
        Json{{"name", "org.bench:lib" + std::to_string(i) + ":1.0"},
             {"downloads",
              {{"artifact",
                {{"path", path}, {"url", base + "/libraries/" + path}, {"sha1", sha1}, {"size", size}}}}}});
  }
  std::string client = random_bytes(rng, 20'000'000);
  const std::size_t client_size = client.size();
  const std::string client_sha1 = add("/client/bench.jar", std::move(client), true);
  const Json version{
      {"id", "bench"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"libraries", libraries},
      {"downloads",
       {{"client", {{"url", base + "/client/bench.jar"}, {"sha1", client_sha1}, {"size", client_size}}}}},
      {"assetIndex",
       {{"id", "bench"},
        {"sha1", index_sha1},
        {"size", index.size()},
        {"url", base + "/indexes/bench.json"}}}};
  const std::string version_text = json::dump_compact(version);
  const std::string version_sha1 = add("/v1/bench.json", version_text, false);
  const Json manifest{{"latest", {{"release", "bench"}, {"snapshot", "bench"}}},
                      {"versions",
                       {{{"id", "bench"},
                         {"type", "release"},
                         {"url", base + "/v1/bench.json"},
                         {"time", "t"},
                         {"releaseTime", "t"},
                         {"sha1", version_sha1}}}}};
  add("/mc/game/version_manifest_v2.json", json::dump_compact(manifest), false);
  return site;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 4000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--assets") assets = std::atoi(argv[i + 1]);
    if (arg == "--runs") runs = std::atoi(argv[i + 1]);
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new httplib::ThreadPool(96); };
  std::atomic<std::size_t> requests{0};
  const Site* site_ptr = nullptr;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    auto it = site_ptr->files.find(req.path);
    if (it == site_ptr->files.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const Site site = make_site(base, assets);
  site_ptr = &site;
  std::uint64_t bytes = 0;
  for (const auto& p : site.download_paths) bytes += site.files.at(p).size();

  const auto scratch = std::filesystem::temp_directory_path() / ("tolvar-bench-" + std::to_string(getpid()));
  std::printf(
      "installation of a version with %d assets, 30 libraries and a 20 MB client (%zu files, %.1f MB)\n",
      assets, site.download_paths.size(), bytes / 1e6);
  std::printf("%-28s %10s %10s\n", "run", "wall (s)", "requests");

  Endpoints endpoints;
  endpoints.mojang_meta = base;
  endpoints.mojang_resources = base + "/resources";
  double best_cold = 1e9, best_curl = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto data = scratch / ("data" + std::to_string(run));
    std::filesystem::remove_all(data);
    fs::create_dirs(data);
    const auto service = minecraft::make_minecraft_service(
        data, endpoints, download::DownloadManager(std::make_shared<NullEventSink>(), data),
        [] { return false; });
    requests = 0;
    auto start = Clock::now();
    minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
    const double cold = seconds_since(start);
    best_cold = std::min(best_cold, cold);
    std::printf("%-28s %10.3f %10zu\n", ("cold " + std::to_string(run + 1)).c_str(), cold, requests.load());
    requests = 0;
    start = Clock::now();
    minecraft::install_minecraft_version(service, std::nullopt, "bench", "bench", false);
    std::printf("%-28s %10.3f %10zu\n", ("warm " + std::to_string(run + 1)).c_str(), seconds_since(start),
                requests.load());

    // The same files through curl: one config line pair per file, 48 transfers at once.
    const auto out = scratch / ("curl" + std::to_string(run));
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto config = scratch / "curl.cfg";
    {
      std::ofstream cfg(config);
      int n = 0;
      for (const auto& p : site.download_paths) {
        cfg << "url = \"" << base << p << "\"\noutput = \"" << (out / std::to_string(n++)).string() << "\"\n";
      }
    }
    requests = 0;
    start = Clock::now();
    const std::string cmd = "curl --silent --fail --no-progress-meter --parallel --parallel-max 48 -K " +
                            config.string() + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    const double curl = seconds_since(start);
    best_curl = std::min(best_curl, curl);
    std::printf("%-28s %10.3f %10zu%s\n", ("curl --parallel-max 48 " + std::to_string(run + 1)).c_str(), curl,
                requests.load(), rc == 0 ? "" : "  (curl failed)");
  }
  std::printf("best cold / best curl: %.2fx\n", best_cold / best_curl);
  std::filesystem::remove_all(scratch);
  server.stop();
  listener.join();
  return 0;
}
