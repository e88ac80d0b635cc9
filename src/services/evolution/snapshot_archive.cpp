// Restoring a snapshot archive into a game folder: unpack whole beside it, then swap the top-level entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "services/evolution/snapshots.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::evolution {

namespace stdfs = std::filesystem;

namespace {

CommandError archive_error(std::string text) {
  return make_command_error_owned(ErrorKind::parse, "Couldn't read this snapshot archive.", std::move(text));
}

CommandError io_error(int err, const stdfs::path& path) {
  return error_from_io(std::error_code(err, std::generic_category()), path.string());
}

// The top-level folders a restore neither removes nor writes (any letter case): the worlds, the
// screenshots and the world backups, all made by the user and never rolled back.
bool is_kept(const std::string& name) {
  for (const std::string_view kept :
       {std::string_view("saves"), std::string_view("screenshots"), std::string_view("backups")}) {
    if (name.size() == kept.size() && std::equal(name.begin(), name.end(), kept.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return true;
  }
  return false;
}

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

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
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail;
  if (!read_at(fd, size - tail_size, tail_size, tail)) return std::nullopt;
  std::optional<std::size_t> eocd;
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
    if (!read_at(fd, record_at, 56, buf) || std::memcmp(buf.data(), "PK\x06\x06", 4) != 0)
      return std::nullopt;
    count = le(&buf[32], 8);
    cd_size = le(&buf[40], 8);
    cd_offset = le(&buf[48], 8);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;
  std::vector<unsigned char> cd;
  if (!read_at(fd, cd_offset, static_cast<std::size_t>(cd_size), cd)) return std::nullopt;
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cd.size() - pos < 46 || std::memcmp(&cd[pos], "PK\x01\x02", 4) != 0) return std::nullopt;
    const std::size_t name_len = le(&cd[pos + 28], 2), extra_len = le(&cd[pos + 30], 2),
                      comment_len = le(&cd[pos + 32], 2);
    if (cd.size() - pos - 46 < name_len + extra_len + comment_len) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(&cd[pos + 46]), name_len);
    pos += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Makes `dir` and its missing parents below `base`, which holds nothing but what this unpacking made.
void make_folders(const stdfs::path& base, const stdfs::path& relative) {
  stdfs::path current = base;
  for (const auto& part : relative) {
    current /= part;
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::lstat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw io_error(err == EEXIST ? ENOTDIR : err, current);
  }
}

CommandError limit_error(std::string technical) {
  return make_command_error_owned(ErrorKind::parse, "The archive unpacks to more than the launcher allows.",
                                  std::move(technical));
}

bool all_zero(const char* data, std::size_t size) {
  return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Writes one entry's bytes to a new file, counting them against the limit in `unpacked`. Runs of zero
// bytes are skipped over rather than written, so a sparse file comes back sparse.
void write_entry_file(zip_file_t* entry, const stdfs::path& dest, std::vector<char>& buffer,
                      std::uint64_t& unpacked, const RestoreLimits& limits) {
  constexpr std::size_t kBlock = 64 * 1024;
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw io_error(errno, dest);
  try {
    off_t size = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
      if (n < 0)
        throw make_command_error(ErrorKind::file, "A file operation failed.", zip_file_strerror(entry));
      if (n == 0) break;
      unpacked += static_cast<std::uint64_t>(n);
      if (unpacked > limits.max_total_bytes)
        throw limit_error("snapshot unpacks to more than " + std::to_string(limits.max_total_bytes) +
                          " bytes");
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
            throw io_error(errno, dest);
          }
          done += static_cast<std::size_t>(w);
        }
        size += static_cast<off_t>(length);
      }
    }
    if (::ftruncate(fd, size) != 0) throw io_error(errno, dest);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw io_error(errno, dest);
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
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(za, i, 0));
    if (!entry) throw archive_error(zip_strerror(za));
    const std::string& name = names[i];
    const auto relative = safe_relative_path(name);
    if (!relative) {
      ++refused;
      continue;
    }
    if (is_kept(relative->begin()->string())) continue;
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

std::string folder_beside(const stdfs::path& dir, std::string_view what) {
  return "." + dir.filename().string() + "." + std::string(what) + "-" + new_evolution_id().substr(0, 12);
}

void rename_or_throw(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw io_error(errno, from);
}

// Moves each name from one folder to another; on a failure moves back what it moved and throws.
void move_entries(const std::vector<std::string>& names, const stdfs::path& from, const stdfs::path& to) {
  std::size_t moved = 0;
  try {
    for (; moved < names.size(); ++moved) rename_or_throw(from / names[moved], to / names[moved]);
  } catch (...) {
    while (moved-- > 0) {
      if (::rename((to / names[moved]).c_str(), (from / names[moved]).c_str()) != 0)
        log::error("evolution", "cannot move back " + (to / names[moved]).string());
    }
    throw;
  }
}

std::vector<std::string> top_level_names(const stdfs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) throw error_from_io(ec, dir.string());
  return names;
}

void remove_tree(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (ec) log::warn("evolution", "cannot remove " + dir.string() + ": " + ec.message());
}

// Swaps the top-level entries of `game_dir` (but the kept folders and the entry holding `keep`) for those of
// `staging`; the old ones go to a folder beside it and are removed once the swap is complete.
void swap_in(const stdfs::path& staging, const stdfs::path& game_dir, const stdfs::path& keep) {
  std::vector<std::string> old_names, kept;
  for (auto& name : top_level_names(game_dir)) {
    const bool keep_it = is_kept(name) || (!keep.empty() && lexically_within(game_dir / name, keep));
    (keep_it ? kept : old_names).push_back(std::move(name));
  }
  std::vector<std::string> incoming;
  for (auto& name : top_level_names(staging))
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) incoming.push_back(std::move(name));

  const stdfs::path aside = game_dir.parent_path() / folder_beside(game_dir, "replaced");
  if (::mkdir(aside.c_str(), 0700) != 0) throw io_error(errno, aside);
  try {
    move_entries(old_names, game_dir, aside);
    try {
      move_entries(incoming, staging, game_dir);
    } catch (...) {
      move_entries(old_names, aside, game_dir);
      throw;
    }
  } catch (...) {
    // Only an empty folder goes: whatever could not be moved back stays there.
    if (::rmdir(aside.c_str()) != 0) log::error("evolution", "old entries left in " + aside.string());
    throw;
  }
  remove_tree(aside);
}

// The parts of a name folder_beside(dir, what) gives: ".<dir name>.<what>-<12 hex>".
struct FolderBeside {
  std::string_view dir_name;
  std::string_view what;
};

std::optional<FolderBeside> parse_folder_beside(std::string_view name) {
  constexpr std::size_t kSuffix = 12;
  if (name.size() < 1 + 1 + kSuffix || name.front() != '.') return std::nullopt;
  const std::string_view hex = name.substr(name.size() - kSuffix);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - 1 - kSuffix);
  for (const std::string_view what : {std::string_view("restore"), std::string_view("replaced")}) {
    const std::string tail = "." + std::string(what) + "-";
    if (rest.size() > tail.size() && rest.ends_with(tail))
      return FolderBeside{rest.substr(0, rest.size() - tail.size()), what};
  }
  return std::nullopt;
}

bool lexists(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Puts the old entries kept in `aside` back into `game_dir` (the folder itself when `game_dir` is gone); an
// entry whose name the game folder holds again stays. Answers whether `aside` is gone.
bool put_back_aside(const stdfs::path& aside, const stdfs::path& game_dir) {
  if (!lexists(game_dir)) {
    if (::rename(aside.c_str(), game_dir.c_str()) == 0) {
      log::warn("evolution", "restored " + game_dir.string() + " from an interrupted snapshot restore");
      return true;
    }
    log::error("evolution", "cannot move " + aside.string() + " back: " + std::strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  try {
    names = top_level_names(aside);
  } catch (const std::exception& e) {
    log::error("evolution", "cannot list " + aside.string() + ": " + e.what());
    return false;
  }
  for (const auto& name : names) {
    if (lexists(game_dir / name)) continue;
    if (::rename((aside / name).c_str(), (game_dir / name).c_str()) != 0)
      log::error("evolution", "cannot move back " + (aside / name).string() + ": " + std::strerror(errno));
  }
  if (::rmdir(aside.c_str()) == 0) return true;
  log::warn("evolution", "old entries of an interrupted snapshot restore kept in " + aside.string());
  return false;
}

}  // namespace

std::size_t recover_interrupted_restores(const std::vector<stdfs::path>& game_dirs) {
  // The game folders (by name) in each real folder holding some, so each such folder is listed once.
  struct Holder {
    stdfs::path folder;
    std::unordered_map<std::string, stdfs::path> targets;
  };
  std::unordered_map<std::string, Holder> by_parent;
  const std::vector<stdfs::path> real = fs::real_paths(game_dirs);
  for (std::size_t i = 0; i < game_dirs.size(); ++i) {
    std::error_code ec;
    stdfs::path target = real[i].empty() ? stdfs::absolute(game_dirs[i], ec).lexically_normal() : real[i];
    const std::string& text = target.native();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size()) continue;
    Holder& holder = by_parent[text.substr(0, slash == 0 ? 1 : slash)];
    if (holder.folder.empty()) holder.folder = text.substr(0, slash == 0 ? 1 : slash);
    holder.targets.emplace(text.substr(slash + 1), std::move(target));
  }
  std::size_t cleared = 0;
  for (const auto& [key, holder] : by_parent) {
    const stdfs::path& parent = holder.folder;
    const auto& targets = holder.targets;
    std::map<stdfs::path, std::vector<stdfs::path>> staging, aside;
    std::vector<fs::FolderEntry> entries;
    try {
      entries = fs::list_folder(parent);
    } catch (const stdfs::filesystem_error& e) {
      log::debug("evolution", "restore leftovers not looked for: " + describe_failure(e));
    }
    for (const auto& entry : entries) {
      const auto leftover = parse_folder_beside(entry.name);
      if (!leftover || entry.type != stdfs::file_type::directory) continue;
      const auto target = targets.find(std::string(leftover->dir_name));
      if (target == targets.end()) continue;
      if (leftover->what == "restore") staging[target->second].push_back(parent / entry.name);
      if (leftover->what == "replaced") aside[target->second].push_back(parent / entry.name);
    }
    for (const auto& [target, dirs] : staging) {
      for (const auto& dir : dirs) {
        std::error_code remove_ec;
        stdfs::remove_all(dir, remove_ec);
        if (remove_ec) {
          log::warn("evolution", "cannot remove " + dir.string() + ": " + remove_ec.message());
        } else {
          ++cleared;
        }
      }
    }
    for (auto& [target, dirs] : aside) {
      std::sort(dirs.begin(), dirs.end());
      for (const auto& dir : dirs)
        if (put_back_aside(dir, target)) ++cleared;
    }
  }
  return cleared;
}

std::size_t recover_interrupted_restores(const stdfs::path& game_dir) {
  return recover_interrupted_restores(std::vector<stdfs::path>{game_dir});
}

std::optional<stdfs::path> safe_relative_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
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
  if (parts.empty()) return std::nullopt;
  stdfs::path out;
  for (const auto part : parts) out /= stdfs::path(std::string(part));
  return out;
}

void extract_snapshot_archive(const stdfs::path& archive, const stdfs::path& game_dir,
                              const RestoreLimits& limits) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw io_error(errno, archive);
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    throw io_error(err, archive);
  }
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
  const stdfs::path staging = target.parent_path() / folder_beside(target, "restore");
  if (::mkdir(staging.c_str(), 0755) != 0) throw io_error(errno, staging);
  try {
    unpack_all(za.get(), *names, staging, limits);
    // The folder holding the archives is never swapped out, should it lie inside the game folder.
    swap_in(staging, target, stdfs::weakly_canonical(archive.parent_path(), ec));
  } catch (...) {
    remove_tree(staging);
    throw;
  }
  remove_tree(staging);
}

}  // namespace tolvar::evolution
