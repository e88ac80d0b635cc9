#include "util/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "util/command_error.hpp"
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

bool lies_within(const stdfs::path& path, const stdfs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator on the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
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

class Unpacker {
 public:
  explicit Unpacker(const stdfs::path& target) : target_(target) {
    std::error_code ec;
    real_target_ = stdfs::canonical(target, ec);
    if (ec) throw error_from_io(ec, target.string());
  }

  const stdfs::path& target() const { return target_; }

  // Makes the parent folder; answers false when it resolves (links followed) outside the target.
  bool prepare_parent(const stdfs::path& dest) const {
    std::error_code ec;
    stdfs::create_directories(dest.parent_path(), ec);
    if (ec) throw error_from_io(ec, dest.parent_path().string());
    auto real_parent = stdfs::canonical(dest.parent_path(), ec);
    if (ec) throw error_from_io(ec, dest.parent_path().string());
    return lies_within(real_parent, real_target_);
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
    try {
      for (;;) {
        const std::size_t n = read(buffer_, sizeof buffer_);
        if (n == 0) break;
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

  // A symbolic link is kept only when its target, taken from the link's folder, stays inside.
  void symlink(const stdfs::path& dest, const std::string& link_target) const {
    const stdfs::path t(link_target);
    if (t.is_absolute()) return;
    const auto lexical = (dest.parent_path() / t).lexically_normal();
    if (!lies_within(lexical, target_)) return;
    std::error_code ec;
    const auto resolved = stdfs::weakly_canonical(dest.parent_path() / t, ec);
    if (ec || !lies_within(resolved, real_target_)) return;
    clear(dest);
    if (::symlink(link_target.c_str(), dest.c_str()) != 0) throw io_error(errno, dest);
  }

  // A hard link names another entry of the archive; kept only when that file lies inside.
  void hardlink(const stdfs::path& dest, const stdfs::path& source) const {
    std::error_code ec;
    const auto real_parent = stdfs::canonical(source.parent_path(), ec);
    if (ec) throw error_from_io(ec, source.string());
    if (!lies_within(real_parent, real_target_)) return;
    clear(dest);
    if (::link(source.c_str(), dest.c_str()) != 0) throw io_error(errno, dest);
  }

 private:
  stdfs::path target_;
  stdfs::path real_target_;
  char buffer_[65536];
};

void check_readable(const stdfs::path& archive) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(errno, archive);
  ::close(fd);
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
  check_readable(archive);
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw make_command_error_owned(ErrorKind::parse, options.corrupt_message, std::move(text));
  }
  Unpacker unpacker(target);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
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
    if (!dest || !unpacker.prepare_parent(*dest)) continue;
    unpacker.write_file(*dest, zip_entry_mode(za.get(), index), [&](char* buf, std::size_t size) {
      zip_int64_t n = zip_fread(file.get(), buf, size);
      if (n < 0) throw io_error_text(std::string(zip_file_strerror(file.get())) + ": " + std::string(name));
      return static_cast<std::size_t>(n);
    });
  }
}

void extract_tar_gz(const stdfs::path& archive, const stdfs::path& target, const ExtractOptions& options) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(errno, archive);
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
  Unpacker unpacker(target);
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

    const std::string name = entry_path(entry);
    auto dest = destination_for(target, name, options);
    if (!dest) continue;
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      std::error_code ec;
      stdfs::create_directories(*dest, ec);
      if (ec) throw error_from_io(ec, dest->string());
      continue;
    }
    if (!unpacker.prepare_parent(*dest)) continue;

    if (auto hard = entry_text(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry))) {
      if (hard->empty()) throw io_error_text("link entry without a target: " + name);
      if (auto source = destination_for(target, *hard, options)) unpacker.hardlink(*dest, *source);
    } else if (type == AE_IFLNK) {
      auto link_target = entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
      if (!link_target || link_target->empty()) throw io_error_text("link entry without a target: " + name);
      unpacker.symlink(*dest, *link_target);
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
}

}  // namespace tolvar
