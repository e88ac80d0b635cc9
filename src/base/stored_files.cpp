/*
 * Reads stored JSON and record files, telling a missing file from a damaged one, and keeps a
 * damaged one under a new name before a save replaces it. read_stored_json and read_record_file
 * report the state; replace_keeping_damaged and FirstSaveGuard act on it through keep_file_aside.
 * The copy must exist before the new text is written, so a failure to keep it throws and stops the
 * save.
 */
#include "base/stored_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

// lstat does not follow links, so a symbolic link is not a plain file, even when it leads to one.
bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::optional<Json> read_stored_json(const std::filesystem::path& path, bool& unusable) {
  unusable = false;
  std::string bytes;
  try {
    bytes = fs::read_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    // A missing file leaves this false and is logged at debug level only, as on a first start.
    unusable = is_plain_file(path);
    log::write(unusable ? log::Level::warn : log::Level::debug, "stored-files",
               "cannot read " + path.string() + ": " + e.code().message());
    return std::nullopt;
  }
  try {
    return json::parse_strict(bytes);
  } catch (const std::exception& e) {
    unusable = is_plain_file(path);
    log::warn("stored-files", path.string() + " is not valid JSON: " + describe_failure(e));
    return std::nullopt;
  }
}

std::filesystem::path keep_file_aside(const std::filesystem::path& path) {
  const std::string base = path.filename().string() + ".invalid-" + utc_stamp();
  // The stamp counts whole seconds, so two files kept within one second collide; the second gets
  // "-2", the next "-3". Both link and copy refuse an existing target, so no earlier kept file is
  // overwritten.
  for (int n = 1;; ++n) {
    std::filesystem::path target = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    // A hard link keeps the original in place until the atomic replace; copy where links are not possible.
    if (::link(path.c_str(), target.c_str()) == 0) return target;
    int err = errno;
    if (err == EEXIST) continue;
    // The source is gone, so a copy could not succeed either.
    if (err == ENOENT) fs::throw_errno("cannot keep the unusable file", path, err);
    std::error_code ec;
    if (std::filesystem::copy_file(path, target, std::filesystem::copy_options::none, ec)) return target;
    if (ec == std::errc::file_exists) continue;
    throw std::filesystem::filesystem_error("cannot keep the unusable file", path, target, ec);
  }
}

void replace_keeping_damaged(const std::filesystem::path& path, const std::string& text,
                             const std::function<bool()>& damaged, std::string_view area) {
  try {
    // The check, the keeping and the write share one try block: a filesystem error in the first
    // two skips the write and reaches the caller as a CommandError.
    if (damaged()) {
      const auto kept = keep_file_aside(path);
      log::warn(area, "kept the unreadable " + path.string() + " as " + kept.string());
    }
    fs::write_atomic(path, text);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
}

RecordFileState read_record_file(const std::filesystem::path& path, std::string_view area, bool quiet,
                                 const std::function<void(std::string_view)>& parse) {
  std::string bytes;
  try {
    bytes = fs::read_file(path, fs::kMaxGameRecordBytes);
  } catch (const std::filesystem::filesystem_error& e) {
    // Nothing stands there, so this is no fault and is not logged.
    if (e.code() == std::errc::no_such_file_or_directory) return RecordFileState::missing;
    if (!quiet) log::warn(area, "cannot read " + path.string() + ": " + e.code().message());
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ? RecordFileState::damaged
                                                                              : RecordFileState::missing;
  }
  try {
    parse(bytes);
    return RecordFileState::ok;
  } catch (const JsonError& e) {
    // Only JsonError means damaged; anything else parse throws passes on to the caller.
    if (!quiet) log::warn(area, path.string() + " is unreadable: " + e.describe_without_values());
    return RecordFileState::damaged;
  }
}

void FirstSaveGuard::before_save() {
  std::lock_guard lock(mutex_);
  if (!pending_) return;
  if (!is_plain_file(path_)) {
    // Replaced or removed from outside since start-up: nothing of ours left to keep.
    pending_ = false;
    return;
  }
  // When this throws, pending_ stays true, so the next save tries again. Once it succeeds, later
  // saves return at the first check.
  kept_ = keep_file_aside(path_);
  pending_ = false;
}

std::optional<std::filesystem::path> FirstSaveGuard::kept_as() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace tolvar
