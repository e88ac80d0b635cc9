// A restore's swap and its journal, and the start-up step that settles a swap a killed run left.
//
// The journal (".<name>.restore-<tag>.json" beside the game folder) is written whole before anything of the
// game folder moves. It names the entries that come in by device and inode (names need not be UTF-8), the
// version the restore stores and its instance, and whether every new entry is in place. The restore counts
// as done once that mark is written and the instance carries the version; before that the start undoes it.
#include "services/evolution/restore_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json_cursor.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::evolution {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kTagSize = 12;
constexpr std::size_t kAtomicTempTail = 1 + 12 + 4;  // write_atomic's ".<12 hex>.tmp"
constexpr std::string_view kJournalSuffix = ".json";

CommandError io_error(int err, const stdfs::path& path) {
  return error_from_io(std::error_code(err, std::generic_category()), path.string());
}

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

struct Journal {
  std::optional<RestoreCommit> version;  // without its store step
  std::vector<Identity> incoming;
  bool in_place = false;
};

std::string serialize_journal(const Journal& journal) {
  Json out = Json::object();
  if (journal.version) {
    const RestoreCommit& v = *journal.version;
    Json version = Json::object();
    version["instance_id"] = v.instance_id;
    version["minecraft_version"] = v.minecraft_version;
    version["loader"] = instance::serialize_loader_field(v.loader);
    version["loader_version"] = json::or_null(v.loader_version);
    out["version"] = std::move(version);
  } else {
    out["version"] = nullptr;
  }
  Json incoming = Json::array();
  for (const Identity& id : journal.incoming)
    incoming.push_back({{"device", id.device}, {"inode", id.inode}});
  out["incoming"] = std::move(incoming);
  out["in_place"] = journal.in_place;
  return json::dump_pretty(out);
}

RestoreCommit read_version(json::Cursor& c) {
  static constexpr std::array<std::string_view, 4> kKeys{"instance_id", "minecraft_version", "loader",
                                                         "loader_version"};
  RestoreCommit v;
  json::read_record(c, kKeys, {0, 1, 2}, v.instance_id, v.minecraft_version,
                    json::with(v.loader,
                               [](json::Cursor& cursor) {
                                 const auto loader = instance::parse_loader_name(cursor.read_string());
                                 if (!loader) throw cursor.error("unknown loader");
                                 return *loader;
                               }),
                    v.loader_version);
  return v;
}

Identity read_identity(json::Cursor& c) {
  static constexpr std::array<std::string_view, 2> kKeys{"device", "inode"};
  Identity id;
  json::read_record(c, kKeys, {0, 1}, id.device, id.inode);
  return id;
}

Journal parse_journal(std::string_view text) {
  return json::read_text(text, [](json::Cursor& c) {
    static constexpr std::array<std::string_view, 3> kKeys{"version", "incoming", "in_place"};
    Journal j;
    json::read_record(c, kKeys, {0, 1, 2}, json::with(j.version, json::nullable(read_version)),
                      json::with(j.incoming, json::list_of(read_identity)), j.in_place);
    return j;
  });
}

std::optional<Journal> read_journal(const stdfs::path& file) {
  try {
    return parse_journal(fs::read_file(file, 64 << 20));
  } catch (const JsonError& e) {
    log::error("evolution", file.string() + " is not usable: " + e.describe_without_values());
  } catch (const std::exception& e) {
    log::error("evolution", "cannot read " + file.string() + ": " + describe_failure(e));
  }
  return std::nullopt;
}

void write_journal(const RestoreSite& site, const Journal& journal) {
  try {
    fs::write_atomic(site.journal(), serialize_journal(journal), 0600);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
}

bool lexists(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The names in `dir` ("." and ".." left out); throws CommandError.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  try {
    for (auto& entry : fs::list_folder(dir)) names.push_back(std::move(entry.name));
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  return names;
}

// Makes the renames into `dir` last before a mark that relies on them is written.
void sync_folder(const stdfs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw io_error(err, dir);
  }
  ::close(fd);
}

// rename() that never replaces an entry at `to` (where the file system cannot say so atomically, `to` is
// looked at first). Answers whether it moved.
bool move_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (lexists(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_tree(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (!ec) return true;
  log::warn("evolution", "cannot remove " + dir.string() + ": " + ec.message());
  return false;
}

// Removes the journal once nothing else of the site is left; answers whether the site is gone.
bool drop_journal(const RestoreSite& site) {
  if (lexists(site.staging()) || lexists(site.aside())) {
    log::error("evolution",
               "an interrupted restore stays to be settled at the next start: " + site.journal().string());
    return false;
  }
  if (::unlink(site.journal().c_str()) != 0 && errno != ENOENT) {
    log::error("evolution", "cannot remove " + site.journal().string() + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// The restore is done: the old entries and what is left of the unpack folder go.
bool finish(const RestoreSite& site) {
  remove_tree(site.aside());
  remove_tree(site.staging());
  return drop_journal(site);
}

// The restore is undone: every entry the journal says came in goes back to the unpack folder (removed with
// it), then every old entry back into the game folder. Each step is taken again by a later call, so a kill
// here is settled by the next start. An old entry whose name the game folder holds again (made meanwhile)
// stays aside, and so does the journal.
bool undo(const RestoreSite& site, const Journal& journal) {
  const stdfs::path& game = site.game_dir;
  for (const stdfs::path& dir : {game, site.staging()}) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      log::error("evolution", "cannot make " + dir.string() + ": " + std::strerror(errno));
      return false;
    }
  }
  try {
    // The new entries come in only once the old-entries folder stands, and go back out before it goes; the
    // kept folders never come in. Else an entry with a named identity is one made since (its inode reused).
    const bool swapped = lexists(site.aside());
    for (const auto& name : swapped ? names_in(game) : std::vector<std::string>{}) {
      if (is_kept_by_restore(name)) continue;
      const auto id = identity_of(game / name);
      if (!id || std::find(journal.incoming.begin(), journal.incoming.end(), *id) == journal.incoming.end())
        continue;
      if (!move_no_replace(game / name, site.staging() / name)) remove_tree(game / name);
    }
    if (lexists(site.aside())) {
      for (const auto& name : names_in(site.aside())) {
        if (!move_no_replace(site.aside() / name, game / name))
          log::error("evolution",
                     "cannot move back " + (site.aside() / name).string() + ": " + std::strerror(errno));
      }
    }
  } catch (const std::exception& e) {
    log::error("evolution", "an interrupted restore was not undone: " + describe_failure(e));
    return false;
  }
  remove_tree(site.staging());
  if (lexists(site.aside()) && ::rmdir(site.aside().c_str()) != 0)
    log::error("evolution", "old entries of an interrupted restore kept in " + site.aside().string());
  return drop_journal(site);
}

// Moves each name from one folder to another, stopping at the first failure (which it throws).
void move_entries(const std::vector<std::string>& names, const stdfs::path& from, const stdfs::path& to) {
  for (const auto& name : names)
    if (::rename((from / name).c_str(), (to / name).c_str()) != 0) throw io_error(errno, from / name);
}

// The parts of a name beside a game folder: ".<dir name>.<what>-<tag>", and for a journal ".json" after it.
struct NameBeside {
  std::string_view dir_name;
  std::string_view what;  // "restore" or "replaced"
  std::string_view tag;
  bool journal = false;
};

std::optional<NameBeside> parse_name_beside(std::string_view name) {
  NameBeside out;
  if (name.ends_with(kJournalSuffix)) {
    name.remove_suffix(kJournalSuffix.size());
    out.journal = true;
  }
  if (name.size() < 1 + 1 + kTagSize || name.front() != '.') return std::nullopt;
  out.tag = name.substr(name.size() - kTagSize);
  if (!is_lower_hex(out.tag, kTagSize)) return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - 1 - kTagSize);
  for (const std::string_view what : {std::string_view("restore"), std::string_view("replaced")}) {
    const std::string tail = "." + std::string(what) + "-";
    if (rest.size() > tail.size() && rest.ends_with(tail)) {
      out.dir_name = rest.substr(0, rest.size() - tail.size());
      out.what = what;
      if (out.journal && what != "restore") return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

// An old-entries folder of an earlier build, which wrote no journal: its entries go back where the game
// folder holds no entry of that name (the folder itself when the game folder is gone). Answers whether it is
// gone.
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
    names = names_in(aside);
  } catch (const std::exception& e) {
    log::error("evolution", "cannot list " + aside.string() + ": " + describe_failure(e));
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

// False only for a folder listed empty.
bool may_hold_entries(const stdfs::path& dir) {
  try {
    return !fs::list_folder(dir).empty();
  } catch (const stdfs::filesystem_error&) {
    return true;
  }
}

// The tags of what was found beside one game folder, and the unfinished files of its journals' writes.
struct Leftovers {
  std::set<std::string> staging, aside, journal;
  std::vector<stdfs::path> journal_temps;
};

bool carries(const std::vector<const instance::MinecraftInstance*>& owners, const RestoreCommit& v) {
  return std::any_of(owners.begin(), owners.end(), [&](const instance::MinecraftInstance* i) {
    return i->id == v.instance_id && i->minecraft_version == v.minecraft_version && i->loader == v.loader &&
           i->loader_version == v.loader_version;
  });
}

// Settles every restore left beside `game_dir` (owned by `owners`); answers how many were.
std::size_t settle(const stdfs::path& game_dir, const Leftovers& found,
                   const std::vector<const instance::MinecraftInstance*>& owners) {
  std::size_t settled = 0;
  for (const auto& temp : found.journal_temps)
    if (::unlink(temp.c_str()) != 0) log::warn("evolution", "cannot remove " + temp.string());
  for (const auto& tag : found.journal) {
    const RestoreSite site{game_dir, tag};
    const auto journal = read_journal(site.journal());
    if (!journal) continue;  // an unreadable journal is never acted on, nor is what it names
    const bool done = journal->in_place && (!journal->version || carries(owners, *journal->version));
    log::warn("evolution", std::string(done ? "finishing" : "undoing") + " an interrupted restore of " +
                               game_dir.string());
    if (done ? finish(site) : undo(site, *journal)) ++settled;
  }
  const auto unjournaled = [&](const std::string& tag) { return !found.journal.contains(tag); };
  // An earlier build emptied its unpack folder by the swap and removed it only after the old entries, so an
  // emptied one beside them means the swap was complete; anything else may be a swap that failed.
  bool emptied = false, filled = false;
  for (const auto& tag : found.staging) {
    if (!unjournaled(tag)) continue;
    (may_hold_entries(RestoreSite{game_dir, tag}.staging()) ? filled : emptied) = true;
  }
  const bool complete = emptied && !filled && lexists(game_dir);
  for (const auto& tag : found.aside) {
    if (!unjournaled(tag)) continue;
    const stdfs::path aside = RestoreSite{game_dir, tag}.aside();
    if (complete ? remove_tree(aside) : put_back_aside(aside, game_dir)) ++settled;
  }
  for (const auto& tag : found.staging)
    if (unjournaled(tag) && remove_tree(RestoreSite{game_dir, tag}.staging())) ++settled;
  return settled;
}

}  // namespace

bool is_kept_by_restore(const std::string_view name) {
  for (const std::string_view kept :
       {std::string_view("saves"), std::string_view("screenshots"), std::string_view("backups")}) {
    if (name.size() == kept.size() && std::equal(name.begin(), name.end(), kept.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return true;
  }
  return false;
}

RestoreSite RestoreSite::fresh(const stdfs::path& game_dir) {
  return RestoreSite{game_dir, new_evolution_id().substr(0, kTagSize)};
}

stdfs::path RestoreSite::staging() const {
  return game_dir.parent_path() / ("." + game_dir.filename().string() + ".restore-" + tag);
}

stdfs::path RestoreSite::aside() const {
  return game_dir.parent_path() / ("." + game_dir.filename().string() + ".replaced-" + tag);
}

stdfs::path RestoreSite::journal() const {
  return staging().string() + std::string(kJournalSuffix);
}

void swap_in_snapshot(const RestoreSite& site, const stdfs::path& keep, const RestoreCommit* commit) {
  const stdfs::path& game_dir = site.game_dir;
  std::vector<std::string> old_names, kept;
  for (auto& name : names_in(game_dir)) {
    const bool keep_it =
        is_kept_by_restore(name) || (!keep.empty() && lexically_within(game_dir / name, keep));
    (keep_it ? kept : old_names).push_back(std::move(name));
  }
  Journal journal;
  std::vector<std::string> incoming;
  for (auto& name : names_in(site.staging())) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    const auto id = identity_of(site.staging() / name);
    if (!id) throw io_error(errno, site.staging() / name);
    journal.incoming.push_back(*id);
    incoming.push_back(std::move(name));
  }
  if (commit) {
    journal.version = *commit;
    journal.version->store = nullptr;
  }

  write_journal(site, journal);
  try {
    if (::mkdir(site.aside().c_str(), 0700) != 0) throw io_error(errno, site.aside());
    move_entries(old_names, game_dir, site.aside());
    move_entries(incoming, site.staging(), game_dir);
    sync_folder(site.aside());
    sync_folder(game_dir);
    journal.in_place = true;
    write_journal(site, journal);
    if (commit && commit->store) commit->store();
  } catch (...) {
    if (!undo(site, journal)) log::error("evolution", "a failed restore is undone at the next start");
    throw;
  }
  finish(site);
}

std::size_t recover_interrupted_restores(const std::vector<instance::MinecraftInstance>& stored) {
  // The game folders (by name) in each real folder holding some, so each such folder is listed once.
  struct Target {
    stdfs::path game_dir;
    std::vector<const instance::MinecraftInstance*> owners;
    Leftovers found;
  };
  struct Holder {
    stdfs::path folder;
    std::unordered_map<std::string, Target> targets;
  };
  std::unordered_map<std::string, Holder> by_parent;
  std::vector<stdfs::path> game_dirs;
  game_dirs.reserve(stored.size());
  for (const auto& instance : stored) game_dirs.emplace_back(instance.game_dir);
  const std::vector<stdfs::path> real = fs::real_paths(game_dirs);
  for (std::size_t i = 0; i < game_dirs.size(); ++i) {
    std::error_code ec;
    stdfs::path target = real[i].empty() ? stdfs::absolute(game_dirs[i], ec).lexically_normal() : real[i];
    const std::string& text = target.native();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size()) continue;
    const std::string parent = text.substr(0, slash == 0 ? 1 : slash);
    Holder& holder = by_parent[parent];
    if (holder.folder.empty()) holder.folder = parent;
    Target& t = holder.targets[text.substr(slash + 1)];
    if (t.game_dir.empty()) t.game_dir = std::move(target);
    t.owners.push_back(&stored[i]);
  }
  std::size_t settled = 0;
  for (auto& [key, holder] : by_parent) {
    std::vector<fs::FolderEntry> entries;
    try {
      entries = fs::list_folder(holder.folder);
    } catch (const stdfs::filesystem_error& e) {
      log::debug("evolution", "restore leftovers not looked for: " + describe_failure(e));
    }
    for (const auto& entry : entries) {
      // write_atomic's unfinished file of a journal: ".<journal name>.<12 hex>.tmp".
      const bool temp = fs::is_atomic_temp_name(entry.name);
      const auto leftover = parse_name_beside(
          temp ? std::string_view(entry.name).substr(1, entry.name.size() - 1 - kAtomicTempTail)
               : entry.name);
      if (!leftover || (temp && (!leftover->journal || entry.type != stdfs::file_type::regular))) continue;
      const auto target = holder.targets.find(std::string(leftover->dir_name));
      if (target == holder.targets.end()) continue;
      const std::string tag(leftover->tag);
      Leftovers& found = target->second.found;
      if (temp) {
        found.journal_temps.push_back(holder.folder / entry.name);
      } else if (leftover->journal) {
        if (entry.type == stdfs::file_type::regular) found.journal.insert(tag);
      } else if (entry.type == stdfs::file_type::directory) {
        (leftover->what == "restore" ? found.staging : found.aside).insert(tag);
      }
    }
    for (const auto& [name, target] : holder.targets) {
      const Leftovers& f = target.found;
      if (!f.staging.empty() || !f.aside.empty() || !f.journal.empty() || !f.journal_temps.empty())
        settled += settle(target.game_dir, f, target.owners);
    }
  }
  return settled;
}

}  // namespace tolvar::evolution
