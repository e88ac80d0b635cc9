// Modrinth figures. (1) 60 concurrent project reads against a loopback server that answers each after 100 ms:
// the peak of requests in flight (6 expected) and the wall time against the 6-permit bound (10 x 100 ms).
// (2) Decoding and mapping a list of 1,000 versions (~4 MB), only the fields the reader keeps, against
// nlohmann::json::parse building the whole DOM of the same bytes; both sides' items checked every run.
// Prints the figures and whether each target is met; judges no figure, exits 1 when a side's result is
// wrong.
// Usage: bench_modrinth [--runs N]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "base/http_profiles.hpp"
#include "harness/bench_harness.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "services/providers/modrinth/modrinth_versions.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;

// Answers every project read after 100 ms, counting the most requests in flight at once.
struct SlowServer {
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  bench::LoopbackServer server{[this](httplib::Server& s) {
    s.new_task_queue = [] { return new httplib::ThreadPool(80); };
    s.set_tcp_nodelay(true);
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const int now = ++active;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string id = req.path.substr(req.path.rfind('/') + 1);
      res.set_content(R"({"id":")" + id + R"(","slug":")" + id +
                          R"(","title":"T","description":"d","downloads":1,"followers":2})",
                      "application/json");
      --active;
    });
  }};
};

bool concurrent_reads() {
  SlowServer server;
  const bench::ScratchDir cache("tolvar-modrinth-bench-");
  providers::ModrinthProvider provider(
      cache.path(), providers::ModrinthClient(HttpClient(modrinth_http_profile()), server.server.origin()),
      [] { return true; });
  // One call first, so the figure is the permit schedule and not the HTTP library's first-use set-up.
  provider.get_project("warm-up");
  server.peak = 0;
  const double wall = bench::time_of([&] {
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 60; ++i) {
      calls.push_back(std::async(
          std::launch::async, [&provider, i] { return provider.get_project("p" + std::to_string(i)).id; }));
    }
    for (int i = 0; i < 60; ++i) {
      if (calls[static_cast<std::size_t>(i)].get() != "p" + std::to_string(i))
        throw bench::SideFailed("get_project answered another project than p" + std::to_string(i));
    }
  });
  const bool ok = server.peak == 6 && wall <= 1.25;
  std::printf(
      "60 concurrent get_project, 100 ms each: peak %d in flight, %.3f s (bound 1.000 s, limit 1.250 s) %s\n",
      server.peak.load(), wall, ok ? "ok" : "MISSED");
  return ok;
}

std::string version_list(int count) {
  std::mt19937_64 random(7);
  auto hex = [&](int digits) { return bench::hex_digits(random, digits); };
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    std::string changelog;
    for (int line = 0; line < 55; ++line)
      changelog += "- Fixed a crash when rendering \"chunks\" near the border\n";
    Json file{{"hashes", {{"sha1", hex(40)}, {"sha512", hex(128)}}},
              {"url", "https://cdn.modrinth.com/data/AANobbMI/versions/" + hex(8) + "/sodium-fabric-" +
                          std::to_string(i) + ".jar"},
              {"filename", "sodium-fabric-" + std::to_string(i) + ".jar"},
              {"primary", true},
              {"size", random() % 10000000},
              {"file_type", nullptr}};
    list.push_back(Json{{"game_versions", {"1.20", "1.20.1", "1.20.2"}},
                        {"loaders", {"fabric", "quilt"}},
                        {"id", hex(8)},
                        {"project_id", "AANobbMI"},
                        {"author_id", "DzLrfrbK"},
                        {"featured", false},
                        {"name", "Sodium " + std::to_string(i)},
                        {"version_number", "mc1.20.1-0." + std::to_string(i)},
                        {"changelog", changelog},
                        {"changelog_url", nullptr},
                        {"date_published", "2023-06-" + std::to_string(10 + i % 18) + "T12:00:00.000000Z"},
                        {"downloads", random() % 1000000},
                        {"version_type", "release"},
                        {"status", "listed"},
                        {"requested_status", nullptr},
                        {"files", {file}},
                        {"dependencies",
                         {{{"version_id", nullptr},
                           {"project_id", "P7dR8mSH"},
                           {"file_name", nullptr},
                           {"dependency_type", "required"}}}}});
  }
  return list.dump();
}

bool decode_versions(int runs) {
  const std::string text = version_list(1000);
  return bench::print_decode_figure("1000 versions", 1, text, runs, 1000, "", [&] {
    auto raws = json::read_text(
        text, [](json::Cursor& c) { return json::read_list(c, providers::read_raw_version); });
    std::vector<content::ModVersion> versions;
    versions.reserve(raws.size());
    for (auto& raw : raws) versions.push_back(providers::into_mod_version(std::move(raw)));
    // The last version's fields, as generated, or no items.
    if (versions.empty()) return std::size_t{0};
    const auto& last = versions.back();
    if (last.name != "Sodium 999" || last.files.size() != 1 ||
        last.files[0].filename != "sodium-fabric-999.jar")
      return std::size_t{0};
    return versions.size();
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--runs"}, {}, "bench_modrinth [--runs N]");
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 5));
  return bench::guard_main([&] {
    concurrent_reads();
    decode_versions(runs);
    return 0;
  });
}
