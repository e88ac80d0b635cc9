/*
 * Copies another launcher's game folder into a new place, with or without a name filter for
 * entries of the vanilla layout. Real folders are copied as they are met, while folders reached
 * through links wait in a queue until the rest is done. A shared record of entered folders lets
 * each be copied at most once, which also ends link cycles. Unreadable single files are passed
 * over, whereas a full disk or a folder that cannot be listed or created ends the whole copy with
 * an exception.
 */
#include "services/import/foreign_copy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;

namespace {

// Entries must be lower case, as they are compared with a lowered name.
constexpr std::array<std::string_view, 22> kExcludedNames = {"bin",
                                                             "logs",
                                                             "cache",
                                                             "assets",
                                                             "runtime",
                                                             "staging",
                                                             "natives",
                                                             ".fabric",
                                                             "versions",
                                                             "webcache",
                                                             "webcache2",
                                                             "clientid",
                                                             "libraries",
                                                             "downloads",
                                                             "tlauncher",
                                                             "quickplay",
                                                             "sklauncher",
                                                             "skprofiles",
                                                             ".tlauncher",
                                                             "crash-reports",
                                                             "treatment_tags.json",
                                                             "command_history.txt"};
constexpr std::array<std::string_view, 3> kExcludedPrefixes = {"launcher_", "clientid", "tlauncher"};
constexpr std::array<std::string_view, 3> kExcludedSuffixes = {".jar", ".exe", ".log"};

[[noreturn]] void fail(const std::string& what, const stdfs::path& path, const std::error_code& ec) {
  throw error_from_io(stdfs::filesystem_error(what, path, ec));
}

// One copy of one source tree.
class TreeCopy {
 public:
  // The destination must exist before mark_entered can inspect it, and source_real_ must be set
  // before copying starts, as links are judged against it.
  TreeCopy(const stdfs::path& source, const stdfs::path& destination) {
    std::error_code ec;
    stdfs::create_directories(destination, ec);
    if (ec) fail("cannot create folder", destination, ec);
    source_real_ = stdfs::canonical(source, ec);
    if (ec) fail("cannot open folder", source, ec);
    // The destination counts as entered, so a destination inside the source is never copied into itself.
    mark_entered(destination);
    // With the source root entered as well, a link inside the tree that points back to the root is
    // not copied.
    mark_entered(source_real_);
  }

  // Copies the entries of `source` into the existing folder `destination` (`keep` filters their names), then
  // the folders reached only through links: a real folder is copied under its own name even when a link to it
  // is listed first.
  template <typename Keep>
  void copy_tree(const stdfs::path& source, const stdfs::path& destination, Keep&& keep) {
    copy_entries(source, destination, keep);
    // Copying a linked folder may queue further links, so the loop runs until the queue is empty.
    // Example: link "a" leads to sibling folder "z". "a" is queued, "z" is copied as a real
    // folder, and when the turn of "a" comes its target is already entered, so it is dropped. Had
    // "z" not been copied, its contents would land under "a".
    while (!linked_folders_.empty()) {
      auto [from, target] = std::move(linked_folders_.front());
      linked_folders_.pop_front();
      if (!mark_entered(from)) {
        log::debug("import", "a linked folder copied under its own name was not copied again");
        continue;
      }
      copy_folder(from, target);
    }
  }

 private:
  template <typename Keep>
  void copy_entries(const stdfs::path& source, const stdfs::path& destination, Keep&& keep) {
    std::error_code ec;
    stdfs::directory_iterator it(source, ec);
    if (ec) fail("cannot list folder", source, ec);
    copy_listed(std::move(it), destination, keep);
  }

  template <typename Keep>
  void copy_listed(stdfs::directory_iterator it, const stdfs::path& destination, Keep&& keep) {
    std::error_code ec;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        log::warn("import", "a folder entry was passed over: " + ec.message());
        break;
      }
      const stdfs::path name = it->path().filename();
      if (!keep(name.native())) continue;
      copy_entry(*it, destination / name);
    }
  }

  void copy_entry(const stdfs::directory_entry& entry, const stdfs::path& target) {
    std::error_code ec;
    stdfs::path from = entry.path();
    // Links must be tested first, because is_directory follows them and would send a linked folder
    // down the branch for real ones, past the check that its target lies inside the source.
    if (entry.is_symlink(ec)) {
      std::optional<stdfs::path> real = target_inside(from);
      if (!real) return;
      if (stdfs::is_directory(*real, ec)) {
        // Not marked as entered yet: marking here would make the real folder, if listed later,
        // look already copied.
        linked_folders_.emplace_back(from, target);
        return;
      }
      // A link to a file becomes a plain copy of its target under the link's name. Files are not
      // recorded as entered, so the target is also copied where it stands itself.
      from = std::move(*real);
    } else if (entry.is_directory(ec)) {
      if (!mark_entered(from)) {
        log::debug("import", "a folder reached a second time was not copied again");
        return;
      }
      copy_folder(from, target);
      return;
    }
    if (!stdfs::is_regular_file(from, ec)) {  // a socket, FIFO or device is never opened
      log::debug("import", "not a file, not copied: " + from.filename().string());
      return;
    }
    copy_file(from, target);
  }

  // A file that cannot be copied is passed over, leaving no part of it; a full disk ends the copy, as every
  // later file would fail too.
  static void copy_file(const stdfs::path& from, const stdfs::path& target) {
    try {
      fs::copy_regular_file(from, target);
    } catch (const stdfs::filesystem_error& e) {
      // std::errc has no enumerator for an exceeded disk quota, so EDQUOT is compared as a raw
      // number in the error's own category.
      if (e.code() == std::errc::no_space_on_device ||
          e.code() == std::error_code(EDQUOT, e.code().category()))
        throw error_from_io(e);
      log::warn("import", "a file was not copied: " + from.filename().string() + ": " + e.code().message());
    }
  }

  // A folder that is gone by the time it is listed (the other launcher or the user removed it) is passed
  // over.
  void copy_folder(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    // Listing is opened before the target is created, so a folder that has vanished leaves no
    // empty one behind. Other listing errors end the copy.
    stdfs::directory_iterator it(from, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      log::info("import", "a folder gone while it was copied was passed over: " + from.filename().string());
      return;
    }
    if (ec) fail("cannot list folder", from, ec);
    stdfs::create_directories(to, ec);
    if (ec) fail("cannot create folder", to, ec);
    // Names are not filtered below the top level, so "mods/x.jar" is copied even when a top-level
    // "x.jar" is excluded.
    copy_listed(std::move(it), to, [](const std::string&) { return true; });
  }

  // What the link leads to, when that lies inside the source.
  std::optional<stdfs::path> target_inside(const stdfs::path& link) {
    std::error_code ec;
    // canonical also fails on a dangling or circular link, which is then passed over like one
    // leading outside.
    stdfs::path target = stdfs::canonical(link, ec);
    if (!ec && lexically_within(source_real_, target)) return target;
    log::info("import",
              "a link leading out of the copied folder was not followed: " + link.filename().string());
    return std::nullopt;
  }

  // False when the folder was entered before (or cannot be inspected).
  bool mark_entered(const stdfs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    // Device and inode identify the folder whatever path led to it, and stat follows links, so a
    // link and its target yield the same pair. The device is needed because inode numbers repeat
    // across file systems.
    return entered_.insert({st.st_dev, st.st_ino}).second;
  }

  // The source with every link resolved, the form that canonical link targets can be compared
  // with.
  stdfs::path source_real_;
  // Folders already copied or being copied, plus the source and the destination themselves.
  std::set<std::pair<dev_t, ino_t>> entered_;
  // Pairs of link path and copy target, handled first in, first out, so of two links to one folder
  // the earlier queued gets the contents.
  std::deque<std::pair<stdfs::path, stdfs::path>> linked_folders_;
};

// Changes A to Z only, whatever the locale; bytes of non-ASCII letters stay as they are.
std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_excluded_vanilla_entry(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (std::find(kExcludedNames.begin(), kExcludedNames.end(), lower) != kExcludedNames.end()) return true;
  // Nine is the length of "launcher_" and "tlauncher". The shorter "clientid" loses nothing by it:
  // an eight-character name starting with it is that very name, which the exact list has already
  // caught. "Launcher_Profiles.json" is excluded here once lowered.
  if (lower.size() >= 9 && std::any_of(kExcludedPrefixes.begin(), kExcludedPrefixes.end(),
                                       [&](std::string_view p) { return lower.starts_with(p); }))
    return true;
  // Each suffix has four characters, so a file named just ".log" is excluded too.
  return lower.size() >= 4 && std::any_of(kExcludedSuffixes.begin(), kExcludedSuffixes.end(),
                                          [&](std::string_view s) { return lower.ends_with(s); });
}

void copy_foreign_game_dir(const stdfs::path& source, const stdfs::path& destination, bool vanilla_layout) {
  TreeCopy copy(source, destination);
  // The filter sees the names directly inside source, including those of links, and applies only
  // for a vanilla layout; otherwise every name passes.
  copy.copy_tree(source, destination, [&](const std::string& name) {
    return !(vanilla_layout && !name.empty() && is_excluded_vanilla_entry(name));
  });
}

void copy_dir_recursive(const stdfs::path& source, const stdfs::path& destination) {
  TreeCopy copy(source, destination);
  // Without a filter, the rules for links, repeated folders and failed files still hold.
  copy.copy_tree(source, destination, [](const std::string&) { return true; });
}

}  // namespace tolvar::import
