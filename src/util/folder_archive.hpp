// Packs the contents of a folder into a new ZIP archive: world backups, instance export and snapshots.
// Blocking (run it on a pool thread); one call per archive, no shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvar {

struct FolderArchiveOptions {
  // Paths under the source that are left out (an archive written inside the folder it packs), compared with
  // the walked paths as given, so pass them in the source's own form.
  std::vector<std::filesystem::path> skip;
  // A file of 4 GiB or more is written with the ZIP64 extension instead of failing the archive.
  bool large_files = false;
};

// Writes every folder and file below `source` into a new archive at `archive` (parents created): depth first
// in listing order, names relative to `source` with "/" separators, folders stored as "name/" with mode
// 040755, files deflated at level 6 with mode 100644, one DOS time (UTC, taken at the start) on every entry,
// non-ASCII names flagged UTF-8 (a name that is not UTF-8 gets U+FFFD; two names that come out as one fail
// the archive). Links are never followed: a link below `source` is left out, and so are
// sockets, pipes and devices. A file or folder that vanishes while the archive is written (the game or the
// user removed it) is passed over with a log line. A file of 4 GiB or more fails the archive unless
// `large_files` is set. The archive appears only when it is complete; a failure leaves no file at `archive`.
// Throws CommandError.
void write_world_zip(const std::filesystem::path& source, const std::filesystem::path& archive,
                     const FolderArchiveOptions& options = {});

// The archive an unfinished file of write_world_zip stands for, when `file_name` is one: the ZIP writer's
// "<archive>.XXXXXX" (six letters or digits), which a killed run leaves beside the archive, or write_atomic's
// ".<archive>.<12 hex>.tmp" of an empty archive. Answers the archive's file name, else nothing.
std::optional<std::string_view> archive_of_unfinished_name(std::string_view file_name);

}  // namespace tolvar
