// Unpacks ZIP and gzip-compressed tar archives below a target folder without ever writing outside it: every
// entry name goes through join_within_base, links are kept only when they point inside, no entry is written
// through a link, the unpacked size and entry count are capped, and no owner,
// setuid/setgid bit or device node is restored. Used by runtime provisioning, modpacks and mod loaders.
// Synchronous; callers keep two unpackings out of one folder.
#pragma once

#include <cstdint>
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
  // Bomb limits: bytes of all unpacked files together, and entries (skipped ones included).
  std::uint64_t max_total_bytes = 4ULL << 30;
  std::uint64_t max_entries = 200'000;
};

// Going over a limit throws CommandError (kind parse) "The archive unpacks to more than the launcher
// allows.". On any failure everything this call created below `target` is removed again.
//
// Each file entry becomes a plain file (0644, executable when the archive marks it so); directory entries
// are skipped, folders arise as parents of files. Throws CommandError: an unreadable archive or entry gives
// `corrupt_message`; file-system failures and damaged entry data give "A file operation failed.".
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                 const ExtractOptions& options);

// Directories, regular files (permission bits without setuid/setgid/sticky, modification time), and
// symbolic and hard links; devices, FIFOs and sockets are skipped. A symbolic link is kept only when its
// target, read as text from the link's place, stays inside the target folder whatever the folder holds: not
// absolute, and its ".." parts all lead (no ".." after a name, which a later link could turn around). A hard
// link is kept only when it names a regular file of the archive already unpacked. No entry is written
// through a link: a link among an entry's folders skips the entry. Throws CommandError as extract_zip does; a
// damaged header or gzip stream gives `corrupt_message`.
void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target,
                    const ExtractOptions& options);

}  // namespace tolvar
