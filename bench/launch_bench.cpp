// Launch figures. (1) Output flood: a child prints 200,000 lines as fast as it can; reported are the time
// until every line has reached the event sink and the exit is tracked, the lines delivered and kept, the
// launcher's processor time, and how long the stand-in window thread (one callback per event, as the GTK
// host posts them) was busy at a stretch. (2) Warm launch preparation: launch_instance of a version with
// ~4,000 assets (a virtual index: every object also placed by name) whose files are all present, timed
// from the call to the spawn of Java and to its return, with the machine's JDK, with a stand-in script set on
// the instance, and with the stand-in found by discovery; each a few rounds, then the medians.
// Usage: bench_launch [--lines N] [--assets N] [--runs N (flood)] [--rounds N (warm launch)]
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "base/event_sink.hpp"
#include "services/accounts/offline_profile.hpp"
#include "services/accounts/session_store.hpp"
#include "services/instance/instance_service.hpp"
#include "services/java/java_discovery.hpp"
#include "services/launch/game_session.hpp"
#include "services/launch/prepare_launch.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/thread_pool.hpp"

namespace {

using namespace tolvar;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Serialises each event on the emitting thread as the GTK host does, and hands it to a "window thread"
// that runs one callback per event; records the longest callback and the longest backlog.
class WindowSink : public EventSink {
 public:
  WindowSink() : thread_([this] { run(); }) {}
  ~WindowSink() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void emit(std::string_view name, const Json& payload) override {
    std::string script =
        "window.__TOLVAR_EVENT__(\"" + std::string(name) + "\"," + json::dump_compact(payload) + ")";
    std::lock_guard lock(mutex_);
    if (name == "launch://started") started_at_ = Clock::now();
    queue_.push_back({std::string(name), std::move(script)});
    max_backlog_ = std::max(max_backlog_, queue_.size());
    cv_.notify_all();
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  bool wait_for(const std::string& name, std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_for(lock, limit, [&] { return counts_[name] >= n; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    max_backlog_ = 0;
    longest_callback_ = 0;
  }
  // When the last launch://started was sent: right after the game's process was spawned.
  Clock::time_point started_at() {
    std::lock_guard lock(mutex_);
    return started_at_;
  }
  std::size_t max_backlog() {
    std::lock_guard lock(mutex_);
    return max_backlog_;
  }
  double longest_callback_ms() {
    std::lock_guard lock(mutex_);
    return longest_callback_ * 1e3;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty() && stop_) return;
      auto item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const auto start = Clock::now();
      volatile std::size_t sink =
          std::hash<std::string>{}(item.second);  // stands in for evaluating the script
      (void)sink;
      const double took = seconds_since(start);
      lock.lock();
      longest_callback_ = std::max(longest_callback_, took);
      ++counts_[item.first];
      done_cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  std::map<std::string, std::size_t> counts_;
  std::size_t max_backlog_ = 0;
  double longest_callback_ = 0;
  Clock::time_point started_at_{};
  bool stop_ = false;
  std::thread thread_;
};

void flood(std::size_t lines, int runs) {
  auto sink = std::make_shared<WindowSink>();
  auto registry = std::make_shared<launch::RunningGames>();
  const auto scratch = std::filesystem::temp_directory_path() / ("tolvar-flood-" + std::to_string(getpid()));
  std::printf("output flood of %zu lines\n%-8s %10s %10s %8s %10s %12s %14s\n", lines, "run", "drain (s)",
              "delivered", "kept", "cpu (s)", "max backlog", "longest cb (ms)");
  for (int run = 0; run < runs; ++run) {
    sink->reset();
    launch::GameStart start;
    start.instance.id = "flood";
    start.instance.name = "Flood";
    start.instance.game_dir = scratch.string();
    start.command.program = "/bin/sh";
    start.command.args = {"-c", "seq -f 'flood line %g of the game output' 1 " + std::to_string(lines)};
    start.command.working_dir = scratch.string();
    const double cpu_before = cpu_seconds();
    const auto began = Clock::now();
    launch::start_game_process(start, registry, sink, ThreadPool::shared());
    sink->wait_for("launch://exit", 1, std::chrono::seconds(120));
    sink->wait_for("launch://log", lines, std::chrono::seconds(120));
    const double drain = seconds_since(began);
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("%-8d %10.3f %10zu %8zu %10.3f %12zu %14.3f\n", run + 1, drain, sink->count("launch://log"),
                registry->get_captured_log("flood").size(), cpu, sink->max_backlog(),
                sink->longest_callback_ms());
  }
  std::filesystem::remove_all(scratch);
}

// The same kind of site as the installation benchmark: `assets` small objects in a virtual index, a few
// libraries, a client.
std::map<std::string, std::string> make_site(const std::string& base, int assets) {
  std::mt19937_64 rng(7);
  std::map<std::string, std::string> files;
  auto add = [&](const std::string& path, std::string body) {
    const std::string sha1 = sha1_hex(body);
    files[path] = std::move(body);
    return sha1;
  };
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  Json objects = Json::object();
  for (int i = 0; i < assets; ++i) {
    std::string body = bytes(300 + rng() % 2700);
    const std::string hash = sha1_hex(body);
    objects["minecraft/sounds/block/b" + std::to_string(i) + ".ogg"] =
        Json{{"hash", hash}, {"size", body.size()}};
    add("/resources/" + hash.substr(0, 2) + "/" + hash, std::move(body));
  }
  // A virtual index, as older games have: every launch also checks the assets placed by name.
  const std::string index = json::dump_compact(Json{{"virtual", true}, {"objects", objects}});
  const std::string index_sha1 = add("/indexes/bench.json", index);
  Json libraries = Json::array();
  for (int i = 0; i < 30; ++i) {
    const std::string path =
        "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
    std::string body = bytes(20'000);
    const std::size_t size = body.size();
    const std::string sha1 = add("/libraries/" + path, std::move(body));
    libraries.push_back(
        Json{{"name", "org.bench:lib" + std::to_string(i) + ":1.0"},
             {"downloads",
              {{"artifact",
                {{"path", path}, {"url", base + "/libraries/" + path}, {"sha1", sha1}, {"size", size}}}}}});
  }
  std::string client = bytes(2'000'000);
  const std::size_t client_size = client.size();
  const std::string client_sha1 = add("/client/bench.jar", std::move(client));
  const Json version{
      {"id", "bench"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"javaVersion", {{"majorVersion", 21}}},
      {"minecraftArguments",
       "--username ${auth_player_name} --session ${auth_session} --assetsDir ${game_assets} "
       "--userProperties ${user_properties}"},
      {"libraries", libraries},
      {"downloads",
       {{"client", {{"url", base + "/client/bench.jar"}, {"sha1", client_sha1}, {"size", client_size}}}}},
      {"assetIndex",
       {{"id", "bench"},
        {"sha1", index_sha1},
        {"size", index.size()},
        {"url", base + "/indexes/bench.json"}}}};
  const std::string version_text = json::dump_compact(version);
  const std::string version_sha1 = add("/v1/bench.json", version_text);
  add("/mc/game/version_manifest_v2.json",
      json::dump_compact(Json{{"latest", {{"release", "bench"}, {"snapshot", "bench"}}},
                              {"versions",
                               {{{"id", "bench"},
                                 {"type", "release"},
                                 {"url", base + "/v1/bench.json"},
                                 {"time", "t"},
                                 {"releaseTime", "t"},
                                 {"sha1", version_sha1}}}}}));
  return files;
}

void warm_launch(int assets, int runs) {
  httplib::Server server;
  std::atomic<std::size_t> requests{0};
  const std::map<std::string, std::string>* files = nullptr;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    auto it = files->find(req.path);
    if (it == files->end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto site = make_site(base, assets);
  files = &site;

  const auto scratch = std::filesystem::temp_directory_path() / ("tolvar-launch-" + std::to_string(getpid()));
  AppOptions options;
  auto sink = std::make_shared<WindowSink>();
  options.events = sink;
  options.data_dir = scratch / "data";
  const std::string closed = "http://127.0.0.1:1";
  options.endpoints.mojang_meta = base;
  options.endpoints.mojang_resources = base + "/resources";
  options.endpoints.connectivity_check = closed;
  options.endpoints.modrinth = closed;
  options.endpoints.adoptium = closed;
  auto state = build_app_state(options);

  // A stand-in that answers -version and exits at once, found by discovery in its own JDK folder (nothing
  // of the machine's is searched), and the machine's JDK when there is one. The missing main class ends the
  // game at once either way.
  const auto stand_in = scratch / "jvm" / "stand-in" / "bin" / "java";
  fs::create_dirs(stand_in.parent_path());
  fs::write_atomic(
      stand_in, "#!/bin/sh\n[ \"$1\" = -version ] && echo 'openjdk version \"21.0.1\"' >&2\nexit 0\n", 0755);
  state->java_search = java::JavaSearchRoots{std::string(), {scratch / "jvm"}, {}};
  std::string real_java = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!std::filesystem::exists(real_java)) real_java = java::find_on_path("java", std::nullopt).value_or("");

  store_and_activate(*state->session_store, accounts::make_offline_session("Bench"));
  struct Variant {
    std::string label;
    std::optional<std::string> java_path;  // none: the launch finds a runtime of the version's major
  };
  std::vector<Variant> variants;
  if (!real_java.empty()) variants.push_back({"machine Java " + real_java, real_java});
  variants.push_back({"stand-in script set on the instance", stand_in.string()});
  variants.push_back({"stand-in script found by discovery (no Java set)", std::nullopt});
  std::vector<std::string> ids;
  for (const auto& variant : variants) {
    instance::CreateInstanceRequest request;
    request.name = "Bench";
    request.minecraft_version = "bench";
    request.java_path = variant.java_path;
    ids.push_back(instance::add_instance(*state->instance_store, request).id);
  }

  std::printf("\nwarm launch preparation, %d assets, %d rounds each\n", assets, runs);
  auto start = Clock::now();
  launch::ensure_instance_installed(state->launch, ids.front());
  std::printf("%-10s %10.3f s  %zu requests (cold installation)\n", "install", seconds_since(start),
              requests.load());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::vector<std::pair<std::string, std::pair<double, double>>> summary;
  for (std::size_t k = 0; k < variants.size(); ++k) {
    std::printf("\n%s\n%-10s %14s %14s %10s\n", variants[k].label.c_str(), "run", "to spawn (ms)",
                "whole (ms)", "requests");
    std::vector<double> to_spawn, whole;
    for (int run = 0; run < runs; ++run) {
      sink->reset();
      requests = 0;
      start = Clock::now();
      launch::prepare_launch(state->launch, ids[k], std::nullopt);
      const auto returned = Clock::now();
      to_spawn.push_back(std::chrono::duration<double, std::milli>(sink->started_at() - start).count());
      whole.push_back(std::chrono::duration<double, std::milli>(returned - start).count());
      std::printf("%-10d %14.1f %14.1f %10zu\n", run + 1, to_spawn.back(), whole.back(), requests.load());
      sink->wait_for("launch://exit", 1, std::chrono::seconds(30));
      // The exit tracker removes the game just after the event; wait until a new start is accepted.
      for (int step = 0; step < 30'000 && state->running_games->get_running_game(ids[k]); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%-10s %14.1f %14.1f\n", "median", median(to_spawn), median(whole));
    summary.push_back({variants[k].label, {median(to_spawn), median(whole)}});
  }
  std::printf("\nwarm launch preparation, median of %d rounds (first round included)\n", runs);
  for (const auto& [label, figures] : summary)
    std::printf("  %-56s to spawn %7.1f ms   whole %7.1f ms\n", label.c_str(), figures.first, figures.second);
  state.reset();
  server.stop();
  listener.join();
  std::filesystem::remove_all(scratch);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = 200'000;
  int assets = 4000;
  int runs = 3;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--lines") lines = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    if (arg == "--assets") assets = std::atoi(argv[i + 1]);
    if (arg == "--runs") runs = std::atoi(argv[i + 1]);
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  flood(lines, runs);
  warm_launch(assets, rounds);
  return 0;
}
