// Update package figure: our download of a 100 MiB package from a loopback server into its file, verified
// against its minisign signature (prehashed, the tool's default) as it arrives (Updater::download), against
// `minisign -V` of the same file, signature and key. Each side runs in a child process of its own so its
// peak memory is its own; the sides alternate which goes first, round by round. The server runs in a child
// process too. Reports both times (best of the rounds), the ratio (target at most 1.2x) and the peak memory;
// judges no figure. Without the minisign tool the comparison is skipped. For reference it also times curl
// to a file followed by minisign -V of it.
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
  double seconds = 1e9;  // the best
  long peak_kib = 0;
  double last = 0;  // the latest round's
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
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 3));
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

  auto ours_once = [&] {
    return in_child([&] {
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
      const auto package = updater.download(record, downloads, {});
      const double seconds = seconds_since(start);
      if (package->size() != size) throw std::runtime_error("short package");
      return seconds;
    });
  };
  const bool have_tool = ::access("/usr/bin/minisign", X_OK) == 0;
  const std::string cmd = "/usr/bin/minisign -V -q -p '" + key_file.string() + "' -m '" +
                          package_file.string() + "' -x '" + signature_file.string() + "'";
  auto tool_once = [&] {
    return in_child([&] {
      const auto start = Clock::now();
      const int status = std::system(cmd.c_str());
      return status == 0 ? seconds_since(start) : -1.0;
    });
  };
  // For reference: what a person does with the tool, curl to a file and then minisign -V of it.
  const std::string fetched = (downloads / "fetched").string();
  const std::string fetch_cmd = "curl -s --fail -o '" + fetched + "' '" + url +
                                "' && /usr/bin/minisign -V -q -p '" + key_file.string() + "' -m '" + fetched +
                                "' -x '" + signature_file.string() + "'";
  auto fetch_once = [&] {
    return in_child([&] {
      const auto start = Clock::now();
      const int status = std::system(fetch_cmd.c_str());
      const double seconds = status == 0 ? seconds_since(start) : -1.0;
      std::filesystem::remove(fetched);
      return seconds;
    });
  };
  Figures ours, tool, fetch;
  auto keep = [](Figures& into, const Figures& f) {
    if (f.seconds < 0) return false;
    into.seconds = std::min(into.seconds, f.seconds);
    into.last = f.seconds;
    into.peak_kib = std::max(into.peak_kib, f.peak_kib);
    return true;
  };
  int status = 0;
  for (int r = 0; r < runs && status == 0; ++r) {
    const bool tool_first = r % 2 == 1;
    if (have_tool && tool_first && !keep(tool, tool_once())) status = 2;
    if (status == 0 && !keep(ours, ours_once())) status = 2;
    if (status == 0 && have_tool && !tool_first && !keep(tool, tool_once())) status = 2;
    if (status == 0 && have_tool && !keep(fetch, fetch_once())) status = 2;
    if (status == 0 && have_tool) {
      std::printf("round %d (%s first): ours %.3f s, minisign -V %.3f s, %.2fx\n", r + 1,
                  tool_first ? "minisign" : "ours", ours.last, tool.last, ours.last / tool.last);
    }
  }
  server.reset();
  if (status != 0) return std::fprintf(stderr, "a run failed\n"), status;

  const double package_mib = static_cast<double>(size) / (1 << 20);
  std::printf("package %.0f MiB, best of %d\n", package_mib, runs);
  std::printf("ours (download + verify): %.3f s, peak %.1f MiB\n", ours.seconds,
              static_cast<double>(ours.peak_kib) / 1024);
  if (have_tool) {
    std::printf("minisign -V:              %.3f s, peak %.1f MiB\n", tool.seconds,
                static_cast<double>(tool.peak_kib) / 1024);
    std::printf("ratio:                    %.2fx (target at most 1.2x)\n", ours.seconds / tool.seconds);
    std::printf("curl, then minisign -V:   %.3f s (for reference; ours %.2fx of it)\n", fetch.seconds,
                ours.seconds / fetch.seconds);
  } else {
    std::printf("minisign -V:              skipped (minisign is not installed)\n");
  }
  return 0;
}
