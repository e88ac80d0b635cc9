// Bridge figures: the devhost's call transport against a bare cpp-httplib server that answers a constant,
// both on loopback in this process. (1) One caller, N trivial calls over one keep-alive connection: p50 and
// p99. (2) A burst of B concurrent calls, one connection each: errors, calls slower than 10 s (hangs) and
// the slowest call. (3) C concurrent keep-alive callers, K calls each: p50 and p99.
// Every answer of either side must be the envelope {"ok":true,"value":"pong"}; any other counts as an error.
// Targets: (1) and (3) p50 and p99 within 2x of the bare server; (2) no errors and no hangs. The bare server
// has the devhost's worker count, keep-alive limits and listen backlog; the two are measured in alternating
// order over --rounds rounds (default 3, or BRIDGE_BENCH_ROUNDS) and each figure is the median of the rounds'
// figures. Prints whether each target is met; exits 1 only when a call of either side failed, hung or
// answered something else.
// Usage: bench_bridge [--calls N] [--burst B] [--callers C] [--per-caller K] [--rounds R]
#include <httplib.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "devhost_server.hpp"
#include "harness/bench_harness.hpp"
#include "util/thread_pool.hpp"

namespace {

using namespace tolvar;
using bench::Clock;

const std::string kBody = R"({"cmd":"ping","args":{}})";
// What both sides must answer: the devhost's envelope around the command's value.
const std::string kAnswer = R"({"ok":true,"value":"pong"})";
constexpr const char* kToken = "benchtoken";

struct Target {
  const char* name;
  int port;
};

// One round of one side: each call's time, the calls that failed or answered something else, and those
// slower than 10 s.
struct Figures {
  std::vector<double> ms;
  int errors = 0;
  int hangs = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

httplib::Headers headers(int port) {
  return {{"X-Tolvar-Token", kToken}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
}

bool answered(const httplib::Result& res) {
  return res && res->status == 200 && res->body == kAnswer;
}

// One caller's calls over one keep-alive connection.
void call_series(const Target& t, int calls, Figures& out, std::mutex& m) {
  httplib::Client client("127.0.0.1", t.port);
  // As browsers do: the caller's own request must not wait on Nagle either.
  client.set_tcp_nodelay(true);
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);
  std::vector<double> mine;
  int errors = 0;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    auto res = client.Post("/__tolvar/invoke", headers(t.port), kBody, "application/json");
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!answered(res)) ++errors;
  }
  std::lock_guard lock(m);
  out.ms.insert(out.ms.end(), mine.begin(), mine.end());
  out.errors += errors;
}

Figures sequential(const Target& t, int calls) {
  Figures f;
  std::mutex m;
  call_series(t, calls, f, m);
  return f;
}

Figures concurrent(const Target& t, int callers, int per_caller) {
  Figures f;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) threads.emplace_back([&] { call_series(t, per_caller, f, m); });
  for (auto& th : threads) th.join();
  return f;
}

// Every call on its own connection, all started at once.
Figures burst(const Target& t, int calls) {
  Figures f;
  std::mutex m;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      httplib::Client client("127.0.0.1", t.port);
      client.set_tcp_nodelay(true);
      client.set_connection_timeout(30, 0);
      client.set_read_timeout(30, 0);
      const auto start = Clock::now();
      auto res = client.Post("/__tolvar/invoke", headers(t.port), kBody, "application/json");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::lock_guard lock(m);
      f.ms.push_back(ms);
      if (!answered(res)) ++f.errors;
      if (ms > 10'000) ++f.hangs;
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  return f;
}

// A side's rounds: the median over the rounds of each round's percentile, and the failures of all of them.
struct Side {
  std::vector<Figures> rounds;
  double median_of(double p) const {
    std::vector<double> each;
    for (const auto& r : rounds) each.push_back(percentile(r.ms, p));
    return bench::median(std::move(each));
  }
  int errors() const {
    int n = 0;
    for (const auto& r : rounds) n += r.errors;
    return n;
  }
  int hangs() const {
    int n = 0;
    for (const auto& r : rounds) n += r.hangs;
    return n;
  }
  bool failed() const { return errors() + hangs() > 0; }
};

void report(const char* what, const Target& t, const Side& side) {
  std::string p50s;
  for (const auto& r : side.rounds) {
    char one[24];
    std::snprintf(one, sizeof one, " %.3f", percentile(r.ms, 0.5));
    p50s += one;
  }
  std::printf(
      "  %-8s %-11s p50 %8.3f ms  p99 %8.3f ms  max %9.3f ms  errors %d  hangs %d  (p50 of each round:%s)\n",
      t.name, what, side.median_of(0.5), side.median_of(0.99), side.median_of(1.0), side.errors(),
      side.hangs(), p50s.c_str());
}

bool within_twice(const char* what, const Side& devhost, const Side& bare) {
  bool ok = true;
  for (const double p : {0.5, 0.99}) {
    const double d = devhost.median_of(p), b = bare.median_of(p);
    const bool met = d <= 2 * b;
    std::printf("  %s: devhost p%.0f %.3f ms vs bare %.3f ms (%.2fx) -> %s\n", what, p * 100, d, b,
                d / std::max(b, 1e-6), met ? "met" : "missed");
    ok &= met;
  }
  return ok;
}

// Runs `measure` on both targets `rounds` times, alternating which goes first.
template <typename Measure>
std::pair<Side, Side> alternating(const Target& d, const Target& b, int rounds, Measure measure) {
  Side sd, sb;
  bench::alternate(
      rounds, [&](int) { sd.rounds.push_back(measure(d)); }, [&](int) { sb.rounds.push_back(measure(b)); });
  return {sd, sb};
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--calls", "--burst", "--callers", "--per-caller", "--rounds"}, {},
                     "bench_bridge [--calls N] [--burst B] [--callers C] [--per-caller K] [--rounds R]");
  const int calls = bench::int_flag(argc, argv, "--calls", 1000);
  const int burst_calls = bench::int_flag(argc, argv, "--burst", 2000);
  const int callers = bench::int_flag(argc, argv, "--callers", 100);
  const int per_caller = bench::int_flag(argc, argv, "--per-caller", 50);
  const char* rounds_env = std::getenv("BRIDGE_BENCH_ROUNDS");
  const int rounds =
      std::max(1, bench::int_flag(argc, argv, "--rounds", rounds_env ? std::atoi(rounds_env) : 3));

  // Thousands of sockets at once.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  CommandTable table;
  table.add("ping", [](CommandContext&, const Args&) { return Json("pong"); });
  AppState state;
  EventBroadcaster events;
  Dispatcher dispatcher(table, &state, ThreadPool::shared());
  DevhostServer devhost(dispatcher, events, kToken);
  const int devhost_port = devhost.bind(0);
  if (devhost_port <= 0) {
    std::fprintf(stderr, "cannot listen on loopback\n");
    return 1;
  }
  std::thread devhost_thread([&] { devhost.run(); });

  // The bare server: a constant answer, configured as the devhost's transport is: TCP_NODELAY on (without it
  // every answer waits ~40 ms for the peer's delayed ACK), the same worker count, keep-alive limits and
  // listen backlog.
  bench::LoopbackServer bare(
      [](httplib::Server& s) {
        s.new_task_queue = [] { return new httplib::ThreadPool(256); };
        s.set_keep_alive_max_count(1000);
        s.set_keep_alive_timeout(2);
        s.set_tcp_nodelay(true);
        s.Post("/__tolvar/invoke", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(kAnswer, "application/json; charset=utf-8");
        });
      },
      4096);
  const int bare_port = bare.port();

  const Target d{"devhost", devhost_port}, b{"bare", bare_port};
  // Both listen from their bind on; the warm-up's answers are not counted.
  sequential(d, 50);
  sequential(b, 50);

  std::printf("(1) one caller, %d calls over keep-alive, %d rounds\n", calls, rounds);
  const auto [seq_d, seq_b] =
      alternating(d, b, rounds, [&](const Target& t) { return sequential(t, calls); });
  report("sequential", d, seq_d);
  report("sequential", b, seq_b);
  const bool sequential_ok = within_twice("sequential", seq_d, seq_b);

  std::printf("(2) burst of %d concurrent calls, one connection each, %d rounds\n", burst_calls, rounds);
  const auto [burst_d, burst_b] =
      alternating(d, b, rounds, [&](const Target& t) { return burst(t, burst_calls); });
  report("burst", d, burst_d);
  report("burst", b, burst_b);
  const bool burst_ok = !burst_d.failed();
  std::printf("  burst: devhost %d errors, %d hangs -> %s\n", burst_d.errors(), burst_d.hangs(),
              burst_ok ? "met" : "missed");

  std::printf("(3) %d concurrent keep-alive callers, %d calls each, %d rounds\n", callers, per_caller,
              rounds);
  const auto [con_d, con_b] =
      alternating(d, b, rounds, [&](const Target& t) { return concurrent(t, callers, per_caller); });
  report("concurrent", d, con_d);
  report("concurrent", b, con_b);
  const bool concurrent_ok = within_twice("concurrent", con_d, con_b);

  devhost.stop();
  bare.stop();
  devhost_thread.join();
  // Latencies are figures; a call of either side that failed, hung or answered wrongly is a fault.
  bool failed = false;
  for (const Side* side : {&seq_d, &seq_b, &burst_d, &burst_b, &con_d, &con_b}) failed |= side->failed();
  if (failed) std::printf("a side failed: its errors and hangs are counted above\n");
  std::printf("%s\n", !failed && sequential_ok && burst_ok && concurrent_ok ? "all targets met"
                                                                            : "a target was missed");
  return failed ? 1 : 0;
}
