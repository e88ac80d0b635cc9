// Restoring a snapshot archive into a game folder: unpack whole beside it, then swap the top-level entries
// (restore_swap).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "services/evolution/restore_swap.hpp"
#include "services/evolution/snapshots.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::evolution {

namespace stdfs = std::filesystem;

namespace {

// Covers contents that don't parse as a ZIP: the user-facing sentence stays fixed and `text`
// carries the detail. Failures of the file system itself go through archive_io_error.
CommandError archive_error(std::string text) {
  return make_command_error_owned(ErrorKind::parse, "Couldn't read this snapshot archive.", std::move(text));
}

// Takes the errno value as an argument, so a caller that does other work first, such as closing
// the descriptor, has to save errno beforehand.
CommandError archive_io_error(int err, const stdfs::path& path) {
  return error_from_io(std::error_code(err, std::generic_category()), path.string());
}

// Reads a little-endian number by starting at the last byte: 2E 00 gives 0, then 46. It holds at
// most 8 bytes, and the caller must have checked that they lie inside the buffer.
std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Fills `out` completely or answers false; reaching the end of the file early counts as failure.
// pread leaves the descriptor's own position alone, so libzip can be given the same descriptor
// afterwards.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The stored names of the central directory in order, byte for byte (libzip hands names out as C strings,
// which hides a NUL inside one). Nothing when the directory cannot be walked.
std::optional<std::vector<std::string>> central_directory_names(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) return std::nullopt;
  // The end record has 22 fixed bytes and a comment whose length is a 16-bit field, so it must
  // start within this many bytes of the end.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail;
  if (!read_at(fd, size - tail_size, tail_size, tail)) return std::nullopt;
  std::optional<std::size_t> eocd;
  // Searches backwards from the last place a whole record fits, so the match nearest the end wins.
  // The test runs before the decrement, so index 0 is tried too: a 22-byte tail starts with i = 1
  // and looks only at 0.
  for (std::size_t i = tail_size - 22 + 1; i-- > 0;) {
    if (std::memcmp(&tail[i], "PK\x05\x06", 4) == 0) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return std::nullopt;
  const unsigned char* e = &tail[*eocd];
  std::uint64_t count = le(e + 10, 2), cd_size = le(e + 12, 4), cd_offset = le(e + 16, 4);
  const std::uint64_t eocd_at = size - tail_size + *eocd;
  std::vector<unsigned char> buf;
  // The ZIP64 end record, when its locator stands right before the end record.
  if (eocd_at >= 20 && read_at(fd, eocd_at - 20, 20, buf) && std::memcmp(buf.data(), "PK\x06\x07", 4) == 0) {
    const std::uint64_t record_at = le(&buf[8], 8);
    // The fixed part of the ZIP64 record is 56 bytes. Its 64-bit fields replace all three values
    // taken from the end record, which are too narrow for large archives.
    if (!read_at(fd, record_at, 56, buf) || std::memcmp(buf.data(), "PK\x06\x06", 4) != 0)
      return std::nullopt;
    count = le(&buf[32], 8);
    cd_size = le(&buf[40], 8);
    cd_offset = le(&buf[48], 8);
  }
  // Compares by subtraction because the sum of two 64-bit values from the file could wrap round.
  // It also caps the buffer below at the size of the file.
  if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;
  std::vector<unsigned char> cd;
  if (!read_at(fd, cd_offset, static_cast<std::size_t>(cd_size), cd)) return std::nullopt;
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `pos` never passes cd.size(), thanks to the length check below, so this subtraction cannot
    // wrap. An overstated `count` ends here once the headers run out.
    if (cd.size() - pos < 46 || std::memcmp(&cd[pos], "PK\x01\x02", 4) != 0) return std::nullopt;
    const std::size_t name_len = le(&cd[pos + 28], 2), extra_len = le(&cd[pos + 30], 2),
                      comment_len = le(&cd[pos + 32], 2);
    if (cd.size() - pos - 46 < name_len + extra_len + comment_len) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(&cd[pos + 46]), name_len);
    pos += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

// zip_discard closes without writing anything back, which suits an archive opened only for
// reading.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Makes `dir` and its missing parents below `base`, which holds nothing but what this unpacking made.
void make_folders(const stdfs::path& base, const stdfs::path& relative) {
  // An empty `relative`, as for a file at the top level, makes nothing. An existing name is
  // accepted only when lstat shows a real folder: a file or a symbolic link in the way is reported
  // as ENOTDIR.
  stdfs::path current = base;
  for (const auto& part : relative) {
    current /= part;
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::lstat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw archive_io_error(err == EEXIST ? ENOTDIR : err, current);
  }
}

CommandError limit_error(std::string technical) {
  return make_command_error_owned(ErrorKind::parse, "The archive unpacks to more than the launcher allows.",
                                  std::move(technical));
}

// When the first byte is zero and every byte equals its neighbour, all are zero. For one byte the
// memcmp length is 0 and the first test alone decides; an empty range answers false.
bool all_zero(const char* data, std::size_t size) {
  return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Writes one entry's bytes to a new file, counting them against the limit in `unpacked`. Runs of zero
// bytes are skipped over rather than written, so a sparse file comes back sparse.
void write_entry_file(zip_file_t* entry, const stdfs::path& dest, std::vector<char>& buffer,
                      std::uint64_t& unpacked, const RestoreLimits& limits) {
  constexpr std::size_t kBlock = 64 * 1024;
  // O_TRUNC lets a later entry of the same name replace the earlier one, and O_NOFOLLOW refuses a
  // symbolic link as the last path component.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw archive_io_error(errno, dest);
  try {
    off_t size = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
      if (n < 0)
        throw make_command_error(ErrorKind::file, "A file operation failed.", zip_file_strerror(entry));
      if (n == 0) break;
      // Counts the bytes really unpacked, zero runs included, rather than a size the archive
      // declares. The counter runs across all entries, and reaching the limit exactly is still
      // allowed.
      unpacked += static_cast<std::uint64_t>(n);
      if (unpacked > limits.max_total_bytes)
        throw limit_error("snapshot unpacks to more than " + std::to_string(limits.max_total_bytes) +
                          " bytes");
      // A read of 150000 bytes is handled as blocks of 65536, 65536 and 18928; each is either
      // skipped whole or written whole.
      for (zip_int64_t block = 0; block < n; block += kBlock) {
        const std::size_t length = static_cast<std::size_t>(std::min<zip_int64_t>(kBlock, n - block));
        const char* data = buffer.data() + block;
        if (all_zero(data, length)) {
          size += static_cast<off_t>(length);
          continue;
        }
        for (std::size_t done = 0; done < length;) {
          const ssize_t w = ::pwrite(fd, data + done, length - done, size + static_cast<off_t>(done));
          if (w < 0) {
            if (errno == EINTR) continue;
            throw archive_io_error(errno, dest);
          }
          done += static_cast<std::size_t>(w);
        }
        size += static_cast<off_t>(length);
      }
    }
    // Skipped blocks at the end were never written, so the length has to be set here; a file of
    // nothing but zeros would otherwise stay empty.
    if (::ftruncate(fd, size) != 0) throw archive_io_error(errno, dest);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Outside the try block, so a failing close is reported without the handler closing the
  // descriptor a second time.
  if (::close(fd) != 0) throw archive_io_error(errno, dest);
}

// Every entry of the archive written below `staging` (the kept folders and unsafe names passed over).
void unpack_all(zip_t* za, const std::vector<std::string>& names, const stdfs::path& staging,
                const RestoreLimits& limits) {
  if (names.size() > limits.max_entries)
    throw limit_error("snapshot has more than " + std::to_string(limits.max_entries) + " entries");
  std::vector<char> buffer(1 << 20);
  std::size_t refused = 0;
  std::uint64_t unpacked = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Index `i` has to mean the same entry in `names` and in libzip. Opening comes before the name
    // checks, so an entry that cannot be opened fails the restore even if it would have been
    // passed over.
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(za, i, 0));
    if (!entry) throw archive_error(zip_strerror(za));
    const std::string& name = names[i];
    const auto relative = safe_relative_path(name);
    if (!relative) {
      ++refused;
      continue;
    }
    // Tests the first component after resolving, so "x/../saves/a" counts as "saves". The
    // component exists because safe_relative_path never answers an empty path.
    if (is_kept_by_restore(relative->begin()->string())) continue;
    // Looks at the stored name because safe_relative_path drops the trailing separator that marks
    // a folder entry.
    const char last = name.back();
    if (last == '/' || last == '\\') {
      make_folders(staging, *relative);
      continue;
    }
    make_folders(staging, relative->parent_path());
    write_entry_file(entry.get(), staging / *relative, buffer, unpacked, limits);
  }
  if (refused > 0)
    log::warn("evolution", std::to_string(refused) + " snapshot entries with unsafe names skipped");
}

// Only logs a failure, so the error that stopped the unpacking is the one the caller gets.
void remove_folder_tree(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (ec) log::warn("evolution", "cannot remove " + dir.string() + ": " + ec.message());
}

}  // namespace

// Keeps a stack of components: "config\./a/../b.txt" pushes config and a, pops a, pushes b.txt and
// gives config/b.txt. "a/../../b" meets the second ".." with an empty stack and is refused.
std::optional<stdfs::path> safe_relative_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator; that yields an empty part, which is
  // ignored, and the next step ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // Names such as "." or "a/.." resolve to the top folder itself, which is no entry to write.
  if (parts.empty()) return std::nullopt;
  stdfs::path out;
  for (const auto part : parts) out /= stdfs::path(std::string(part));
  return out;
}

void extract_snapshot_archive(const stdfs::path& archive, const stdfs::path& game_dir,
                              const RestoreLimits& limits, const RestoreCommit* commit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the file type check below then rejects
  // with EINVAL.
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw archive_io_error(errno, archive);
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    throw archive_io_error(err, archive);
  }
  // Has to come before zip_fdopen, which takes over the descriptor when it succeeds; only on
  // failure is it still ours to close.
  auto names = central_directory_names(fd);
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw archive_error(std::move(text));
  }
  // unpack_all pairs names with libzip entries by index, so differing counts would put data under
  // the wrong names.
  if (!names || names->size() != static_cast<std::size_t>(zip_get_num_entries(za.get(), 0)))
    throw archive_error("the central directory could not be walked");

  // The real folder, so the staging folder beside it lies on the same file system.
  std::error_code ec;
  stdfs::path target = stdfs::weakly_canonical(game_dir, ec);
  if (ec) target = stdfs::absolute(game_dir).lexically_normal();
  if (!stdfs::is_directory(target, ec)) {
    try {
      stdfs::create_directories(target);
    } catch (const stdfs::filesystem_error& e) {
      throw error_from_io(e);
    }
  }
  const RestoreSite site = RestoreSite::fresh(target);
  // Plain mkdir fails if the folder already exists, so unpacking starts in an empty one. Until the
  // swap, a failure only has to remove this folder.
  if (::mkdir(site.staging().c_str(), 0755) != 0) throw archive_io_error(errno, site.staging());
  try {
    unpack_all(za.get(), *names, site.staging(), limits);
  } catch (...) {
    remove_folder_tree(site.staging());
    throw;
  }
  // The folder holding the archives is never swapped out, should it lie inside the game folder.
  swap_in_snapshot(site, stdfs::weakly_canonical(archive.parent_path(), ec), commit);
}

}  // namespace tolvar::evolution
