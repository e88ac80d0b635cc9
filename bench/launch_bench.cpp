// Launch figures. (1) Output flood: a child prints 200,000 lines as fast as it can, against the same lines
// read through a pipe by `wc -l`, alternating rounds; reported are the time until every line has reached the
// window's delivery (or was dropped by its bounded backlog) and the exit was delivered, the lines delivered,
// dropped and kept, the launcher's processor time, and the longest delivery job on the stand-in main loop
// (the host's own delivery: one job per wake joining the waiting events into the page's scripts; the page's
// evaluation itself is not run). Every run is checked: the exit and every line accounted for within 120 s,
// the kept log the last lines in order. (2) Warm launch preparation: launch_instance of a version with
// ~4,000 assets (a virtual index: every object also placed by name) whose files are all present, timed
// from the call to the spawn of Java and to its return, with the machine's JDK, with a stand-in script set on
// the instance, and with the stand-in found by discovery, against the floor of each (every installed file
// stat'ed and one spawn of the same command), alternating rounds, then the medians; every launch's start and
// exit must arrive. The installed data folder is kept (--cache, by default in the temporary folder, per
// asset count) and reused by later runs, which only check it; --fresh installs it anew. Judges no figure;
// exits 1 when a side failed. Usage: bench_launch [--lines N] [--assets N] [--runs N (flood)] [--rounds N
// (warm launch)] [--cache DIR] [--fresh]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/event_backlog.hpp"
#include "base/event_sink.hpp"
#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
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

extern char** environ;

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

// Stands in for the window host's delivery of events (hosts/gtk PageEvents), all but the page's evaluation:
// each event serialised on the emitting thread into the same bounded backlog (EventBacklog), one delivery
// job scheduled while none waits, and that job, on a "main loop" thread of its own, takes the whole backlog
// and joins it into the scripts the host hands the page (runs of at most 256 events or 256 KiB). Counts the
// events delivered by name and the game lines the backlog dropped; records the longest job and the largest
// backlog.
class HostDeliverySink : public EventSink {
 public:
  HostDeliverySink() : thread_([this] { run(); }) {}
  ~HostDeliverySink() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void emit(std::string_view name, const Json& payload) override {
    EventFrame frame{std::string(name), json::dump_compact(payload)};
    std::lock_guard lock(mutex_);
    if (name == "launch://started") started_at_ = Clock::now();
    dropped_ += backlog_.push(std::move(frame));
    max_backlog_bytes_ = std::max(max_backlog_bytes_, backlog_.bytes());
    if (!scheduled_) {
      scheduled_ = true;
      cv_.notify_all();
    }
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  std::size_t dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  // Whether `n` events `name` were delivered within `limit`.
  bool wait_for(const std::string& name, std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_for(lock, limit, [&] { return counts_[name] >= n; });
  }
  // Whether every game line was delivered or dropped within `limit`.
  bool wait_for_lines(std::size_t lines, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_for(lock, limit, [&] { return counts_["launch://log"] + dropped_ >= lines; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    dropped_ = 0;
    max_backlog_bytes_ = 0;
    longest_job_ = 0;
    started_at_ = {};
  }
  // When the last launch://started was sent: right after the game's process was spawned.
  Clock::time_point started_at() {
    std::lock_guard lock(mutex_);
    return started_at_;
  }
  std::size_t max_backlog_bytes() {
    std::lock_guard lock(mutex_);
    return max_backlog_bytes_;
  }
  double longest_job_ms() {
    std::lock_guard lock(mutex_);
    return longest_job_ * 1e3;
  }

 private:
  static constexpr std::size_t kEventsPerScript = 256;
  static constexpr std::size_t kBytesPerScript = 256 * 1024;

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || scheduled_; });
      if (!scheduled_ && stop_) return;
      std::deque<EventFrame> events = backlog_.take();
      scheduled_ = false;
      lock.unlock();
      const auto start = Clock::now();
      std::map<std::string, std::size_t> delivered;
      std::string calls;
      std::size_t in_run = 0;
      const auto hand_over = [&] {
        const std::string script = "(function(e){if(e){" + calls + "}})(window.__TOLVAR_EVENT__)";
        script_bytes_ = script_bytes_ + script.size();
        calls.clear();
        in_run = 0;
      };
      for (const auto& event : events) {
        calls += "e(" + json::dump_compact(Json(event.name)) + "," + event.data + ");";
        ++delivered[event.name];
        if (++in_run == kEventsPerScript || calls.size() >= kBytesPerScript) hand_over();
      }
      if (!calls.empty()) hand_over();
      const double took = seconds_since(start);
      lock.lock();
      longest_job_ = std::max(longest_job_, took);
      for (const auto& [name, n] : delivered) counts_[name] += n;
      done_cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  EventBacklog backlog_;
  bool scheduled_ = false;
  std::map<std::string, std::size_t> counts_;
  std::size_t dropped_ = 0;
  std::size_t max_backlog_bytes_ = 0;
  double longest_job_ = 0;
  volatile std::size_t script_bytes_ = 0;  // keeps the scripts made
  Clock::time_point started_at_{};
  bool stop_ = false;
  std::thread thread_;
};

std::string flood_line(std::size_t n) {
  return "flood line " + std::to_string(n) + " of the game output";
}

// The game's kept log must be its last lines, in order, as printed.
void check_kept_lines(const std::vector<launch::CapturedLogLine>& kept, std::size_t lines) {
  const std::size_t expected = std::min(lines, launch::kCapturedLogLimit);
  if (kept.size() != expected)
    throw bench::SideFailed("the flood kept " + std::to_string(kept.size()) + " lines, not " +
                            std::to_string(expected));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string want = flood_line(lines - kept.size() + 1 + i);
    if (kept[i].line != want || kept[i].stream != "stdout")
      throw bench::SideFailed("kept line " + std::to_string(i + 1) + " is '" + kept[i].line + "', not '" +
                              want + "'");
  }
}

void flood(std::size_t lines, int runs) {
  auto sink = std::make_shared<HostDeliverySink>();
  auto registry = std::make_shared<launch::RunningGames>();
  const bench::ScratchDir scratch("tolvar-flood-");
  const std::string print = "seq -f 'flood line %.0f of the game output' 1 " + std::to_string(lines);
  const std::string counted = (scratch / "count").string();
  std::printf(
      "output flood of %zu lines, against the same lines read through a pipe by wc -l\n%-8s %10s %10s %8s "
      "%8s %10s %16s %16s\n",
      lines, "run", "drain (s)", "delivered", "dropped", "kept", "cpu (s)", "max backlog (MB)",
      "longest job (ms)");
  int round_no = 0;
  const auto ours = [&](int) {
    sink->reset();
    launch::GameStart start;
    start.instance.id = "flood";
    start.instance.name = "Flood";
    start.instance.game_dir = scratch.path().string();
    start.command.program = "/bin/sh";
    start.command.args = {"-c", print};
    start.command.working_dir = scratch.path().string();
    const double cpu_before = cpu_seconds();
    const auto began = Clock::now();
    launch::start_game_process(start, registry, sink, ThreadPool::shared());
    const bool exited = sink->wait_for("launch://exit", 1, std::chrono::seconds(120));
    const bool drained = exited && sink->wait_for_lines(lines, std::chrono::seconds(120));
    const double drain = seconds_since(began);
    const double cpu = cpu_seconds() - cpu_before;
    const auto kept = registry->get_captured_log("flood");
    std::printf("%-8d %10.3f %10zu %8zu %8zu %10.3f %16.1f %16.3f\n", ++round_no, drain,
                sink->count("launch://log"), sink->dropped(), kept.size(), cpu,
                static_cast<double>(sink->max_backlog_bytes()) / 1048576.0, sink->longest_job_ms());
    if (!exited) throw bench::SideFailed("the flood's exit was not delivered within 120 s");
    if (!drained)
      throw bench::SideFailed("of " + std::to_string(lines) + " lines " +
                              std::to_string(sink->count("launch://log")) + " were delivered and " +
                              std::to_string(sink->dropped()) + " dropped within 120 s");
    check_kept_lines(kept, lines);
    return drain;
  };
  const auto peer = [&](int) {
    const auto run =
        bench::run_program({"/bin/sh", "-c", print + " | wc -l > " + bench::shell_quote(counted)});
    std::size_t count = 0;
    std::ifstream(counted) >> count;
    if (!run.ok || count != lines)
      throw bench::SideFailed("seq | wc -l counted " + std::to_string(count) + " lines of " +
                              std::to_string(lines));
    return run.wall;
  };
  const auto times = bench::median_rounds(runs, {{"ours", ours}, {"seq | wc -l", peer}}, true);
  std::printf("drain, medians of %d rounds: ours %s, the same output through a pipe into wc -l %s (%.2fx)\n",
              std::max(1, runs), bench::seconds_text(times[0].median()).c_str(),
              bench::seconds_text(times[1].median()).c_str(), times[0].median() / times[1].median());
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
  auto sink = std::make_shared<HostDeliverySink>();
  // A stand-in that answers -version, writes down the arguments it was started with and exits at once, found
  // by discovery in its own JDK folder (nothing of the machine's is searched), and the machine's JDK when
  // there is one. The missing main class ends the game at once either way.
  const auto stand_in = cache.root / "jvm" / "stand-in" / "bin" / "java";
  const auto launch_args = cache.root / "launch-args";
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
    fs::write_atomic(
        stand_in,
        "#!/bin/sh\n[ \"$1\" = -version ] && { echo 'openjdk version \"21.0.1\"' >&2; exit 0; }\n"
        "printf '%s\\n' \"$@\" > " +
            bench::shell_quote(launch_args.string()) + "\nexit 0\n",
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
  // One launch, its exit awaited (untimed): the times to the spawn and to the return, in milliseconds.
  const auto launch_once = [&](std::size_t k) {
    sink->reset();
    requests = 0;
    const auto began = Clock::now();
    launch::prepare_launch(state->launch, ids[k], std::nullopt);
    const auto returned = Clock::now();
    if (!sink->wait_for("launch://started", 1, std::chrono::seconds(30)))
      throw bench::SideFailed(variants[k].label + ": no launch://started within 30 s");
    const double spawned = std::chrono::duration<double, std::milli>(sink->started_at() - began).count();
    const double whole = std::chrono::duration<double, std::milli>(returned - began).count();
    if (!sink->wait_for("launch://exit", 1, std::chrono::seconds(30)))
      throw bench::SideFailed(variants[k].label + ": the game's exit was not delivered within 30 s");
    // The exit tracker removes the game just after the event; wait until a new start is accepted.
    for (int step = 0; step < 30'000 && state->running_games->get_running_game(ids[k]); ++step)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (state->running_games->get_running_game(ids[k]))
      throw bench::SideFailed(variants[k].label + ": the game was still listed 30 s after its exit");
    return std::pair{spawned, whole};
  };
  // A launch first, untimed: it warms the files and records the game's arguments for the floor.
  launch_once(1);
  std::vector<std::string> game_args;
  {
    std::ifstream in(launch_args);
    for (std::string arg; std::getline(in, arg);) game_args.push_back(arg);
  }
  if (game_args.empty()) throw bench::SideFailed("the stand-in game wrote down no arguments");
  // The floor of a warm launch: every installed file stat'ed (what "present" takes) and one spawn of the
  // same game command.
  std::vector<std::string> installed_files;
  for (auto it = std::filesystem::recursive_directory_iterator(cache.data());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it.depth() == 0 && it->path().filename() == "instances")
      it.disable_recursion_pending();
    else if (it->is_regular_file())
      installed_files.push_back(it->path().string());
  }
  // The game's output goes to /dev/null (ours reads it through pipes).
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto floor_once = [&](const std::string& program) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : game_args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto began = Clock::now();
    for (const auto& path : installed_files) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) throw bench::SideFailed("the floor finds no " + path);
    }
    pid_t pid = -1;
    const int spawn_failed = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
    const double spawned = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (spawn_failed != 0) throw bench::SideFailed("the floor cannot start " + program);
    ::waitpid(pid, nullptr, 0);
    return spawned;
  };
  std::printf(
      "\nwarm launch preparation, %d assets, %d rounds each, against the floor: the %zu installed files "
      "stat'ed and one spawn of the same command\n",
      assets, runs, installed_files.size());
  using bench::median;
  struct Summary {
    std::string label;
    double to_spawn, whole, floor;
  };
  std::vector<Summary> summary;
  for (std::size_t k = 0; k < variants.size(); ++k) {
    std::printf("\n%s\n%-10s %14s %14s %10s\n", variants[k].label.c_str(), "run", "to spawn (ms)",
                "whole (ms)", "requests");
    std::vector<double> whole;
    const std::string program = variants[k].java_path.value_or(stand_in.string());
    const auto times = bench::median_rounds(
        runs,
        {{"ours",
          [&](int round) {
            const auto [spawned, returned] = launch_once(k);
            whole.push_back(returned);
            std::printf("%-10s %14.1f %14.1f %10zu\n", ("ours " + std::to_string(round + 1)).c_str(), spawned,
                        returned, requests.load());
            return spawned / 1e3;
          }},
         {"floor",
          [&](int round) {
            const double spawned = floor_once(program);
            std::printf("%-10s %14.1f\n", ("floor " + std::to_string(round + 1)).c_str(), spawned);
            return spawned / 1e3;
          }}},
        true);
    std::printf("%-10s %14.1f %14.1f\n%-10s %14.1f\n", "median", times[0].median() * 1e3, median(whole),
                "floor", times[1].median() * 1e3);
    summary.push_back({variants[k].label, times[0].median() * 1e3, median(whole), times[1].median() * 1e3});
  }
  std::printf("\nwarm launch preparation, medians of %d alternating rounds\n", runs);
  for (const auto& row : summary)
    std::printf("  %-56s to spawn %7.1f ms   whole %7.1f ms   floor %6.1f ms\n", row.label.c_str(),
                row.to_spawn, row.whole, row.floor);
  posix_spawn_file_actions_destroy(&quiet);
  state.reset();
  server.stop();
}

int run(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
