// File helpers shared by every store: whole-file atomic writes and whole-file reads.
// Safe from any thread; callers serialise writes of one file through their store's lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvar::fs {

// Writes `data` to a temporary file in the same folder, fsyncs it, sets `mode`, renames it over `path` and
// fsyncs the folder. On any failure the old file is left whole and std::filesystem::filesystem_error is
// thrown.
void write_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// The same without either fsync, for files that can be fetched again: a running reader never sees a half
// file, but after a power loss the file may be missing, empty or cut short, so its reader must check it
// whole.
void write_atomic_unsynced(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// True for the name of write_atomic's temporary file (".NAME.<12 hex>.tmp"), which a killed run leaves
// behind.
bool is_atomic_temp_name(std::string_view file_name);
// The NAME of the file a temporary file of write_atomic stands for, when `file_name` is one.
std::optional<std::string_view> atomic_temp_target(std::string_view file_name);

// The moment a run starts, on the clock the file system stamps its times with.
std::timespec file_clock_now();

// True when the status of `path` itself (not what a link names) last changed before `moment`, a time of
// file_clock_now(); false when it cannot be read. Work of a run that began at `moment` changes what it writes
// at or after it.
bool status_changed_before(const std::filesystem::path& path, const std::timespec& moment);

// Reads a whole regular file, opened without blocking (a FIFO, device or folder is refused at once); a file
// of more than `max_bytes` fails with EFBIG, before it is read when its size says so. Throws
// std::filesystem::filesystem_error on failure.
std::string read_file(const std::filesystem::path& path,
                      std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The cap for the launcher's own records kept in a game folder (tolvar_*.json, servers.dat).
inline constexpr std::uint64_t kMaxGameRecordBytes = 64ULL << 20;

// A file the user chose, read with a size cap.
struct CappedFile {
  enum class Status { ok, not_regular, too_large };
  Status status = Status::ok;
  std::string bytes;       // the content when ok
  std::uint64_t size = 0;  // the size found (too_large: at least cap + 1)
};

// Reads a file of at most `cap` bytes without trusting what the path names: it is opened without blocking
// (a FIFO answers not_regular at once), only a regular file is read, its size is checked before reading and
// never more than cap + 1 bytes are read (a file growing meanwhile answers too_large). Open and read failures
// throw std::filesystem::filesystem_error.
CappedFile read_file_capped(const std::filesystem::path& path, std::uint64_t cap);

// Writes all of `data` to the open descriptor `fd` at its offset, again after EINTR; answers the error of a
// failed write (errno in the system category), else none.
std::error_code write_all(int fd, std::string_view data);

// Copies the regular file `from` (a link there is not followed) into the new file `to`, with its permission
// bits. A failure removes what was written and carries the system's own error (a full disk is ENOSPC; a
// socket, FIFO or device is EINVAL, never opened for reading). Throws std::filesystem::filesystem_error.
void copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies everything inside `source` into the existing folder `target`, which holds none of those names:
// folders and files with their permission bits, links as links (never followed). A socket, FIFO or device
// fails the copy; an entry that vanishes while the copy walks (the game or the user removed it) is passed
// over with a log line. Each failure carries the system's own error (a full disk is ENOSPC); what was copied
// before it stays. Throws std::filesystem::filesystem_error.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// One entry of a folder: its name and its own type (a link is a link); the type comes with the listing, and
// is read with lstat only where the file system leaves it out.
struct FolderEntry {
  std::string name;
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// The entries of `dir` but "." and "..", in listing order. Throws std::filesystem::filesystem_error when
// `dir` cannot be opened or read.
std::vector<FolderEntry> list_folder(const std::filesystem::path& dir);
// The same, but none when `dir` does not exist, and none with a warning in `log_area` when it can't be
// listed.
std::vector<FolderEntry> list_folder_or_none(const std::filesystem::path& dir, std::string_view log_area);

// std::filesystem::weakly_canonical of each path (empty where that fails), resolving each distinct parent
// folder once: a path whose last part is no link is its parent's real path joined with that part.
std::vector<std::filesystem::path> real_paths(const std::vector<std::filesystem::path>& paths);

// Creates `dir` and its parents with `mode` on the folders it creates.
void create_dirs(const std::filesystem::path& dir, unsigned mode = 0755);

// Throws a filesystem_error carrying errno's code for `what` on `path`.
[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path, int err);

}  // namespace tolvar::fs
