// Update package figure: reading a 100 MB package from disk and verifying it against its minisign signature
// (prehashed, the tool's default), in a child process of its own so its peak memory is its own, against
// `minisign -V` of the same file, signature and key (which also reads the file as it hashes). The two sides
// alternate which goes first, round by round.
// Targets: at most 1.2x minisign's time, peak memory at most the package size + 32 MiB. Without the minisign
// tool only our figures are printed. Exits 1 when a target is missed.
// Usage: bench_minisign [--mb N] [--runs N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/minisign.hpp"
#include "support/minisign_keys.hpp"
#include "util/fs.hpp"

namespace {

using namespace tolvar;
using Clock = std::chrono::steady_clock;

struct Figures {
  double seconds = 1e9;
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
    const double seconds = work();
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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = 100;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
  }
  char dir_template[] = "/tmp/bench_minisign.XXXXXX";
  if (!::mkdtemp(dir_template)) return 2;
  const std::filesystem::path dir = dir_template;
  const auto package_file = dir / "package";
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
  const auto public_key = parse_minisign_public_key(key.public_key_line());
  const std::string signature_field = test::base64(fs::read_file(signature_file));
  if (!public_key) return 2;

  auto ours_once = [&] {
    return in_child([&] {
      // The package is held whole, as a download of known length holds it.
      const auto start = Clock::now();
      std::string package(size, '\0');
      const int fd = ::open(package_file.c_str(), O_RDONLY | O_CLOEXEC);
      std::size_t got = 0;
      for (ssize_t n; got < size && (n = ::read(fd, package.data() + got, size - got)) > 0;)
        got += static_cast<std::size_t>(n);
      ::close(fd);
      const double read = seconds_since(start);
      const auto verify_start = Clock::now();
      verify_minisign(package, signature_field, *public_key);
      const double verify = seconds_since(verify_start);
      std::printf("  ours: read %.3f s, verify %.3f s\n", read, verify);
      std::fflush(stdout);
      return seconds_since(start);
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
  Figures ours, tool;
  auto keep = [](Figures& into, const Figures& f) {
    into.seconds = std::min(into.seconds, f.seconds);
    into.peak_kib = std::max(into.peak_kib, f.peak_kib);
    return f.seconds >= 0;
  };
  for (int r = 0; r < runs; ++r) {
    const bool tool_first = r % 2 == 1;
    if (have_tool && tool_first && !keep(tool, tool_once()))
      return std::fprintf(stderr, "minisign -V failed\n"), 2;
    if (!keep(ours, ours_once())) return std::fprintf(stderr, "our verification failed\n"), 2;
    if (have_tool && !tool_first && !keep(tool, tool_once()))
      return std::fprintf(stderr, "minisign -V failed\n"), 2;
  }
  const double package_mib = static_cast<double>(size) / (1 << 20);
  const double peak_mib = static_cast<double>(ours.peak_kib) / 1024;
  std::printf("package %.0f MiB, best of %d\n", package_mib, runs);
  std::printf("ours (read + verify): %.3f s, peak %.1f MiB (target at most %.0f MiB)\n", ours.seconds,
              peak_mib, package_mib + 32);
  bool met = peak_mib <= package_mib + 32;
  if (have_tool) {
    const double ratio = ours.seconds / tool.seconds;
    std::printf("minisign -V:          %.3f s, peak %.1f MiB\n", tool.seconds,
                static_cast<double>(tool.peak_kib) / 1024);
    std::printf("ratio:                %.2fx (target at most 1.2x)\n", ratio);
    met = met && ratio <= 1.2;
  } else {
    std::printf("minisign is not installed: no comparison\n");
  }
  std::filesystem::remove_all(dir);
  return met ? 0 : 1;
}
