// Update package figure: our download of a 100 MiB package from a loopback server into its file, verified
// against its minisign signature (prehashed, the tool's default) as it arrives (Updater::download), against
// `minisign -V` of the same file, signature and key. Each side runs in a child process of its own so its
// peak memory is its own; the sides alternate which goes first, round by round. The server runs in a child
// process too. Reports both times (best of the rounds), the ratio (target at most 1.2x) and the peak memory;
// judges no figure. Without the minisign tool the comparison is skipped. For reference it also times curl
// to a file followed by minisign -V of it.
// Usage: bench_minisign [--mb N] [--runs N]
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "platform/minisign.hpp"
#include "platform/self_update.hpp"
#include "support/minisign_keys.hpp"
#include "util/fs.hpp"

namespace {

using namespace tolvar;
using Clock = std::chrono::steady_clock;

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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Serves the files of `root` on 127.0.0.1 and writes the port to standard output. A file is read as it is
// sent, 1 MiB at a time, as a download server streams it (a mount point would read it whole before the
// first byte).
int serve(const std::string& root) {
  httplib::Server server;
  server.Get("/(.+)", [&root](const httplib::Request& request, httplib::Response& response) {
    const int fd = ::open((root + "/" + request.matches[1].str()).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      response.status = 404;
      return;
    }
    auto buffer = std::make_shared<std::string>(1 << 20, '\0');
    response.set_content_provider(
        static_cast<std::size_t>(st.st_size), "application/octet-stream",
        [fd, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const ssize_t n =
              ::pread(fd, buffer->data(), std::min(length, buffer->size()), static_cast<off_t>(offset));
          return n > 0 && sink.write(buffer->data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::cout << port << std::endl;
  server.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = 100;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  char dir_template[] = "/tmp/bench_minisign.XXXXXX";
  if (!::mkdtemp(dir_template)) return 2;
  const std::filesystem::path dir = dir_template;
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

  int port_pipe[2];
  if (::pipe(port_pipe) != 0) return 2;
  const pid_t server = ::fork();
  if (server == 0) {
    ::dup2(port_pipe[1], STDOUT_FILENO);
    return serve(www.string());
  }
  char port_text[16] = {};
  if (::read(port_pipe[0], port_text, sizeof port_text - 1) <= 0) return 2;
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(port_text)) + "/package";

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
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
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
