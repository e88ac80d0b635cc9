/*
 * Gathers the texts an instance's last run left behind. The log comes first, from the captured
 * output or else from the file on disk, because its text may name the crash report; only without a
 * usable name is the report picked by its time. Files found on disk pass through
 * regular_file_inside, which resolves links and checks the folder, before read_text_tail opens the
 * resolved path. A text that cannot be had stays empty or unset while the others are still looked
 * for.
 */
#include "services/crash/crash_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/crash/crash_patterns.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::crash {
namespace stdfs = std::filesystem;
namespace {

// Closes the descriptor on whichever return read_text_tail takes; a negative value, which is what
// a failed open gives, is left alone.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string joined_lines(const std::vector<launch::CapturedLogLine>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i].line;
  }
  return out;
}

// A report named in the log: used only when it lies in the game's crash-reports folder.
std::optional<stdfs::path> report_named_in_log(const std::string& log, const stdfs::path& game_dir) {
  const auto named = find_crash_report_path(log);
  if (!named || named->empty()) return std::nullopt;
  stdfs::path path(*named);
  if (path.is_relative()) path = game_dir / path;  // the game runs in its folder
  // The joined path is judged by its resolved form, so a name that climbs out with ".." is refused
  // even though it began in the game folder.
  auto inside = regular_file_inside(path, game_dir / "crash-reports");
  if (!inside) log::info("crash", "the crash report named in the log is not in the instance's crash-reports");
  return inside;
}

// The newest report written no earlier than 2 s before the run started (the first one listed on a tie).
std::optional<stdfs::path> newest_report_of_run(const stdfs::path& game_dir, std::uint64_t started_at) {
  const stdfs::path folder = game_dir / "crash-reports";
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<stdfs::path> best;
  std::uint64_t best_time = 0;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::path& path = it->path();
    if (path.extension() != ".txt") continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    const std::uint64_t time = info.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(info.st_mtime);
    // For a run started at 1000, a report from 998 is kept and one from 997 is skipped. The 2 is
    // added to the file's time, not taken from the start, so a start time of 0 or 1 cannot wrap
    // around.
    if (time + 2 < started_at || (best && time <= best_time)) continue;
    // A link out of the folder is passed over.
    if (auto inside = regular_file_inside(path, folder)) {
      // The best time moves only together with an accepted file; otherwise a newer link out of the
      // folder would hide an older report that does count.
      best = std::move(inside);
      best_time = time;
    }
  }
  if (ec) log::info("crash", "listing crash-reports stopped: " + ec.message());
  return best;
}

}  // namespace

std::optional<stdfs::path> regular_file_inside(const stdfs::path& path, const stdfs::path& folder) {
  std::error_code ec;
  const stdfs::path file = stdfs::canonical(path, ec);
  if (ec) return std::nullopt;
  const stdfs::path root = stdfs::canonical(folder, ec);
  if (ec) return std::nullopt;
  if (!stdfs::is_regular_file(file, ec)) return std::nullopt;
  // Compares whole path components: "crash-reports-old/a.txt" seen from "crash-reports" begins
  // with "..", while a plain text prefix test would take it for a file inside.
  const stdfs::path rel = file.lexically_relative(root);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  return file;
}

std::optional<std::string> read_text_tail(const stdfs::path& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe, and O_NOFOLLOW refuses a link
  // as the last component. The type is then checked on the open descriptor, so it is that of the
  // very file being read.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const off_t size = info.st_size;
  const off_t start =
      size > static_cast<off_t>(kCrashFileTail) ? size - static_cast<off_t>(kCrashFileTail) : 0;
  if (::lseek(file.fd, start, SEEK_SET) < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // The file may have grown since its size was taken, so the cut is made again on what was really
  // read.
  if (bytes.size() > kCrashFileTail) bytes.erase(0, bytes.size() - kCrashFileTail);
  return utf8::lossy(bytes);
}

CrashFiles find_crash_files(const instance::MinecraftInstance& instance, const launch::RunningGames& games,
                            const std::optional<launch::LastExit>& last_exit) {
  const stdfs::path game_dir(instance.game_dir);
  CrashFiles files;
  const auto captured = games.get_captured_log(instance.id);
  if (!captured.empty()) {
    files.log = joined_lines(captured);
  } else if (auto log = regular_file_inside(game_dir / "logs" / "latest.log", game_dir)) {
    files.log = read_text_tail(*log).value_or("");
  }

  auto report = report_named_in_log(files.log, game_dir);
  if (!report && last_exit) report = newest_report_of_run(game_dir, last_exit->started_at);
  if (report) {
    if (auto text = read_text_tail(*report)) files.crash_report = CrashReportFile{*report, std::move(*text)};
  }

  if (last_exit && last_exit->pid) {
    const auto name = "hs_err_pid" + std::to_string(*last_exit->pid) + ".log";
    if (auto path = regular_file_inside(game_dir / name, game_dir))
      files.jvm_error_log = read_text_tail(*path);
  }
  return files;
}

}  // namespace tolvar::crash
