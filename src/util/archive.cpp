#include "util/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"

namespace tolvar {

namespace {

namespace stdfs = std::filesystem;

CommandError io_error(int err, const stdfs::path& path) {
  return error_from_io(std::error_code(err, std::system_category()), path.string());
}

CommandError io_error_text(std::string text) {
  return make_command_error_owned(ErrorKind::file, "A file operation failed.", std::move(text));
}

// Where the entry goes, or nothing when its name is refused.
std::optional<stdfs::path> destination_for(const stdfs::path& target, std::string_view stored,
                                           const ExtractOptions& options) {
  std::optional<std::string> name;
  if (options.map_name) {
    name = options.map_name(stored);
    if (!name) return std::nullopt;
  } else {
    name = std::string(stored);
  }
  auto dest = join_within_base(target, *name);
  if (!dest || *dest == target) return std::nullopt;
  return dest;
}

// Thrown past a bomb limit; the unpacking then removes what it wrote.
struct LimitExceeded {
  CommandError error;
};

LimitExceeded limit_error(std::string technical) {
  return {make_command_error_owned(ErrorKind::parse, "The archive unpacks to more than the launcher allows.",
                                   std::move(technical))};
}

// The folder parts of `path` below `base` (join_within_base gives only plain names).
std::vector<std::string> parts_below(const stdfs::path& base, const stdfs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_relative(base)) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part.string());
  }
  return parts;
}

class Unpacker {
 public:
  Unpacker(const stdfs::path& target, const ExtractOptions& options) : target_(target), options_(options) {
    // The target itself is the caller's choice (a linked data folder included); below it nothing is followed.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) throw io_error(errno, target);
    if (!S_ISDIR(st.st_mode)) throw io_error(ENOTDIR, target);
  }

  // Counts one archive entry against the limit.
  void count_entry() {
    if (++entries_ > options_.max_entries)
      throw limit_error("archive has more than " + std::to_string(options_.max_entries) + " entries");
  }

  // Makes the folders from the target down to `dir` one by one; false when one exists as anything but a
  // real folder (a link there would carry the entry elsewhere).
  bool make_folders(const stdfs::path& dir) {
    stdfs::path current = target_;
    for (const auto& part : parts_below(target_, dir)) {
      current /= part;
      struct stat st {};
      if (::lstat(current.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
        continue;
      }
      if (errno != ENOENT) throw io_error(errno, current);
      if (::mkdir(current.c_str(), 0755) != 0) throw io_error(errno, current);
      created_.push_back(current);
    }
    return true;
  }

  // True when every folder from the target down to `dir` exists as a real folder.
  bool real_folders(const stdfs::path& dir) const {
    stdfs::path current = target_;
    for (const auto& part : parts_below(target_, dir)) {
      current /= part;
      struct stat st {};
      if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
  }

  // Removes a file or link already at the destination so it is replaced rather than written through.
  static void clear(const stdfs::path& dest) {
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) return;  // the create below reports it
    if (::unlink(dest.c_str()) != 0) throw io_error(errno, dest);
  }

  // Creates the file and fills it from `read` (answers bytes read, 0 at the end; throws on damage).
  template <typename Reader>
  void write_file(const stdfs::path& dest, mode_t mode, Reader&& read,
                  const struct timespec* mtime = nullptr) {
    clear(dest);
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw io_error(errno, dest);
    created_.push_back(dest);
    try {
      for (;;) {
        const std::size_t n = read(buffer_, sizeof buffer_);
        if (n == 0) break;
        total_bytes_ += n;
        if (total_bytes_ > options_.max_total_bytes) {
          throw limit_error("archive unpacks to more than " + std::to_string(options_.max_total_bytes) +
                            " bytes");
        }
        for (std::size_t done = 0; done < n;) {
          ssize_t w = ::write(fd, buffer_ + done, n - done);
          if (w < 0) {
            if (errno == EINTR) continue;
            throw io_error(errno, dest);
          }
          done += static_cast<std::size_t>(w);
        }
      }
      if (::fchmod(fd, mode) != 0) throw io_error(errno, dest);
      if (mtime) {
        struct timespec times[2] = {{0, UTIME_OMIT}, *mtime};
        ::futimens(fd, times);
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw io_error(errno, dest);
  }

  // A symbolic link is kept only when its target, read as text from the link's folder, stays inside: no
  // absolute target, no more leading ".." than the folder is deep, and no ".." after a name (through a link
  // made by an earlier or later entry, "name/.." need not lead back to where it started).
  void symlink(const stdfs::path& dest, const std::string& link_target, std::string_view name) {
    const stdfs::path t(link_target);
    bool inside = !t.is_absolute();
    std::size_t depth = parts_below(target_, dest.parent_path()).size();
    bool descended = false;
    for (const auto& part : t) {
      if (!inside) break;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        inside = !descended && depth > 0;
        if (inside) --depth;
      } else {
        descended = true;
      }
    }
    if (!inside) return refuse(name, "link leads outside");
    clear(dest);
    if (::symlink(link_target.c_str(), dest.c_str()) != 0) throw io_error(errno, dest);
    created_.push_back(dest);
  }

  // A hard link names another entry of the archive; kept only when that is a regular file already unpacked
  // (never a link, never something reached through one).
  void hardlink(const stdfs::path& dest, const stdfs::path& source, std::string_view name) {
    struct stat st {};
    if (!real_folders(source.parent_path()) || ::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return refuse(name, "hard link to something other than an unpacked file");
    clear(dest);
    if (::link(source.c_str(), dest.c_str()) != 0) throw io_error(errno, dest);
    created_.push_back(dest);
  }

  void refuse(std::string_view name, std::string_view why) {
    if (refused_++ == 0) first_refused_ = std::string(name) + " (" + std::string(why) + ")";
  }

  // One log line for all refused entries.
  void report() const {
    if (refused_ > 0) {
      log::warn("archive", std::to_string(refused_) + " archive entries refused below " + target_.string() +
                               ", first: " + first_refused_);
    }
  }

  // Removes what this unpacking created, newest first (files before their folders).
  void remove_created() noexcept {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      std::error_code ec;
      stdfs::remove_all(*it, ec);
    }
    created_.clear();
  }

 private:
  stdfs::path target_;
  const ExtractOptions& options_;
  std::vector<stdfs::path> created_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t entries_ = 0;
  std::size_t refused_ = 0;
  std::string first_refused_;
  char buffer_[65536];
};

// Opens the archive without blocking; anything but a regular file is refused.
int open_archive(const stdfs::path& archive) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw io_error(errno, archive);
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    throw io_error(err, archive);
  }
  return fd;
}

// ---- ZIP ----

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

mode_t zip_entry_mode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX) {
    return 0644;
  }
  // Only a regular file keeps its executable bit; links and devices become plain data files.
  const mode_t recorded = attributes >> 16;
  const mode_t type = recorded & S_IFMT;
  return (type == S_IFREG || type == 0) && (recorded & 0111) != 0 ? 0755 : 0644;
}

// ---- tar.gz ----

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

std::string entry_path(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw && utf8::lossy(raw) == raw) return raw;
  const char* converted = archive_entry_pathname_utf8(entry);
  if (converted) return converted;
  throw io_error_text("archive entry path is not valid UTF-8");
}

std::optional<std::string> entry_text(const char* utf8_text, const char* raw) {
  if (utf8_text) return std::string(utf8_text);
  if (raw) return std::string(raw);
  return std::nullopt;
}

}  // namespace

void extract_zip(const stdfs::path& archive, const stdfs::path& target, const ExtractOptions& options) {
  const int fd = open_archive(archive);
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw make_command_error_owned(ErrorKind::parse, options.corrupt_message, std::move(text));
  }
  Unpacker unpacker(target, options);
  try {
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      unpacker.count_entry();
      const auto index = static_cast<zip_uint64_t>(i);
      std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za.get(), index, 0));
      if (!file)
        throw make_command_error_owned(ErrorKind::parse, options.corrupt_message, zip_strerror(za.get()));
      const char* stored = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
      if (!stored)
        throw make_command_error_owned(ErrorKind::parse, options.corrupt_message, zip_strerror(za.get()));
      std::string_view name(stored);
      if (!name.empty() && name.back() == '/') continue;
      auto dest = destination_for(target, name, options);
      if (!dest) continue;
      if (!unpacker.make_folders(dest->parent_path())) {
        unpacker.refuse(name, "a link among its folders");
        continue;
      }
      unpacker.write_file(*dest, zip_entry_mode(za.get(), index), [&](char* buf, std::size_t size) {
        zip_int64_t n = zip_fread(file.get(), buf, size);
        if (n < 0) throw io_error_text(std::string(zip_file_strerror(file.get())) + ": " + std::string(name));
        return static_cast<std::size_t>(n);
      });
    }
  } catch (const LimitExceeded& e) {
    unpacker.remove_created();
    throw e.error;
  } catch (...) {
    unpacker.remove_created();
    throw;
  }
  unpacker.report();
}

void extract_tar_gz(const stdfs::path& archive, const stdfs::path& target, const ExtractOptions& options) {
  const int fd = open_archive(archive);
  struct FdGuard {
    int fd;
    ~FdGuard() { ::close(fd); }
  } guard{fd};

  std::unique_ptr<::archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) {
    throw make_command_error_owned(ErrorKind::parse, options.corrupt_message, archive_error(a.get()));
  }
  Unpacker unpacker(target, options);
  try {
    bool first = true;
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a.get(), &entry);
      if (r < ARCHIVE_WARN)
        throw make_command_error_owned(ErrorKind::parse, options.corrupt_message, archive_error(a.get()));
      if (first && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
        throw make_command_error(ErrorKind::parse, options.corrupt_message, "not a gzip stream");
      }
      first = false;
      if (r == ARCHIVE_EOF) break;
      unpacker.count_entry();

      const std::string name = entry_path(entry);
      auto dest = destination_for(target, name, options);
      if (!dest) continue;
      const auto type = archive_entry_filetype(entry);
      if (type == AE_IFDIR) {
        if (!unpacker.make_folders(*dest)) unpacker.refuse(name, "a link among its folders");
        continue;
      }
      if (!unpacker.make_folders(dest->parent_path())) {
        unpacker.refuse(name, "a link among its folders");
        continue;
      }

      if (auto hard = entry_text(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry))) {
        if (hard->empty()) throw io_error_text("link entry without a target: " + name);
        if (auto source = destination_for(target, *hard, options)) {
          unpacker.hardlink(*dest, *source, name);
        } else {
          unpacker.refuse(name, "hard link outside");
        }
      } else if (type == AE_IFLNK) {
        auto link_target = entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
        if (!link_target || link_target->empty()) throw io_error_text("link entry without a target: " + name);
        unpacker.symlink(*dest, *link_target, name);
      } else if (type == AE_IFREG) {
        struct timespec mtime {
          archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)
        };
        const bool has_mtime = archive_entry_mtime_is_set(entry);
        const mode_t mode = archive_entry_perm(entry) & 0777;
        unpacker.write_file(
            *dest, mode,
            [&](char* buf, std::size_t size) {
              la_ssize_t n = archive_read_data(a.get(), buf, size);
              if (n < 0) throw io_error_text(archive_error(a.get()) + ": " + name);
              return static_cast<std::size_t>(n);
            },
            has_mtime ? &mtime : nullptr);
      }
      // Devices, FIFOs and sockets are not recreated.
    }
  } catch (const LimitExceeded& e) {
    unpacker.remove_created();
    throw e.error;
  } catch (...) {
    unpacker.remove_created();
    throw;
  }
  unpacker.report();
}

}  // namespace tolvar
