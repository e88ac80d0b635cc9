/*
 * Lists, deletes and backs up the world folders below a game folder's saves. Names from callers
 * pass through resolve_world_dir before a world is deleted or backed up. Both of these work in
 * steps that a kill can interrupt: a delete renames the folder before removing it, and a backup
 * writes a part file before giving it its final name. The name checks here recognise what such an
 * interruption leaves, so the name builders and the checks must change together.
 */
#include "services/worlds/worlds.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "services/storage/storage_service.hpp"
#include "services/worlds/level_dat.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/folder_archive.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace tolvar::worlds {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kDeletedWorldPrefix = ".deleted-";

// A world that delete_world has moved out of its place: no longer a world, removed next.
bool is_deleted_world_name(std::string_view name) {
  // The rest of the name must be a version 4 UUID, so a folder the user called \".deleted-old\" is
  // still a world and is not removed.
  return name.starts_with(kDeletedWorldPrefix) && is_uuid_v4_text(name.substr(kDeletedWorldPrefix.size()));
}

std::optional<std::string> icon_data_uri(const stdfs::path& world_dir) {
  const stdfs::path file = world_dir / "icon.png";
  fs::CappedFile read;
  try {
    read = fs::read_file_capped(file, kMaxWorldIconBytes);
  } catch (const stdfs::filesystem_error& e) {
    log::debug("worlds", std::string("icon.png not readable: ") + e.what());
    return std::nullopt;
  }
  if (read.status != fs::CappedFile::Status::ok) {
    log::debug("worlds", "icon.png not shown (not a regular file of at most 1 MiB): " + file.string());
    return std::nullopt;
  }
  const std::string& bytes = read.bytes;
  // The length macro counts a terminating NUL: 3 icon bytes need 4 characters, so 5 are reserved
  // and the last is cut off below.
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return "data:image/png;base64," + encoded;
}

bool has_non_space(std::string_view text) {
  return !utf8::trim(utf8::lossy(text)).empty();
}

WorldInfo describe_world(const stdfs::path& world_dir, std::string folder_name) {
  WorldInfo w;
  w.folder_name = std::move(folder_name);
  const auto level = read_level_dat(world_dir);
  const LevelData* data = level ? &level->Data : nullptr;
  // A missing, undecodable or blank level name falls back to the folder name, so a world always
  // has something to show as long as its folder name is not blank itself.
  w.display_name =
      data && data->LevelName && has_non_space(*data->LevelName) ? *data->LevelName : w.folder_name;
  // Milliseconds become whole seconds: 1700000000999 gives 1700000000. Negative times are left
  // out, since the unsigned cast would turn them into huge ones that sort first.
  if (data && data->LastPlayed && *data->LastPlayed >= 0)
    w.last_played = static_cast<std::uint64_t>(*data->LastPlayed / 1000);
  w.size_bytes = storage::compute_dir_size(world_dir);
  w.icon_data_uri = icon_data_uri(world_dir);
  return w;
}

bool valid_entry_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set of refused characters; a plain literal would
  // end before it. With separators, \".\" and \"..\" refused, the name stays a single entry of its
  // folder.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// "<stem>.zip", then "<stem>-2.zip", "<stem>-3.zip", ...
std::string backup_name(const std::string& stem, int n) {
  return (n == 1 ? stem : stem + "-" + std::to_string(n)) + ".zip";
}

// A backup's part file: "<world>-<seconds>[-<n>].zip.part".
bool is_backup_part_name(std::string_view name) {
  if (!name.ends_with(".zip.part")) return false;
  // Nine is the length of \".zip.part\".
  std::string_view stem = name.substr(0, name.size() - 9);
  // Takes up to two numbers off the end; one is enough. \"Home-1700000000\" loses its number, then
  // has no dash and passes in the second round. \"Home-1700000000-2\" loses both and passes after
  // the loop. \"notes\" fails in the first round.
  for (int numbers = 0; numbers < 2; ++numbers) {
    const auto dash = stem.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == stem.size()) return numbers == 1;
    const std::string_view digits = stem.substr(dash + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return numbers == 1;
    stem = stem.substr(0, dash);
  }
  return true;
}

// Claims the first free number's ".part" file, so two backups never write one file. Throws
// std::filesystem::filesystem_error.
int claim_part_file(const stdfs::path& backups, const std::string& stem) {
  for (int n = 1;; ++n) {
    std::error_code ec;
    // Numbers of finished backups are passed over. If \"<stem>.zip\" and \"<stem>-2.zip.part\"
    // exist, the claim lands on 3.
    if (stdfs::exists(backups / backup_name(stem, n), ec)) continue;
    const stdfs::path part = backups / (backup_name(stem, n) + ".part");
    // O_EXCL makes creating the file the claim itself: of two backups trying one number, one gets
    // the file and the other sees EEXIST and moves on.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return n;
    }
    // Other errors would repeat for each number, so they end the search.
    if (errno != EEXIST) fs::throw_errno("cannot create the backup file", part, errno);
  }
}

// Moves the finished part file to its name, or the next free one; never replaces a backup.
stdfs::path publish(const stdfs::path& part, const stdfs::path& backups, const std::string& stem, int n) {
  for (;; ++n) {
    const stdfs::path target = backups / backup_name(stem, n);
    // A hard link fails with EEXIST when the name is taken, where a rename would replace the older
    // backup. Until the unlink, both names lead to the same finished data.
    if (::link(part.c_str(), target.c_str()) == 0) {
      ::unlink(part.c_str());
      return target;
    }
    if (errno != EEXIST)
      throw error_from_io(std::error_code(errno, std::generic_category()), target.string());
  }
}

}  // namespace

std::vector<WorldInfo> scan_worlds_blocking(const stdfs::path& saves_dir) {
  std::vector<WorldInfo> worlds;
  std::error_code ec;
  stdfs::directory_iterator it(saves_dir, ec);
  // A saves folder that is missing or unreadable gives an empty list, not an error.
  if (ec) {
    log::debug("worlds", "saves not listed: " + ec.message() + ": " + saves_dir.string());
    return worlds;
  }
  // When an increment fails the iterator becomes the end, so the loop stops and the worlds found
  // so far are still returned.
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::path& path = it->path();
    if (is_deleted_world_name(path.filename().native())) continue;
    if (!stdfs::is_directory(path, ec)) {  // follows links; a broken link is no world
      if (ec) log::debug("worlds", "not a world (" + ec.message() + "): " + path.string());
      // Cleared so that a failed look at one entry is not logged below as a failed listing.
      ec.clear();
      continue;
    }
    worlds.push_back(describe_world(path, utf8::lossy(path.filename().native())));
  }
  if (ec) log::debug("worlds", "listing of saves stopped early: " + ec.message());
  // Newest first; worlds without a time count as 0 and go last. Equal times keep the order in
  // which the folder listed them.
  std::stable_sort(worlds.begin(), worlds.end(), [](const WorldInfo& a, const WorldInfo& b) {
    return a.last_played.value_or(0) > b.last_played.value_or(0);
  });
  return worlds;
}

std::vector<WorldInfo> scan_worlds(const stdfs::path& game_dir) {
  return scan_worlds_blocking(game_dir / "saves");
}

Json serialize_world_info(const WorldInfo& w) {
  Json out = Json::object();
  out["folder_name"] = w.folder_name;
  out["display_name"] = w.display_name;
  out["last_played"] = w.last_played ? Json(*w.last_played) : Json(nullptr);
  out["size_bytes"] = w.size_bytes;
  out["icon_data_uri"] = w.icon_data_uri ? Json(*w.icon_data_uri) : Json(nullptr);
  return out;
}

Json serialize_world_list(const std::vector<WorldInfo>& worlds) {
  Json out = Json::array();
  for (const auto& w : worlds) out.push_back(serialize_world_info(w));
  return out;
}

stdfs::path resolve_world_dir(const stdfs::path& game_dir, std::string_view folder_name) {
  // The name is checked before it is joined to the path, so a refused name never reaches the file
  // system.
  if (!valid_entry_name(folder_name))
    throw CommandError(ErrorKind::invalid_input, "Invalid world name.", "path traversal blocked");
  stdfs::path dir = game_dir / "saves" / std::string(folder_name);
  std::error_code ec;
  // Follows links, so a linked world resolves too and callers have to test for links themselves. A
  // failed look is answered as not found.
  if (!stdfs::is_directory(dir, ec)) throw not_found_error("This world");
  return dir;
}

void delete_world(const stdfs::path& game_dir, std::string_view folder_name) {
  const stdfs::path dir = resolve_world_dir(game_dir, folder_name);
  std::error_code ec;
  if (stdfs::is_symlink(dir, ec)) {
    stdfs::remove(dir, ec);  // the link alone
  } else {
    // Moved out of saves/ first, so a kill part way leaves the world whole or gone from the list; the
    // moved folder goes at the next start when a kill leaves it.
    const stdfs::path moved = dir.parent_path() / (std::string(kDeletedWorldPrefix) + random_uuid_v4());
    // The new name lies in the same parent folder, so this is a plain rename without copying, and
    // the random UUID keeps it from meeting an earlier leftover.
    stdfs::rename(dir, moved, ec);
    if (ec) log::warn("worlds", "removing " + dir.string() + " in place: " + ec.message());
    // If the rename failed, the world is removed where it stands; its error is then cleared so
    // that only a failed removal is reported.
    const stdfs::path removed = ec ? dir : moved;
    ec.clear();
    stdfs::remove_all(removed, ec);  // never follows links met inside
  }
  if (ec) throw error_from_io(ec, dir.string());
}

std::size_t remove_unfinished_world_deletes(
    const stdfs::path& game_dir, const std::function<bool(const stdfs::path& folder)>& may_remove) {
  const stdfs::path saves = game_dir / "saves";
  std::size_t removed = 0;
  try {
    for (const auto& entry : fs::list_folder(saves)) {
      // Type and name must both fit, so a plain file with such a name is left alone.
      if (entry.type != stdfs::file_type::directory || !is_deleted_world_name(entry.name)) continue;
      const stdfs::path folder = saves / entry.name;
      // An empty may_remove sets no limit; otherwise it can veto each folder, which then does not
      // count as removed.
      if (may_remove && !may_remove(folder)) continue;
      std::error_code ec;
      stdfs::remove_all(folder, ec);
      if (ec) {
        log::warn("worlds", "not all of " + folder.string() + " was removed: " + ec.message());
        // One stubborn folder does not stop the others. It is not counted, and while it keeps its
        // name a later call finds it again.
        continue;
      }
      ++removed;
    }
  } catch (const stdfs::filesystem_error& e) {
    // A game folder without saves is ordinary and not worth a log line.
    if (e.code() != std::errc::no_such_file_or_directory && e.code() != std::errc::not_a_directory)
      log::debug("worlds", "deleted worlds not looked for in " + saves.string() + ": " + e.code().message());
  }
  return removed;
}

stdfs::path backup_world(const stdfs::path& game_dir, std::string_view folder_name) {
  const stdfs::path world = resolve_world_dir(game_dir, folder_name);
  std::error_code link_ec;
  if (stdfs::is_symlink(world, link_ec))
    throw make_command_error(ErrorKind::unsupported,
                             "This world is a link to a folder elsewhere, so it can't be backed up here.",
                             "the world folder is a symbolic link");
  const stdfs::path backups = game_dir / "backups";
  std::error_code exists_ec;
  // Noted before the folder is created, because only a folder that was absent may be taken away
  // again after a failure. symlink_status makes even a broken link count as present.
  const bool made_backups = !stdfs::exists(stdfs::symlink_status(backups, exists_ec));
  const std::string stem = std::string(folder_name) + "-" + std::to_string(unix_seconds_now());
  int n = 0;
  // Creating the folder and claiming a number are tried up to three times, and only a missing path
  // is worth another try; other errors leave at once.
  for (int attempt = 1;; ++attempt) {
    try {
      fs::create_dirs(backups);
      n = claim_part_file(backups, stem);
      break;
    } catch (const stdfs::filesystem_error& e) {
      // A failed backup beside this one may remove the folder it made between these two steps.
      if (attempt == 3 || e.code() != std::errc::no_such_file_or_directory) throw error_from_io(e);
    }
  }
  // claim_part_file returns just the number, so the path is built again and must match the one it
  // created.
  const stdfs::path part = backups / (backup_name(stem, n) + ".part");
  try {
    write_world_zip(world, part);
    // The final number can be higher than the claimed one if that name was taken while the archive
    // was being written.
    return publish(part, backups, stem, n);
  } catch (...) {
    // Cleanup failures are logged and never replace the error being rethrown.
    std::error_code ec;
    stdfs::remove(part, ec);
    if (ec) log::warn("worlds", "a failed backup's part file stays: " + ec.message());
    // Only an empty folder goes; one another backup is writing into stays.
    if (made_backups && ::rmdir(backups.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
      log::warn("worlds",
                "the backups folder of a failed backup stays: " + std::string(std::strerror(errno)));
    throw;
  }
}

bool is_unfinished_backup_name(std::string_view name) {
  // Checks only the form of the name, not whether such a world exists; unfinished_backup_files
  // gives the stricter test. The second form is a name that archive_of_unfinished_name traces back
  // to a part file.
  if (is_backup_part_name(name)) return true;
  const auto archive = archive_of_unfinished_name(name);
  return archive && is_backup_part_name(*archive);
}

namespace {

// Decimal digits as std::to_string writes a number of at least `least`.
bool is_written_number(std::string_view digits, unsigned least) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // std::to_string writes no leading zeros, so \"07\" is not one of its numbers while \"0\" alone
  // is.
  if (digits.size() > 1 && digits.front() == '0') return false;
  // Two or more digits pass without comparison, which holds as long as `least` is at most 10. With
  // 2, \"1\" fails and \"10\" passes.
  return digits.size() > 1 || static_cast<unsigned>(digits.front() - '0') >= least;
}

// "<world>-<seconds>[-<n>].zip.part" of a world among `worlds`.
bool is_part_of_world(std::string_view name, const std::unordered_set<std::string>& worlds) {
  if (!name.ends_with(".zip.part")) return false;
  const std::string_view stem = name.substr(0, name.size() - 9);
  const auto last = stem.rfind('-');
  if (last == std::string_view::npos || last == 0) return false;
  const std::string_view tail = stem.substr(last + 1);
  // World names may contain dashes and digits, so both readings are tried. \"Home-1700000000-2\"
  // is first read as a world \"Home-1700000000\" saved at second 2; if there is none, the lines
  // below read it as world \"Home\", its seconds and number 2.
  if (is_written_number(tail, 0) && worlds.contains(std::string(stem.substr(0, last)))) return true;
  // With a number: the seconds come before it.
  const std::string_view head = stem.substr(0, last);
  const auto before = head.rfind('-');
  // The number starts at 2 because backup_name writes none for the first archive.
  return before != std::string_view::npos && before > 0 && is_written_number(tail, 2) &&
         is_written_number(head.substr(before + 1), 0) &&
         worlds.contains(std::string(head.substr(0, before)));
}

}  // namespace

UnfinishedFiles unfinished_backup_files(const stdfs::path& game_dir) {
  std::unordered_set<std::string> worlds;
  std::error_code ec;
  // If saves cannot be listed the set stays empty, and then no file counts as unfinished.
  for (stdfs::directory_iterator it(game_dir / "saves", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A world that is a link is never backed up.
    if (it->symlink_status(type_ec).type() == stdfs::file_type::directory)
      worlds.insert(it->path().filename().native());
  }
  UnfinishedFiles files;
  files.folder = game_dir / "backups";
  // The set moves into the predicate, which outlives this call. It is a snapshot: part files of a
  // world deleted before the call do not match and are left alone.
  files.is_unfinished = [worlds = std::move(worlds)](std::string_view name) {
    if (is_part_of_world(name, worlds)) return true;
    const auto archive = archive_of_unfinished_name(name);
    return archive && is_part_of_world(*archive, worlds);
  };
  files.folder_made_for_them = true;
  return files;
}

}  // namespace tolvar::worlds
