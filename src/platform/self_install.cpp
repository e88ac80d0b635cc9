/*
 * Replaces an executable on disk while keeping the old one, and can start the result in the same
 * process. Both install_executable() forms hand a writer to install_through(), which fills a
 * temporary file beside the target, flushes it, gives the old file a second name and renames the
 * new one into place. restore_previous() renames the old file back, and
 * remove_unfinished_installs() clears temporary files left by interrupted runs, found by the
 * naming pattern both sides share. restart_into() then replaces the running program and returns
 * only on failure.
 */
#include "platform/self_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/self_update.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"

namespace tolvar::self_update {

namespace {

// Used both to name temporary files and to find them again, as in ".tool.update-" plus 16 hex
// digits for an executable called "tool".
constexpr const char* kUpdateInfix = ".update-";

// Takes the error number as an argument because cleanup calls between the failure and this one may
// change errno.
[[noreturn]] void fail(const std::string& what, int error) {
  throw UpdaterError(UpdaterErrorKind::other,
                     what + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")");
}

// Eight bytes give 16 hex digits, the length remove_unfinished_installs() checks for; change the
// two together.
std::string random_suffix() {
  char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    fail("cannot make a file name for the update", errno);
  }
  return to_hex(std::string_view(bytes, sizeof bytes));
}

// A rename is a change to the folder, so the folder itself must be flushed for the swap to survive
// a power loss.
void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + dir.string(), errno);
  const int rc = ::fsync(fd);
  // Saved before close(), which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (rc != 0) fail("cannot sync " + dir.string(), error);
}

void write_bytes(int fd, std::string_view bytes) {
  // Thrown as a plain int, which install_through() catches and reports with the temporary file's
  // name after removing it.
  if (const auto ec = fs::write_all(fd, bytes)) throw ec.value();
}

// Covers every descriptor from 3 up, so the program started by restart_into() inherits only the
// standard streams. They are marked, not closed, because this program needs them if execv() fails.
void mark_descriptors_close_on_exec() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the open descriptors.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // The entries "." and ".." become 0 through atoi and are skipped along with the standard
    // streams; the listing's own descriptor is closed below.
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

const std::filesystem::path& running_executable() {
  // Read once and kept, so the path stays the same after a swap, when the kernel's link would name
  // the replaced file. A failed read is kept too, as an empty path.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

// Stays in the same folder, as link() and rename() cannot cross file systems: "/opt/app/tool"
// gives "/opt/app/tool.previous".
std::filesystem::path previous_path(const std::filesystem::path& executable) {
  return executable.parent_path() / (executable.filename().string() + ".previous");
}

// Writes the new file through `write` (which throws an errno int, or any exception to give up), then swaps.
template <typename Writer>
void install_through(const std::filesystem::path& executable, Writer&& write) {
  if (executable.empty()) throw UpdaterError(UpdaterErrorKind::other, "the running executable is unknown");
  const std::filesystem::path dir = executable.parent_path();
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link is refused here; the rename below would
  // replace the link itself and not its target.
  if (::lstat(executable.c_str(), &st) != 0) fail("cannot read " + executable.string(), errno);
  if (!S_ISREG(st.st_mode))
    throw UpdaterError(UpdaterErrorKind::other, executable.string() + " is not a file");

  const std::filesystem::path temp =
      dir / ("." + executable.filename().string() + kUpdateInfix + random_suffix());
  // O_EXCL makes an existing file of that name an error instead of overwriting it. The mode stays
  // private to the owner until the content is complete.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0)
    fail("cannot write the update into " + dir.string() + " (an install the launcher cannot change?)", errno);
  int error = 0;
  try {
    write(fd);
    // Flushed before the rename, or a crash could leave the executable's name on a file with
    // missing data. fchmod() sets 0755 whatever the umask is.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) error = errno;
  } catch (int e) {
    error = e;
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    // A writer that gives up, for instance over a bad signature, ends here before the executable
    // or its previous copy has been touched.
    throw;
  }
  // close() can report a late write error, but it must not hide an earlier one.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    fail("cannot write " + temp.string(), error);
  }

  const std::filesystem::path previous = previous_path(executable);
  // link() fails if the name exists, so the older copy goes first. On a first install there is
  // none, hence ENOENT is accepted.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    error = errno;
    ::unlink(temp.c_str());
    fail("cannot replace " + previous.string(), error);
  }
  // A hard link, not a rename, so the executable's name exists at every moment. Until the rename
  // below, both names lead to the same file.
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    fail("cannot keep " + executable.string() + " as " + previous.string(), error);
  }
  // Replaces the name in one step: anyone opening it gets the old file or the new one, complete.
  // The running program keeps its old file, now named as the previous one.
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    fail("cannot put the update in place of " + executable.string(), error);
  }
  // An error from here is thrown after the swap has already happened.
  sync_folder(dir);
}

std::size_t remove_unfinished_installs(
    const std::filesystem::path& executable,
    const std::function<bool(const std::filesystem::path& file)>& may_remove) {
  if (executable.empty()) return 0;
  const std::filesystem::path dir = executable.parent_path();
  const std::string prefix = "." + executable.filename().string() + kUpdateInfix;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return 0;
  // Names are collected first and deleted after the listing is closed, so the folder does not
  // change while it is being read.
  std::vector<std::filesystem::path> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view suffix = name.substr(prefix.size());
    if (!is_lower_hex(suffix, 16)) continue;
    found.push_back(dir / std::string(name));
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const auto& file : found) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The callback can spare a file, such as one still being written. Without a callback every
    // match is removed.
    if (may_remove && !may_remove(file)) continue;
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  return removed;
}

// The bytes are installed as given; no signature is checked on this path.
void install_executable(const std::filesystem::path& executable, std::string_view package) {
  install_through(executable, [&](int fd) { write_bytes(fd, package); });
}

void install_executable(const std::filesystem::path& executable, const PackageFile& package) {
  install_through(executable, [&](int fd) {
    MinisignVerifier verifier(package.signature(), package.key());
    try {
      // Each piece is written as it is read, so the temporary file fills before the verdict is
      // known. A failed check leaves through an exception, which deletes that file and prevents
      // the swap.
      verify_package_fd(package.fd(), verifier, [&](std::string_view piece) { write_bytes(fd, piece); });
    } catch (const SignatureError& e) {
      // Faults other than the two encoding ones, such as a wrong key or altered data, are all
      // reported as a signature error.
      throw UpdaterError(e.fault == SignatureFault::not_base64 ? UpdaterErrorKind::base64
                         : e.fault == SignatureFault::not_text ? UpdaterErrorKind::utf8
                                                               : UpdaterErrorKind::signature,
                         e.what());
    }
  });
}

void restore_previous(const std::filesystem::path& executable) {
  const std::filesystem::path previous = previous_path(executable);
  // Moves the old file over the current one, so the previous copy is gone afterwards and a second
  // call fails until another install.
  if (::rename(previous.c_str(), executable.c_str()) != 0) {
    fail("cannot put " + previous.string() + " back", errno);
  }
  sync_folder(executable.parent_path());
}

std::string restart_into(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv() wants writable char pointers. They point into these strings, so `copy` must not change
  // once `argv` is being filled.
  std::vector<std::string> copy = args;
  // The first argument is the program's own name by convention, so an empty list still gets one.
  if (copy.empty()) copy.push_back(executable.string());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  mark_descriptors_close_on_exec();
  // The new program starts with no blocked signals and SIGPIPE at its default.
  sigset_t none, old_mask;
  sigemptyset(&none);
  // A blocked-signal mask and ignored signals survive execv(), so both are reset beforehand.
  pthread_sigmask(SIG_SETMASK, &none, &old_mask);
  struct sigaction dfl {
  }, old_pipe{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old_pipe);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv() failed. errno is saved first, then the signal state is put back so
  // the caller can carry on as before.
  const int error = errno;
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tolvar::self_update
