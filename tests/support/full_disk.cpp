/*
 * Runs the work in a forked child that first covers the folder with a size-limited tmpfs, and
 * passes the child's exit code back. Exit code 77 is reserved for a failed setup and becomes an
 * empty answer, so the work must not return it.
 */
#include "support/full_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tolvar::test {
namespace {

constexpr int kNoNamespace = 77;

bool write_proc(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<int> on_full_disk(const std::filesystem::path& mount_point, std::size_t bytes,
                                const std::function<int()>& work) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // Output still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    // The kernel lets an unprivileged process write gid_map only after setgroups is denied. A map
    // line such as "0 1000 1" makes outer user 1000 appear as root inside.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      ::_exit(kNoNamespace);
    // Keeps the tmpfs mount from spreading back to the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(kNoNamespace);
    int code = 1;
    try {
      code = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "full-disk work threw: %s\n", e.what());
    }
    // _exit skips the stdio flush along with the exit handlers inherited from the test process.
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tolvar::test
