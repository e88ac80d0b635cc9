/*
 * Wraps POSIX file calls for whole-file reads and replacements, folder creation, copying, listing
 * and path resolving; most failures leave as filesystem_error through throw_errno. Replacing a
 * file goes through a temporary neighbour and a rename, and the two name functions recognise such
 * a neighbour when it was left behind. Reads open first and then inspect the open descriptor, so
 * the check and the read concern the same file even when the path changes in between. The tree
 * copy expects entries to disappear while it runs and passes over them.
 */
#include "util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::fs {

// Takes the error number as an argument because cleanup calls such as unlink can overwrite errno
// before the throw. The system category lets callers compare the code with std::errc values.
void throw_errno(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::system_category()));
}

namespace {

// Twelve digits of four random bits each, 48 bits in all. The generator is per thread, so it needs
// no lock. The length and digits must stay in step with is_atomic_temp_name.
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s.push_back(hex[rng() & 15]);
  return s;
}

}  // namespace

std::error_code write_all(int fd, std::string_view data) {
  // write may take only part of the data, so the rest is offered again until nothing is left; a
  // call interrupted by a signal is simply repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Linux commonly stamps files from this coarse clock, which lags behind the precise one. A moment
// from the precise clock could lie after the stamp of a file changed later, which would mislead
// status_changed_before.
std::timespec file_clock_now() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Answers true only when the change is surely older: an equal timestamp counts as not before, and
// so does a file that cannot be inspected. lstat looks at a link itself, not at its target.
bool status_changed_before(const std::filesystem::path& path, const std::timespec& moment) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return st.st_ctim.tv_sec < moment.tv_sec ||
         (st.st_ctim.tv_sec == moment.tv_sec && st.st_ctim.tv_nsec < moment.tv_nsec);
}

bool is_atomic_temp_name(std::string_view name) {
  // The shortest match has 19 characters: ".a.0123456789ab.tmp", with the second dot at index 19 -
  // 5 - 12 = 2 and the digits from index 3.
  constexpr std::size_t kSuffix = 12;
  // "." NAME "." hex{12} ".tmp", NAME not empty
  if (name.size() < 1 + 1 + 1 + kSuffix + 4 || name.front() != '.' || !name.ends_with(".tmp")) return false;
  const std::string_view hex = name.substr(name.size() - 4 - kSuffix, kSuffix);
  if (name[name.size() - 5 - kSuffix] != '.') return false;
  return is_lower_hex(hex, kSuffix);
}

std::optional<std::string_view> atomic_temp_target(std::string_view name) {
  if (!is_atomic_temp_name(name)) return std::nullopt;
  // Cuts the leading dot and the 17 characters of ".<12 hex>.tmp", so the 19-character
  // ".a.0123456789ab.tmp" gives "a". The result is a view into `name` and lives no longer than its
  // text.
  return name.substr(1, name.size() - 1 - (1 + 12 + 4));
}

namespace {

// Until the rename, `path` keeps its old content, and each failure up to then removes the
// temporary file. A symlink at `path` is itself replaced; the file it points to stays as it was.
void write_replacing(const std::filesystem::path& path, std::string_view data, unsigned mode, bool durable) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the same folder because rename cannot cross file systems.
  const auto tmp = dir / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw_errno("cannot create temporary file", tmp, errno);
  try {
    if (const auto ec = write_all(fd, data)) throw_errno("write failed", tmp, ec.value());
    // The umask may have taken bits from the mode given to open, so the mode is set again on the
    // descriptor.
    if (::fchmod(fd, mode) != 0) throw_errno("cannot set file mode", tmp, errno);
    // The data is flushed before the rename; otherwise a power loss could leave the new name on a
    // file whose content never reached the disk.
    if (durable && ::fsync(fd) != 0) throw_errno("fsync failed", tmp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw_errno("close failed", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw_errno("cannot replace file", path, err);
  }
  if (!durable) return;
  // The rename changes the folder, not the file, so the folder needs an fsync of its own for the
  // new entry to reach the disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void write_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  write_replacing(path, data, mode, true);
}

// Readers still see either the old or the new file, but after a power loss the content may be
// missing; this saves the wait for the disk.
void write_atomic_unsynced(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  write_replacing(path, data, mode, false);
}

std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Opened without blocking, so a FIFO in the file's place cannot hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw_errno("cannot open file", path, errno);
  struct stat st {};
  // Folders and special files are folded into EINVAL, which then picks the message below.
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    throw_errno(err == EINVAL ? "not a regular file" : "cannot inspect file", path, err);
  }
  // Refuses a large file before reading any of it. The check in the loop is still needed, because
  // a file can grow after fstat.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    throw_errno("file too large", path, EFBIG);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int read_err = errno;
      ::close(fd);
      throw_errno("read failed", path, read_err);
    }
    if (n == 0) break;
    // `out` never exceeds `max_bytes`, so the subtraction cannot wrap. Comparing with the room
    // left also avoids a sum that could overflow.
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      throw_errno("file too large", path, EFBIG);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Unlike read_file, reports a special or oversized file through `status`; only failed system calls
// throw.
CappedFile read_file_capped(const std::filesystem::path& path, std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw_errno("cannot open file", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  CappedFile out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno("cannot inspect file", path, errno);
  if (!S_ISREG(st.st_mode)) {
    out.status = CappedFile::Status::not_regular;
    return out;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size > cap) {
    out.status = CappedFile::Status::too_large;
    return out;
  }
  const std::uint64_t limit = cap + 1;
  // The one byte beyond the reported size lets the end of an unchanged file show without growing
  // the buffer: size 10 and cap 100 give 11 bytes, of which 10 are filled before read returns 0.
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size + 1)));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("read failed", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A full buffer means the file grew since fstat. It doubles, but never past cap + 1, the one
    // byte that proves the file too large.
    if (got == out.bytes.size() && got < limit) out.bytes.resize(std::min<std::uint64_t>(limit, got * 2));
  }
  out.bytes.resize(got);
  // For a file that grew past the cap this is cap + 1, not its full length.
  out.size = got;
  if (got > cap) {
    out.status = CappedFile::Status::too_large;
    out.bytes.clear();
  }
  return out;
}

void create_dirs(const std::filesystem::path& dir, unsigned mode) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current.empty() || current == current.root_path()) continue;
    // An existing entry is accepted, so two callers may create the same folders at once. EEXIST
    // does not tell a folder from a file, which is why the whole path is checked after the loop.
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST)
      throw_errno("cannot create folder", current, errno);
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) throw_errno("not a folder", dir, ENOTDIR);
}

namespace {

// Copies the open regular file `in` into the open new file `out`: copy_file_range, or read and write where
// the file systems cannot. A short step is followed by another, so a full disk reports ENOSPC, not a bare
// short count.
std::error_code copy_contents(int in, int out) {
  bool ranged = true;
  std::vector<char> buffer;
  for (;;) {
    if (ranged) {
      // The null offsets make the call move both descriptors' own positions, so the fallback below
      // carries on exactly where a ranged copy stopped.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These errors can mean that the file systems or the kernel do not support the call, so
      // plain reads and writes take over for the rest; any other error ends the copy.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return std::error_code(errno, std::system_category());
      ranged = false;
      buffer.resize(std::size_t{1} << 20);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    if (n == 0) return {};
    if (const auto ec = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return ec;
  }
}

}  // namespace

void copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (in < 0) throw_errno("cannot open file", from, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } in_closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) throw_errno("cannot inspect file", from, errno);
  if (!S_ISREG(st.st_mode)) throw_errno("not a regular file", from, EINVAL);
  // O_EXCL refuses an existing `to`, so nothing is overwritten and the unlink after a failure
  // removes only a file created here.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) throw_errno("cannot create file", to, errno);
  std::error_code ec = copy_contents(in, out);
  if (!ec && ::fchmod(out, st.st_mode & 07777) != 0) ec.assign(errno, std::system_category());
  // close stands first in the condition so that it runs even after a failure, while the earlier
  // error is the one kept.
  if (::close(out) != 0 && !ec) ec.assign(errno, std::system_category());
  if (ec) {
    ::unlink(to.c_str());
    throw_errno("cannot copy file", to, ec.value());
  }
}

namespace {

bool vanished(const std::filesystem::filesystem_error& e, const std::filesystem::path& from) {
  // The path is compared too: a missing target folder gives the same code, but must stop the copy
  // instead of passing for a vanished source.
  return e.code() == std::errc::no_such_file_or_directory && e.path1() == from;
}

void passed_over(const std::filesystem::path& from) {
  log::info("files", "gone while it was copied, passed over: " + from.string());
}

// Copies the entries of `source` into `target`; false when `source` is gone (a folder inside the copy that
// vanished while it was walked).
bool copy_entries(const std::filesystem::path& source, const std::filesystem::path& target, bool top) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  stdfs::directory_iterator it(source, ec);
  if (ec) {
    // The top folder has to exist, so its absence is an error; a missing inner folder is only
    // reported to the calling level.
    if (!top && ec == std::errc::no_such_file_or_directory) return false;
    throw stdfs::filesystem_error("cannot list folder", source, ec);
  }
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) throw stdfs::filesystem_error("cannot list folder", source, ec);
    const stdfs::path& from = it->path();
    const stdfs::path to = target / from.filename();
    const auto status = it->symlink_status(ec);
    if (ec == std::errc::no_such_file_or_directory) {
      passed_over(from);
      continue;
    }
    if (ec) throw stdfs::filesystem_error("cannot inspect", from, ec);
    try {
      switch (status.type()) {
        case stdfs::file_type::directory:
          if (::mkdir(to.c_str(), static_cast<mode_t>(status.permissions()) & 07777) != 0)
            throw_errno("cannot create folder", to, errno);
          // False comes back only before any entry was copied, so the folder just made is still
          // empty and rmdir can take it away.
          if (!copy_entries(from, to, false)) {
            passed_over(from);
            ::rmdir(to.c_str());
          }
          break;
        case stdfs::file_type::symlink:
          stdfs::copy_symlink(from, to);
          break;
        case stdfs::file_type::regular:
          copy_regular_file(from, to);
          break;
        default:
          throw_errno("cannot copy a special file", from, ENOTSUP);
      }
    } catch (const stdfs::filesystem_error& e) {
      if (!vanished(e, from)) throw;
      passed_over(from);
    }
  }
  return true;
}

}  // namespace

// `target` must already be a folder, since only what lies below it is created. What was copied
// before a throw stays there.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& target) {
  copy_entries(source, target, true);
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& dir) {
  namespace stdfs = std::filesystem;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) throw_errno("cannot list folder", dir, errno);
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) throw_errno("cannot list folder", dir, errno);
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry out{std::string(name), stdfs::file_type::unknown};
    switch (entry->d_type) {
      case DT_DIR:
        out.type = stdfs::file_type::directory;
        break;
      case DT_REG:
        out.type = stdfs::file_type::regular;
        break;
      case DT_LNK:
        out.type = stdfs::file_type::symlink;
        break;
      case DT_FIFO:
        out.type = stdfs::file_type::fifo;
        break;
      case DT_SOCK:
        out.type = stdfs::file_type::socket;
        break;
      case DT_CHR:
        out.type = stdfs::file_type::character;
        break;
      case DT_BLK:
        out.type = stdfs::file_type::block;
        break;
      // Some file systems leave the type out of the listing, so it is looked up without following
      // links. An entry that cannot be inspected stays in the list as `unknown`.
      default: {
        std::error_code ec;
        out.type = stdfs::symlink_status(dir / out.name, ec).type();
        if (ec) out.type = stdfs::file_type::unknown;
      }
    }
    entries.push_back(std::move(out));
  }
}

// A missing folder is normal and stays silent, while other failures are logged. The caller sees an
// empty list in each case.
std::vector<FolderEntry> list_folder_or_none(const std::filesystem::path& dir, std::string_view log_area) {
  try {
    return list_folder(dir);
  } catch (const std::filesystem::filesystem_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory)
      log::warn(log_area, "cannot list " + dir.string() + ": " + e.code().message());
    return {};
  }
}

// Gives one result per input, in the same order, with an empty path where resolving failed.
// Parents are resolved once and remembered: with "/a/link" leading to "/r", "/a/link/x" and
// "/a/link/y" become "/r/x" and "/r/y" after a single lookup.
std::vector<std::filesystem::path> real_paths(const std::vector<std::filesystem::path>& paths) {
  namespace stdfs = std::filesystem;
  std::unordered_map<std::string, std::string> real_parents;  // "" where resolving failed
  std::vector<stdfs::path> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    std::error_code ec;
    const stdfs::path normal = lexically_normalised(path);
    const std::string& text = normal.native();
    const auto slash = text.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash + 1);
    struct stat st {};
    // A last name that is no link, or does not exist yet, can be appended to the resolved parent
    // as it stands; anything else needs the full resolution below.
    const bool plain_last = !name.empty() && name != "." && name != ".." &&
                            (::lstat(text.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode) : errno == ENOENT);
    if (!plain_last) {
      stdfs::path real = stdfs::weakly_canonical(normal, ec);
      out.push_back(ec ? stdfs::path() : std::move(real));
      continue;
    }
    // For "/x" the slash is at index 0, and one character is kept so that the parent is "/" and
    // not empty.
    const std::string parent_text = text.substr(0, slash == 0 ? 1 : slash);
    auto parent = real_parents.find(parent_text);
    if (parent == real_parents.end()) {
      const stdfs::path real = stdfs::weakly_canonical(parent_text, ec);
      parent = real_parents.emplace(parent_text, ec ? std::string() : real.native()).first;
    }
    // A failed parent is remembered as well, so its other children get an empty path without
    // another attempt.
    if (parent->second.empty()) {
      out.emplace_back();
      continue;
    }
    std::string joined = parent->second;
    // The root already ends in a slash; adding one would turn "/x" into "//x".
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    out.emplace_back(std::move(joined));
  }
  return out;
}

}  // namespace tolvar::fs
