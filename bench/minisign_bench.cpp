// Update package figure: our download of a 100 MiB package from a loopback server into its file, verified
// against its minisign signature (prehashed, the tool's default) as it arrives (Updater::download), against
// what a user does with the tools: curl of the same package to a file, then `minisign -V` of it with the same
// signature and key. Each side runs in a child process of its own so its peak memory is its own, and writes
// into a fresh folder; the order turns round by round. The server runs in a child process too. Reports the
// medians, the ratio (target at most 1.2x) and the peak memory; judges no figure. For reference it also
// times `minisign -V` of the server's own file, already cached. Without the minisign tool only ours runs.
// Usage: bench_minisign [--mb N] [--runs N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "harness/bench_harness.hpp"
#include "platform/minisign.hpp"
#include "platform/self_update.hpp"
#include "support/minisign_keys.hpp"
#include "util/fs.hpp"

namespace {

using namespace tolvar;
using bench::Clock;
using bench::seconds_since;

struct Figures {
  double seconds = -1;  // -1: the run failed
  long peak_kib = 0;
};

// Runs `work` in a child process; answers its time (written back through a pipe) and its peak resident size.
template <typename Work>
Figures in_child(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double seconds = -1;
    try {
      seconds = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
    }
    if (::write(fds[1], &seconds, sizeof seconds) != sizeof seconds) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  if (::read(fds[0], &f.seconds, sizeof f.seconds) != sizeof f.seconds) f.seconds = -1;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.seconds = -1;
  f.peak_kib = usage.ru_maxrss;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const auto mb = static_cast<std::size_t>(bench::int_flag(argc, argv, "--mb", 100));
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 5));
  const bench::ScratchDir scratch("bench_minisign.");
  const std::filesystem::path& dir = scratch.path();
  const auto www = dir / "www";
  const auto downloads = dir / "downloads";
  std::filesystem::create_directories(www);
  std::filesystem::create_directories(downloads);
  const auto package_file = www / "package";
  const auto signature_file = dir / "package.minisig";
  const auto key_file = dir / "key.pub";

  const test::TestSigningKey key;
  const std::size_t size = mb << 20;
  {
    // Made and signed here, then freed: the measured children start small.
    std::string package(size, '\0');
    std::mt19937_64 random(5);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t word = random();
      std::memcpy(package.data() + i, &word, 8);
    }
    fs::write_atomic(package_file, package);
    fs::write_atomic(signature_file, key.sign(package));
  }
  fs::write_atomic(key_file, "untrusted comment: minisign public key\n" + key.public_key_line() + "\n");
  const std::string signature_field = test::base64(fs::read_file(signature_file));

  auto server = std::make_unique<bench::ChildFolderServer>(www, bench::FolderServerOptions{.stream = true});
  const std::string url = server->origin() + "/package";

  // Each side writes into a fresh folder of its own, removed after the round.
  const auto fresh = [&](const char* side, int round) {
    const auto folder = downloads / (side + std::to_string(round));
    std::filesystem::create_directories(folder);
    return folder;
  };
  const auto gone = [](const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  };
  auto ours_once = [&](int round) {
    const auto folder = fresh("ours-", round);
    const Figures f = in_child([&] {
      self_update::Updater updater(self_update::UpdaterConfig{.public_key = key.public_key_line(),
                                                              .current_version = "0.1.0",
                                                              .user_agent = "bench",
                                                              .headers = {}});
      self_update::UpdateRecord record;
      record.version = "0.2.0";
      record.download_url = url;
      record.signature = signature_field;
      record.timeout = std::chrono::seconds(60);
      const auto start = Clock::now();
      const auto package = updater.download(record, folder, {});
      const double seconds = seconds_since(start);
      if (package->size() != size) throw std::runtime_error("short package");
      return seconds;
    });
    gone(folder);
    return f;
  };
  const bool have_tool = ::access("/usr/bin/minisign", X_OK) == 0;
  const auto verify = [&](const std::string& file) {
    return "/usr/bin/minisign -V -q -p '" + key_file.string() + "' -m '" + file + "' -x '" +
           signature_file.string() + "'";
  };
  // The user's path: curl to a file, then minisign -V of it.
  auto fetch_once = [&](int round) {
    const auto folder = fresh("curl-", round);
    const std::string fetched = (folder / "package").string();
    const std::string command = "curl -s --fail -o '" + fetched + "' '" + url + "' && " + verify(fetched);
    const Figures f = in_child([&] {
      const auto start = Clock::now();
      return std::system(command.c_str()) == 0 ? seconds_since(start) : -1.0;
    });
    gone(folder);
    return f;
  };
  // For reference: minisign -V of the server's own file, already in the page cache.
  auto tool_once = [&](int) {
    const std::string command = verify(package_file.string());
    return in_child([&] {
      const auto start = Clock::now();
      return std::system(command.c_str()) == 0 ? seconds_since(start) : -1.0;
    });
  };
  Figures ours, fetch, tool;
  int failures = 0;
  auto side = [&](Figures& into, auto once) {
    return [&into, &failures, once](int round) {
      const Figures f = once(round);
      if (f.seconds < 0) ++failures;
      into.peak_kib = std::max(into.peak_kib, f.peak_kib);
      return f.seconds;
    };
  };
  std::vector<bench::Side> sides{{"ours", side(ours, ours_once)}};
  if (have_tool) {
    sides.push_back({"curl, then minisign -V", side(fetch, fetch_once)});
    sides.push_back({"minisign -V (local file)", side(tool, tool_once)});
  }
  const auto times = bench::median_rounds(runs, sides);
  server.reset();
  if (failures) return std::fprintf(stderr, "%d run(s) failed\n", failures), 2;

  const double package_mib = static_cast<double>(size) / (1 << 20);
  std::printf("package %.0f MiB, medians of %d rounds\n", package_mib, runs);
  std::printf("ours (download + verify):          %.3f s, peak %.1f MiB\n", times[0].median(),
              static_cast<double>(ours.peak_kib) / 1024);
  if (have_tool) {
    std::printf("curl, then minisign -V:            %.3f s, peak %.1f MiB (its largest process)\n",
                times[1].median(), static_cast<double>(fetch.peak_kib) / 1024);
    std::printf("ratio:                             %.2fx (target at most 1.2x)\n",
                times[0].median() / times[1].median());
    std::printf("minisign -V of a cached local file: %.3f s (for reference; ours %.2fx of it)\n",
                times[2].median(), times[0].median() / times[2].median());
  } else {
    std::printf("minisign -V:                       skipped (minisign is not installed)\n");
  }
  return 0;
}
