// Launch figures. (1) Output flood: a child prints 200,000 lines as fast as it can; reported are the time
// until every line has reached the event sink and the exit is tracked, the lines delivered and kept, the
// launcher's processor time, and how long the stand-in window thread (one callback per event, as the GTK
// host posts them) was busy at a stretch. (2) Warm launch preparation: launch_instance of a version with
// ~4,000 assets (a virtual index: every object also placed by name) whose files are all present, timed
// from the call to the spawn of Java and to its return, with the machine's JDK, with a stand-in script set on
// the instance, and with the stand-in found by discovery; each a few rounds, then the medians. The installed
// data folder is kept (--cache, by default in the temporary folder, per asset count) and reused by later
// runs, which only check it; --fresh installs it anew. Usage: bench_launch [--lines N] [--assets N] [--runs N
// (flood)] [--rounds N (warm launch)] [--cache DIR]
//        [--fresh]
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
#include "harness/bench_harness.hpp"
#include "harness/version_site.hpp"
#include "services/accounts/offline_profile.hpp"
#include "services/accounts/session_store.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "services/java/java_discovery.hpp"
#include "services/launch/game_session.hpp"
#include "services/launch/prepare_launch.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/thread_pool.hpp"

namespace {

using namespace tolvar;
using bench::Clock;
using bench::seconds_since;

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
  const bench::ScratchDir scratch("tolvar-flood-");
  std::printf("output flood of %zu lines\n%-8s %10s %10s %8s %10s %12s %14s\n", lines, "run", "drain (s)",
              "delivered", "kept", "cpu (s)", "max backlog", "longest cb (ms)");
  for (int run = 0; run < runs; ++run) {
    sink->reset();
    launch::GameStart start;
    start.instance.id = "flood";
    start.instance.name = "Flood";
    start.instance.game_dir = scratch.path().string();
    start.command.program = "/bin/sh";
    start.command.args = {"-c", "seq -f 'flood line %g of the game output' 1 " + std::to_string(lines)};
    start.command.working_dir = scratch.path().string();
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
}

// The same kind of site as the installation benchmark: `assets` small objects in a virtual index, a few
// libraries, a client.
bench::VersionSite make_site(const std::string& base, int assets) {
  bench::VersionSiteShape shape;
  shape.seed = 7;
  shape.assets = assets;
  shape.asset_size = [](std::mt19937_64& rng) { return 300 + rng() % 2700; };
  shape.library_size = [](std::mt19937_64&) { return std::size_t{20'000}; };
  shape.client_size = 2'000'000;
  shape.virtual_index = true;
  shape.extra = {{"javaVersion", {{"majorVersion", 21}}},
                 {"minecraftArguments",
                  "--username ${auth_player_name} --session ${auth_session} --assetsDir ${game_assets} "
                  "--userProperties ${user_properties}"}};
  return bench::make_version_site(base, shape);
}

// The installed data folder kept between runs, so only the first run of a shape installs it: the folder is
// reused while its stamp names the same shape, and made afresh when asked or when the reused one does not
// pass the installation check.
struct LaunchCache {
  std::filesystem::path root;
  std::string shape;
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path stamp() const { return root / "shape"; }
  bool reusable() const {
    std::error_code ec;
    return std::filesystem::exists(stamp(), ec) && fs::read_file(stamp()) == shape;
  }
  void clear() const {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    fs::create_dirs(root);
  }
  void mark() const { fs::write_atomic(stamp(), shape); }
};

// The instance named `name`, made when there is none, with `java_path` set either way.
std::string bench_instance(AppState& state, const std::string& name,
                           const std::optional<std::string>& java_path) {
  for (auto inst : instance::get_all_instances(*state.instance_store)) {
    if (inst.name != name) continue;
    inst.java_path = java_path;
    instance::upsert_instance(*state.instance_store, inst);
    return inst.id;
  }
  instance::CreateInstanceRequest request;
  request.name = name;
  request.minecraft_version = "bench";
  request.java_path = java_path;
  return instance::add_instance(*state.instance_store, request).id;
}

void warm_launch(int assets, int runs, const LaunchCache& cache, bool fresh) {
  std::atomic<std::size_t> requests{0};
  const std::map<std::string, std::string>* files = nullptr;
  bench::LoopbackServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      auto it = files->find(req.path);
      if (it == files->end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
  });
  const std::string base = server.origin();
  const auto site = make_site(base, assets);
  files = &site.files;

  const bool reuse = !fresh && cache.reusable();
  if (!reuse) cache.clear();
  auto sink = std::make_shared<WindowSink>();
  // A stand-in that answers -version and exits at once, found by discovery in its own JDK folder (nothing
  // of the machine's is searched), and the machine's JDK when there is one. The missing main class ends the
  // game at once either way.
  const auto stand_in = cache.root / "jvm" / "stand-in" / "bin" / "java";
  std::string real_java = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!std::filesystem::exists(real_java)) real_java = java::find_on_path("java", std::nullopt).value_or("");
  struct Variant {
    std::string label;
    std::optional<std::string> java_path;  // none: the launch finds a runtime of the version's major
  };
  std::vector<Variant> variants;
  if (!real_java.empty()) variants.push_back({"machine Java " + real_java, real_java});
  variants.push_back({"stand-in script set on the instance", stand_in.string()});
  variants.push_back({"stand-in script found by discovery (no Java set)", std::nullopt});

  const auto open_state = [&] {
    AppOptions options;
    options.events = sink;
    options.data_dir = cache.data();
    const std::string closed = "http://127.0.0.1:1";
    options.endpoints.mojang_meta = base;
    options.endpoints.mojang_resources = base + "/resources";
    options.endpoints.connectivity_check = closed;
    options.endpoints.modrinth = closed;
    options.endpoints.adoptium = closed;
    auto state = build_app_state(options);
    fs::create_dirs(stand_in.parent_path());
    fs::write_atomic(stand_in,
                     "#!/bin/sh\n[ \"$1\" = -version ] && echo 'openjdk version \"21.0.1\"' >&2\nexit 0\n",
                     0755);
    state->java_search = java::JavaSearchRoots{std::string(), {cache.root / "jvm"}, {}};
    store_and_activate(*state->session_store, accounts::make_offline_session("Bench"));
    return state;
  };
  auto state = open_state();
  std::vector<std::string> ids;
  for (const auto& variant : variants)
    ids.push_back(bench_instance(*state, variant.label, variant.java_path));

  auto start = Clock::now();
  bool installed = true;
  try {
    launch::ensure_instance_installed(state->launch, ids.front());
  } catch (const CommandError& e) {
    if (!reuse) throw;
    std::printf("the kept installation in %s fails its check (%s): installing afresh\n", cache.root.c_str(),
                e.message.c_str());
    installed = false;
  }
  if (!installed) {
    state.reset();
    cache.clear();
    state = open_state();
    ids.clear();
    for (const auto& variant : variants)
      ids.push_back(bench_instance(*state, variant.label, variant.java_path));
    start = Clock::now();
    launch::ensure_instance_installed(state->launch, ids.front());
  }
  cache.mark();
  std::printf("%-10s %10.3f s  %zu requests (%s, %s)\n", "install", seconds_since(start), requests.load(),
              reuse && installed ? "kept installation, checked" : "cold installation", cache.root.c_str());
  std::printf("\nwarm launch preparation, %d assets, %d rounds each\n", assets, runs);
  using bench::median;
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
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--lines", "--assets", "--runs", "--rounds", "--cache"}, {"--fresh"},
                     "bench_launch [--lines N] [--assets N] [--runs N] [--rounds N] [--cache DIR] [--fresh]");
  const auto lines = static_cast<std::size_t>(bench::int_flag(argc, argv, "--lines", 200'000));
  const int assets = bench::int_flag(argc, argv, "--assets", 4000);
  const int runs = bench::int_flag(argc, argv, "--runs", 3);
  const int rounds = bench::int_flag(argc, argv, "--rounds", 7);
  const std::string shape = "assets " + std::to_string(assets) + ", seed 7\n";
  const LaunchCache cache{bench::text_flag(argc, argv, "--cache",
                                           (std::filesystem::temp_directory_path() /
                                            ("tolvar-bench-launch-" + std::to_string(assets)))
                                               .string()),
                          shape};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  flood(lines, runs);
  warm_launch(assets, rounds, cache, bench::has_flag(argc, argv, "--fresh"));
  return 0;
}
