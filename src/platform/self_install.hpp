// Installing an update on Linux: the verified package replaces the launcher's own executable (written
// privately beside it, the old file kept as "<name>.previous", swapped in by rename), and the restart into
// it by execv. Failures are self_update::UpdaterError (other). Any thread; one install at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/self_update.hpp"

namespace tolvar::self_update {

// The running executable, read from /proc/self/exe on the first call (call it at start-up, before an update
// could replace the file); empty when it cannot be read.
const std::filesystem::path& running_executable();

// "<name>.previous" beside `executable`.
std::filesystem::path previous_path(const std::filesystem::path& executable);

// Writes `package` to a new private file in the executable's folder (O_CREAT|O_EXCL, 0700, fsync), keeps
// the current file as "<name>.previous" (hard link), makes the new file 0755 and renames it over the
// executable, then syncs the folder. A folder that cannot be written fails before anything changes.
void install_executable(const std::filesystem::path& executable, std::string_view package);

// The same with a downloaded package, copied piece by piece from its open file and verified again against its
// signature on the way: a file changed since its download fails (UpdaterError, signature kinds) before
// anything changes.
void install_executable(const std::filesystem::path& executable, const PackageFile& package);

// Removes from the executable's folder the private files of installs a kill cut short: regular files named
// exactly ".<name>.update-<16 hex>" (as install_executable names them), when `may_remove` allows. Links are
// not followed. Answers how many were removed; never throws.
std::size_t remove_unfinished_installs(
    const std::filesystem::path& executable,
    const std::function<bool(const std::filesystem::path& file)>& may_remove = {});

// Renames "<name>.previous" back over the executable.
void restore_previous(const std::filesystem::path& executable);

// Marks every descriptor above standard error close-on-exec and execs `executable` with `args` (args[0]
// included). Answers only when execv fails, with the system's text.
std::string restart_into(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace tolvar::self_update
