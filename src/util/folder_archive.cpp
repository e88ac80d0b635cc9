#include "util/folder_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint32_t kFolderAttributes = (040755u << 16) | 0x10u;  // Unix mode + MS-DOS folder bit
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint64_t kLargeFile = std::uint64_t{1} << 32;

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00
};

DosTime dos_time_utc(std::time_t now) {
  std::tm tm{};
  DosTime out;
  if (!gmtime_r(&now, &tm)) return out;
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return out;
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return out;
}

struct EntrySettings {
  DosTime time;
  const std::vector<stdfs::path>* skip = nullptr;
  bool large_files = false;
};

class Archive {
 public:
  explicit Archive(const stdfs::path& path) {
    int error = 0;
    za_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za_) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      std::string text = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw CommandError(ErrorKind::file, "A file operation failed.", text);
    }
  }
  ~Archive() {
    if (za_) zip_discard(za_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  zip_t* get() const { return za_; }
  std::string error_text() const { return zip_strerror(za_); }
  // Writes the central directory; false with the writer's text when it fails.
  bool close(std::string& error) {
    if (zip_close(za_) == 0) {
      za_ = nullptr;
      return true;
    }
    error = error_text();
    return false;
  }

  // Takes out the files that are gone since they were added (the game or the user removed them while the
  // archive was written), so the next close() passes them over; answers how many.
  std::size_t drop_vanished_files() {
    std::size_t dropped = 0;
    std::erase_if(files, [&](const auto& file) {
      struct stat st {};
      if (::lstat(file.second.c_str(), &st) == 0 || errno != ENOENT) return false;
      if (zip_delete(za_, file.first) != 0) return false;
      log::info("archive", "gone while it was archived, passed over: " + file.second.string());
      ++dropped;
      return true;
    });
    entries -= dropped;
    return dropped;
  }

  std::size_t entries = 0;
  std::vector<std::pair<zip_uint64_t, stdfs::path>> files;  // the index of each file entry

 private:
  zip_t* za_ = nullptr;
};

[[noreturn]] void throw_write_error(const Archive& archive) {
  throw CommandError(ErrorKind::file, "Couldn't write the archive.", archive.error_text());
}

// Never ZIP_FL_OVERWRITE: names that are not UTF-8 can meet as one text, and the second must fail the archive
// instead of replacing the first.
zip_flags_t name_flags(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  return ascii ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
}

void set_common(Archive& archive, zip_int64_t index, const EntrySettings& settings,
                std::uint32_t attributes) {
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
      zip_file_set_dostime(archive.get(), i, settings.time.time, settings.time.date, 0) != 0)
    throw_write_error(archive);
}

// Checks that the file is a regular file that can be read and, unless `large_files`, fits without the
// large-file extension; the bytes are read when the archive is finished. False when the file is gone.
bool check_readable(const stdfs::path& file, bool large_files) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw error_from_io(std::error_code(errno, std::generic_category()), file.string());
  }
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw error_from_io(std::error_code(err, std::generic_category()), file.string());
  if (!S_ISREG(st.st_mode))
    throw error_from_io(std::make_error_code(std::errc::invalid_argument), file.string());
  if (!large_files && static_cast<std::uint64_t>(st.st_size) >= kLargeFile)
    throw CommandError(ErrorKind::file, "A file operation failed.", "Large file option has not been set");
  return true;
}

void passed_over(const stdfs::path& path) {
  log::info("archive", "gone while it was archived, passed over: " + path.string());
}

void add_folder(Archive& archive, const std::string& name, const EntrySettings& settings) {
  const zip_int64_t index = zip_dir_add(archive.get(), name.c_str(), name_flags(name));
  if (index < 0) throw_write_error(archive);
  set_common(archive, index, settings, kFolderAttributes);
  ++archive.entries;
}

void add_file(Archive& archive, const std::string& name, const stdfs::path& file,
              const EntrySettings& settings) {
  if (!check_readable(file, settings.large_files)) {
    passed_over(file);
    return;
  }
  zip_source_t* source = zip_source_file(archive.get(), file.c_str(), 0, -1);
  if (!source) throw_write_error(archive);
  const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, name_flags(name));
  if (index < 0) {
    zip_source_free(source);
    throw_write_error(archive);
  }
  if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0)
    throw_write_error(archive);
  set_common(archive, index, settings, kFileAttributes);
  ++archive.entries;
  archive.files.emplace_back(static_cast<zip_uint64_t>(index), file);
}

// The entries of the folder `it` lists, then of each folder in it; a folder that is gone before it is listed
// is passed over.
void zip_folder_entries(Archive& archive, const stdfs::path& base, stdfs::directory_iterator it,
                        const EntrySettings& settings) {
  std::error_code ec;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::debug("archive", "an entry was skipped: " + ec.message());
      ec.clear();
      break;
    }
    const stdfs::path& path = it->path();
    if (std::find(settings.skip->begin(), settings.skip->end(), path) != settings.skip->end()) continue;
    const auto type = it->symlink_status(ec).type();
    if (ec) {
      log::debug("archive", "cannot read " + path.string() + ": " + ec.message());
      ec.clear();
      continue;
    }
    const std::string name = utf8::lossy(path.lexically_relative(base).generic_string());
    if (type == stdfs::file_type::directory) {
      stdfs::directory_iterator inside(path, ec);
      if (ec == std::errc::no_such_file_or_directory) {
        passed_over(path);
        ec.clear();
        continue;
      }
      if (ec) throw error_from_io(ec, path.string());
      add_folder(archive, name + "/", settings);
      zip_folder_entries(archive, base, std::move(inside), settings);
    } else if (type == stdfs::file_type::regular) {
      add_file(archive, name, path, settings);
    } else {
      log::debug("archive", "not archived (link or special file): " + path.string());
    }
  }
}

void write_empty_archive(const stdfs::path& archive_path) {
  // libzip writes no file for an archive without entries; an empty archive is its end record alone.
  try {
    fs::write_atomic(archive_path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
}

}  // namespace

void write_world_zip(const stdfs::path& source, const stdfs::path& archive_path,
                     const FolderArchiveOptions& options) {
  try {
    if (archive_path.has_parent_path()) fs::create_dirs(archive_path.parent_path());
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  EntrySettings settings;
  settings.time = dos_time_utc(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  settings.skip = &options.skip;
  settings.large_files = options.large_files;

  std::error_code ec;
  stdfs::directory_iterator top(source, ec);
  if (ec) throw error_from_io(ec, source.string());
  Archive archive(archive_path);
  zip_folder_entries(archive, source, std::move(top), settings);
  std::string error;
  // A file gone since the walk fails the close; the archive is written again without it.
  while (archive.entries > 0 && !archive.close(error)) {
    if (archive.drop_vanished_files() == 0)
      throw CommandError(ErrorKind::file, "Couldn't finish writing the archive.", error);
  }
  if (archive.entries == 0) write_empty_archive(archive_path);
}

std::optional<std::string_view> archive_of_unfinished_name(std::string_view name) {
  // libzip writes the archive as "<archive>.XXXXXX" (mkstemp's template) and renames it when it closes.
  constexpr std::size_t kWriterSuffix = 6;
  if (name.size() > kWriterSuffix + 1 && name[name.size() - kWriterSuffix - 1] == '.' &&
      std::all_of(name.end() - kWriterSuffix, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      }))
    return name.substr(0, name.size() - kWriterSuffix - 1);
  // ".<archive>.<12 hex>.tmp"
  constexpr std::size_t kAtomicSuffix = 1 + 12 + 4;
  if (fs::is_atomic_temp_name(name)) return name.substr(1, name.size() - 1 - kAtomicSuffix);
  return std::nullopt;
}

}  // namespace tolvar
