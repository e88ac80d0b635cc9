// Unpacks ZIP and gzip-compressed tar archives below a target folder without ever writing outside it: every
// entry name goes through join_within_base, links are kept only when they point inside, and no owner,
// setuid/setgid bit or device node is restored. Used by runtime provisioning, modpacks and mod loaders.
// Synchronous; callers keep two unpackings out of one folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

struct ExtractOptions {
  // The CommandError message for an archive that cannot be read ("The downloaded Java runtime is
  // corrupted.").
  std::string corrupt_message;
  // Maps an entry's stored name to the relative name to place it at; nothing skips the entry. Unset: the
  // stored name itself. Also applied to the names that hard links refer to.
  std::function<std::optional<std::string>(std::string_view)> map_name;
};

// Each file entry becomes a plain file (0644, executable when the archive marks it so); directory entries
// are skipped, folders arise as parents of files. Throws CommandError: an unreadable archive or entry gives
// `corrupt_message`; file-system failures and damaged entry data give "A file operation failed.".
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                 const ExtractOptions& options);

// Directories, regular files (permission bits without setuid/setgid/sticky, modification time), and
// symbolic and hard links whose targets stay inside the target folder; devices, FIFOs and sockets are
// skipped. Throws CommandError as extract_zip does; a damaged header or gzip stream gives `corrupt_message`.
void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target,
                    const ExtractOptions& options);

}  // namespace tolvar
