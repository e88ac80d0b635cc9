// bench_downloads: fetches many small files and a few large ones from a loopback server with download_batch,
// against the same files with `curl --parallel --parallel-max 48`, each finished file's SHA-1 checked through
// OpenSSL (the floor that checks what ours checks; left out with --no-hash, when ours checks nothing either),
// and curl alone; each side into a fresh folder, every file it wrote checked by SHA-1 after its run
// (untimed), the order turning every round. Reports the medians as files/s and MB/s, and the peak threads
// and memory of ours and of curl alone. The server is the install bench's (sendfile from a process of its
// own, so its memory is not counted and its speed is not the figure). Exits 1 when a side failed or wrote
// a file wrong.
//
//   bench_downloads [--small N] [--large N] [--large-mb N] [--rounds N] [--no-hash] [--no-curl]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/event_sink.hpp"
#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
#include "services/download/download_manager.hpp"
#include "util/hash.hpp"

// Each phase, first the small and then the large files, goes through the same path: make_files
// writes the served tree and its digests, run turns each way of fetching into a bench::Side, and
// bench::median_rounds calls the sides and returns their times in the order they were added. A
// side makes its folder name, fetches, checks the digests, deletes the folder and returns only the
// seconds of the fetch. Peaks gather in two Result objects that the side lambdas hold by
// reference, and the medians are joined to them just before printing.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
namespace bench = tolvar::bench;
using bench::status_value;

struct Options {
  int small = 4000;
  int large = 4;
  int large_mb = 64;
  bool hash = true;
  bool curl = true;
  int rounds = 3;
};

// The name is relative and serves three times: below the served root, after the origin in the URL,
// and below each side's output folder.
struct FileSpec {
  std::string name;
  std::uint64_t size = 0;
  std::string sha1;
};

// Returns the small files first and the large ones after them; run splits the list by index and
// depends on that order. The fixed seed gives the same sizes and bytes on each run with the same
// options.
std::vector<FileSpec> make_files(const stdfs::path& root, const Options& options) {
  std::vector<FileSpec> files;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> small_size(1024, 64 * 1024);
  auto write = [&](const std::string& name, std::uint64_t size) {
    const std::string bytes = bench::random_bytes(rng, size);
    bench::write_file(root / name, bytes);
    // The digest comes from the bytes in memory, so it states what should have been written and
    // not what a later read of the disk returns.
    files.push_back({name, size, tolvar::sha1_hex(bytes)});
  };
  stdfs::create_directories(root / "objects");
  for (int i = 0; i < options.small; ++i) write("objects/" + std::to_string(i), small_size(rng));
  // The ull suffix makes the product 64 bits wide: 64 gives 67,108,864 bytes, while 2048 would
  // already overflow an int.
  for (int i = 0; i < options.large; ++i)
    write("large" + std::to_string(i) + ".bin", options.large_mb * 1048576ull);
  return files;
}

// Memory is in KiB as /proc reports it. Only run_ours sets start_rss_kb; for curl it stays 0,
// since a new process has no earlier size to compare with.
struct Result {
  double seconds = 0;
  long peak_threads = 0;
  long peak_rss_kb = 0;
  long start_rss_kb = 0;
};

// MB here means 1,048,576 bytes. Four files of 64 MiB in 2 s print as 2 files/s and 128.0 MB/s.
void report(const char* who, const Result& r, std::size_t files, std::uint64_t bytes) {
  std::printf(
      "%-38s %7.2f s %9.0f files/s %8.1f MB/s  peak threads %4ld  peak RSS %7.1f MB (start %.1f MB)\n", who,
      r.seconds, files / r.seconds, bytes / 1048576.0 / r.seconds, r.peak_threads, r.peak_rss_kb / 1024.0,
      r.start_rss_kb / 1024.0);
}

// Fetches the files with indexes from `from` up to but not including `to`. The manager and the
// requests are built before the clock starts, so only download_batch is timed.
Result run_ours(const std::string& base, const std::vector<FileSpec>& files, std::size_t from, std::size_t to,
                const stdfs::path& out, const Options& options) {
  tolvar::download::DownloadManager manager(std::make_shared<tolvar::NullEventSink>(), out / "data");
  std::vector<tolvar::download::DownloadRequest> requests;
  for (std::size_t i = from; i < to; ++i) {
    tolvar::download::DownloadRequest r;
    r.url = base + "/" + files[i].name;
    r.destination = out / files[i].name;
    // With --no-hash the request carries no digest, so nothing is expected of the SHA-1 during the
    // transfer; check_files still compares it afterwards.
    if (options.hash) r.expected.sha1 = files[i].sha1;
    r.size = files[i].size;
    requests.push_back(std::move(r));
  }
  Result result;
  result.start_rss_kb = status_value("VmRSS:");
  // Started after the resting size is read. It samples this whole process, so the thread count
  // includes the sampler's own thread.
  bench::Sampler sampler;
  // The lambda moves the requests away, so it can do its work only once.
  result.seconds = bench::time_of(
      [&] { tolvar::download::download_batch(manager, "bench", std::move(requests), std::nullopt, 48); });
  // Joins the sampling thread, so the peaks read below no longer change.
  sampler.finish();
  result.peak_threads = sampler.peak_threads();
  result.peak_rss_kb = sampler.peak_rss_kib();
  return result;
}

// Runs one curl process over the same range and polls /proc while it lives, because bench::Sampler
// reads only the calling process. Throws SideFailed when curl cannot start or ends with anything
// but exit code 0.
Result run_curl_alone(const std::string& base, const std::vector<FileSpec>& files, std::size_t from,
                      std::size_t to, const stdfs::path& out) {
  const auto config = out / "curl.config";
  stdfs::create_directories(out);
  {
    // The inner block closes the stream, which flushes the list to disk before curl opens it. Each
    // url line is paired with the output line after it.
    std::ofstream cfg(config);
    for (std::size_t i = from; i < to; ++i) {
      cfg << "url = \"" << base << "/" << files[i].name << "\"\noutput = \"" << (out / files[i].name).string()
          << "\"\n";
    }
  }
  // --fail turns an HTTP error into a failed exit code instead of a saved error page, and
  // --create-dirs makes objects/ below the output folder.
  std::vector<std::string> args = {"curl",
                                   "--parallel",
                                   "--parallel-immediate",
                                   "--parallel-max",
                                   "48",
                                   "--no-progress-meter",
                                   "--fail",
                                   "--create-dirs",
                                   "--config",
                                   config.string()};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Result result;
  // Taken before the spawn, so curl's time includes starting the process and reading its config.
  const auto start = bench::Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    throw bench::SideFailed("cannot start curl");
  long peak_threads = 0;
  long peak_rss_kb = 0;
  const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
  int status = 0;
  struct rusage usage {};
  // WNOHANG makes wait4 return 0 while curl still runs; the call that reaps it ends the loop. The
  // 2 ms sleep means the measured time can run slightly past curl's real end.
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    std::ifstream in(status_file);
    std::string line;
    while (std::getline(in, line)) {
      // The offset 9 passes the eight characters of "Threads:" and the tab after them; 7 does the
      // same for "VmRSS:".
      if (line.rfind("Threads:", 0) == 0) peak_threads = std::max(peak_threads, std::atol(line.c_str() + 9));
      if (line.rfind("VmRSS:", 0) == 0) peak_rss_kb = std::max(peak_rss_kb, std::atol(line.c_str() + 7));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.seconds = bench::seconds_since(start);
  result.peak_threads = peak_threads;
  result.peak_rss_kb = peak_rss_kb;
  // The message shows the raw wait status, not the exit code: exit code 22 appears as 5632, which
  // is 22 times 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw bench::SideFailed("curl alone failed: status " + std::to_string(status));
  return result;
}

// Throws SideFailed when the side's folder lacks a file or holds one with another digest.
void check_files(const char* side, const std::vector<bench::CurlFile>& files, const stdfs::path& dir) {
  const std::string fault = bench::files_fault(files, dir);
  if (!fault.empty()) throw bench::SideFailed(std::string(side) + "'s files fail their check: " + fault);
}

// Parses the flags, builds the served tree, starts the server and then measures the two phases one
// after the other.
int run(int argc, char** argv) {
  bench::check_flags(
      argc, argv, {"--small", "--large", "--large-mb", "--rounds"}, {"--no-hash", "--no-curl"},
      "bench_downloads [--small N] [--large N] [--large-mb N] [--rounds N] [--no-hash] [--no-curl]");
  Options options;
  options.small = bench::int_flag(argc, argv, "--small", options.small);
  options.large = bench::int_flag(argc, argv, "--large", options.large);
  options.large_mb = bench::int_flag(argc, argv, "--large-mb", options.large_mb);
  options.hash = !bench::has_flag(argc, argv, "--no-hash");
  options.curl = !bench::has_flag(argc, argv, "--no-curl");
  // Zero or a negative number becomes one round, so each median has at least one time behind it.
  options.rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", options.rounds));
  // A write to a closed connection then returns an error instead of ending the process. Set before
  // the server is forked, so the child inherits it.
  signal(SIGPIPE, SIG_IGN);
  // Declared before the server, so it is destroyed after it: the server process has ended by the
  // time its folder is deleted.
  const bench::ScratchDir work("tolvar-bench-");
  const auto served = work / "served";
  std::printf("preparing %d small files (1-64 KiB) and %d x %d MiB...\n", options.small, options.large,
              options.large_mb);
  const auto files = make_files(served, options);

  // The install bench's server: sendfile from one thread of a process of its own.
  const bench::SendfileServer server(served);
  const std::string& base = server.origin();

  std::uint64_t small_bytes = 0, large_bytes = 0;
  const std::size_t small_count = static_cast<std::size_t>(options.small);
  // Indexes below small_count are small files. With the defaults 0 to 3999 count as small and 4000
  // to 4003 as large.
  for (std::size_t i = 0; i < files.size(); ++i)
    (i < small_count ? small_bytes : large_bytes) += files[i].size;

  // A half-open range of indexes into files, with the sum of its sizes.
  struct Phase {
    const char* name;
    std::size_t from, to;
    std::uint64_t bytes;
  };
  const Phase phases[] = {{"small", 0, small_count, small_bytes},
                          {"large", small_count, files.size(), large_bytes}};
  for (const auto& phase : phases) {
    // --small 0 or --large 0 leaves an empty range, which would give rates of nothing.
    if (phase.from == phase.to) continue;
    std::printf("\n%s files: %zu, %.1f MB%s, %d rounds\n", phase.name, phase.to - phase.from,
                phase.bytes / 1048576.0, options.hash ? " (ours checks SHA-1 while streaming)" : "",
                options.rounds);
    // Every side writes into a fresh folder, checked by digest and removed after its run (untimed); the
    // peaks are the highest of the rounds.
    const auto folder = [&](const char* side, int round) {
      // For example "ours-small0": side, phase and round together keep the names apart within the
      // scratch folder.
      return work / (side + std::string(phase.name) + std::to_string(round));
    };
    // The error code keeps a failed removal from throwing, so it does not end the benchmark; the
    // scratch folder is removed at the end anyway.
    const auto gone = [](const stdfs::path& dir) {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
    };
    // Passes the seconds through so a side can merge its peaks and return its time in one
    // expression. The seconds in `into` stay 0 until with_median fills them.
    const auto peaks = [](Result& into, const Result& r) {
      into.peak_threads = std::max(into.peak_threads, r.peak_threads);
      into.peak_rss_kb = std::max(into.peak_rss_kb, r.peak_rss_kb);
      into.start_rss_kb = std::max(into.start_rss_kb, r.start_rss_kb);
      return r.seconds;
    };
    Result ours, curl;
    std::vector<bench::CurlFile> listed;
    // The digest is listed even with --no-hash, since check_files needs it for every side.
    for (std::size_t i = phase.from; i < phase.to; ++i)
      listed.push_back({base + "/" + files[i].name, files[i].name, files[i].sha1, {}});
    // Ours must stay first, because times[0] is read as ours below.
    std::vector<bench::Side> sides{{"ours", [&](int round) {
                                      const auto dir = folder("ours-", round);
                                      const double seconds = peaks(
                                          ours, run_ours(base, files, phase.from, phase.to, dir, options));
                                      check_files("download_batch", listed, dir);
                                      gone(dir);
                                      return seconds;
                                    }}};
    if (options.curl) {
      if (options.hash) {
        // Added second, so times[1] is this floor whenever both curl and hashing are on. It
        // returns the wall time that run_curl measured and keeps no peaks, which is why its line
        // prints none.
        sides.push_back({"curl | openssl sha1", [&](int round) {
                           const auto dir = folder("floor-", round);
                           const auto run = bench::run_curl(listed, dir, true);
                           if (!run.ok)
                             throw bench::SideFailed("curl | openssl sha1 failed or wrote another file");
                           check_files("curl | openssl sha1", listed, dir);
                           gone(dir);
                           return run.wall;
                         }});
      }
      // Added last, so times.back() is curl alone with or without the floor before it.
      sides.push_back({"curl alone", [&](int round) {
                         const auto dir = folder("curl-", round);
                         const double seconds =
                             peaks(curl, run_curl_alone(base, files, phase.from, phase.to, dir));
                         check_files("curl alone", listed, dir);
                         gone(dir);
                         return seconds;
                       }});
    }
    const auto times = bench::median_rounds(options.rounds, sides);
    // Takes the Result by value, so the gathered peaks are copied and the accumulator is left as
    // it was.
    const auto with_median = [](Result r, double seconds) {
      r.seconds = seconds;
      return r;
    };
    const std::size_t count = phase.to - phase.from;
    report("download_batch (48 permits)", with_median(ours, times[0].median()), count, phase.bytes);
    if (options.curl && options.hash)
      std::printf("%-38s %7.2f s %9.0f files/s %8.1f MB/s  (the floor that checks what ours checks)\n",
                  "curl --parallel-max 48 | openssl sha1", times[1].median(), count / times[1].median(),
                  phase.bytes / 1048576.0 / times[1].median());
    if (options.curl) {
      report("curl --parallel-max 48 alone", with_median(curl, times.back().median()), count, phase.bytes);
      // Compares like with like: the hashing floor when ours hashes, plain curl when it does not.
      // Ours at 1.2 s against 1.5 s prints 0.80x, so below 1 ours was faster.
      const double floor = options.hash ? times[1].median() : times.back().median();
      std::printf("ours / %s: %.2fx\n", options.hash ? "the checking floor" : "curl alone",
                  times[0].median() / floor);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception from any side unwinds run first, which stops the server and removes the scratch
  // folder, and then becomes exit code 1.
  return bench::guard_main([&] { return run(argc, argv); });
}
