/*
 * Moves installed content files between their folder and its .disabled sub-folder, and edits the
 * resourcePacks line of options.txt. A batch works inside modify_installed_mods: each file is
 * renamed and its flag set in memory, the pack order is rewritten once, then the records are
 * saved. ToggleRun carries what was moved through these steps, so a failed save can put the order
 * and the files back. Changes to the order go through write_resourcepack_order, which takes the
 * game-folder lock again while its callers here already hold it, so that lock must allow re-entry
 * by its holder.
 */
#include "services/mods/content_toggle.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "services/mods/installed_content.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::mods {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kPackKey = "resourcePacks:";
// Entries with this prefix name pack files; the functions here that change the order leave other
// entries, such as vanilla, as they are.
constexpr std::string_view kFilePrefix = "file/";

stdfs::path options_path(const instance::MinecraftInstance& instance) {
  return stdfs::path(instance.game_dir) / "options.txt";
}

// options.txt as text: nothing when it is missing; throws CommandError when it exists but cannot be read or
// is not UTF-8, so no writer replaces lines it could not see.
std::optional<std::string> read_options_for_change(const stdfs::path& path) {
  std::string text;
  try {
    text = fs::read_file(path);
  } catch (const stdfs::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw error_from_io(e);
  }
  if (!utf8::is_valid(text)) {
    throw make_command_error(ErrorKind::file, "A file operation failed.",
                             "options.txt is not UTF-8 text; left unchanged");
  }
  return text;
}

// The views point into `text`, which must outlive them. A final newline adds no empty last line:
// "a\r\n\nb\n" gives "a", "" and "b". A carriage return is dropped only in front of a newline, so
// one at the very end of the text stays.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Blank text comes back empty, which parse_pack_value uses to test one character at a time.
std::string_view trim_space(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The entries of one resourcePacks value: quoted entries may hold commas and escaped quotes/backslashes.
std::vector<std::string> parse_pack_value(std::string_view value) {
  value = trim_space(value);
  while (value.starts_with('[')) value.remove_prefix(1);
  while (value.ends_with(']')) value.remove_suffix(1);
  std::vector<std::string> entries;
  std::size_t i = 0;
  // The bound is <= because a finished scan sets i to size + 1, while a trailing comma leaves i at
  // size and takes one more round that yields an empty entry. For "a","b" (7 characters) i goes 0,
  // 4, 8 and the loop ends.
  while (i <= value.size()) {
    while (i < value.size() && trim_space(value.substr(i, 1)).empty()) ++i;
    std::string entry;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) ++i;
        entry.push_back(value[i++]);
      }
      if (i < value.size()) ++i;  // closing quote
      // Text between the closing quote and the next comma is skipped. The search starts after the
      // quote, so a comma inside a quoted name does not split it.
      const auto comma = value.find(',', i);
      i = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    } else {
      const auto comma = value.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? value.size() : comma;
      entry = std::string(trim_space(value.substr(i, end - i)));
      i = end + 1;
    }
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

// The inverse of parse_pack_value: vanilla and file/a"b.zip become
// resourcePacks:["vanilla","file/a\"b.zip"]. An empty list gives resourcePacks:[].
std::string pack_line(const std::vector<std::string>& entries) {
  std::string line(kPackKey);
  line += '[';
  for (std::size_t n = 0; n < entries.size(); ++n) {
    if (n > 0) line += ',';
    line += '"';
    for (char c : entries[n]) {
      if (c == '\\' || c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  line += ']';
  return line;
}

// Renames without replacing a file already at `to`.
void rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // Kept at once, as later calls may overwrite errno.
  const int err = errno;
  // EINVAL is the answer of a file system that lacks the flag, ENOSYS that of a kernel without the
  // call. Other errors, EEXIST among them, are real failures and must not reach the plain rename
  // below, which would replace the target.
  if (err != EINVAL && err != ENOSYS) fs::throw_errno("cannot move content file", from, err);
  // A file system without the flag: check, then rename.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at `to` also counts as a file in the
  // way.
  if (stdfs::exists(stdfs::symlink_status(to, ec))) fs::throw_errno("cannot move content file", to, EEXIST);
  stdfs::rename(from, to);
}

}  // namespace

// Falls back to the single entry vanilla when options.txt is missing, unreadable, not UTF-8 or has
// no resourcePacks line; a line with an empty list gives an empty result. The fallback cannot
// overwrite a file that was unreadable here and still is: write_resourcepack_order reads it again
// and throws.
std::vector<std::string> read_resourcepack_order(const instance::MinecraftInstance& instance) {
  const stdfs::path path = options_path(instance);
  std::string text;
  try {
    text = fs::read_file(path);
  } catch (const stdfs::filesystem_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory) {
      log::warn("content", "cannot read " + path.string() + ": " + e.code().message());
    }
    return {"vanilla"};
  }
  if (!utf8::is_valid(text)) return {"vanilla"};
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with(kPackKey)) return parse_pack_value(line.substr(kPackKey.size()));
  }
  return {"vanilla"};
}

void write_resourcepack_order(const instance::MinecraftInstance& instance,
                              const std::vector<std::string>& entries) {
  // pack_line does not escape line breaks, so one in a name would split the entry and turn its
  // rest into another options.txt line. This is checked before the lock is taken or a file
  // touched.
  for (const auto& entry : entries) {
    if (entry.find_first_of("\r\n") != std::string::npos)
      throw CommandError(ErrorKind::invalid_input, "Invalid file name.", "line break in a pack name");
  }
  const stdfs::path path = options_path(instance);
  auto lock = lock_game_dir(instance.game_dir);
  // Read under the lock and just before the write, so the other settings are carried over from the
  // current file and not from an earlier copy.
  const std::optional<std::string> text = read_options_for_change(path);
  const std::string new_line = pack_line(entries);
  std::string out;
  bool replaced = false;
  for (std::string_view line : split_lines(text ? *text : std::string_view{})) {
    // Each resourcePacks line is replaced where it stands, so the order of the settings is kept.
    if (line.starts_with(kPackKey)) {
      out += new_line;
      replaced = true;
    } else {
      out += line;
    }
    // Lines come from split_lines without their endings, so CRLF files are rewritten with plain
    // newlines and a last line without one gains it.
    out += '\n';
  }
  if (!replaced) out += new_line + "\n";
  try {
    fs::write_atomic(path, out);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
}

// The lock spans the read and the write, otherwise another holder's change between the two would
// be lost.
void add_resourcepack_to_order(const instance::MinecraftInstance& instance, std::string_view file_name) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<std::string> order = read_resourcepack_order(instance);
  const std::string entry = std::string(kFilePrefix) + std::string(file_name);
  if (std::find(order.begin(), order.end(), entry) != order.end()) return;
  // A new pack goes in front of the first file entry: adding b.zip to vanilla, file/a.zip gives
  // vanilla, file/b.zip, file/a.zip. With no file entry find_if returns end() and the pack is
  // appended.
  auto first_file = std::find_if(order.begin(), order.end(),
                                 [](const std::string& e) { return e.starts_with(kFilePrefix); });
  order.insert(first_file, entry);
  write_resourcepack_order(instance, order);
}

void remove_resourcepack_from_order(const instance::MinecraftInstance& instance, std::string_view file_name) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<std::string> order = read_resourcepack_order(instance);
  const std::string entry = std::string(kFilePrefix) + std::string(file_name);
  // Removes duplicates of the entry too. When there is none, the order is still written back.
  std::erase(order, entry);
  write_resourcepack_order(instance, order);
}

std::vector<std::string> resourcepack_order_for_page(const instance::MinecraftInstance& instance) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<std::string> tracked;
  // A pack counts here only when it has a record and is turned on; file entries in options.txt
  // without such a record are left out of the result.
  for (const auto& mod : load_installed_mods(instance)) {
    if (mod.project_type == content::ProjectType::resourcepack && mod.enabled)
      tracked.push_back(mod.file_name);
  }
  std::vector<std::string> listed;
  for (const auto& entry : read_resourcepack_order(instance)) {
    if (!entry.starts_with(kFilePrefix)) continue;
    std::string name = entry.substr(kFilePrefix.size());
    if (std::find(tracked.begin(), tracked.end(), name) != tracked.end()) listed.push_back(std::move(name));
  }
  // A copy of what options.txt listed, so the lookups below do not depend on names inserted
  // meanwhile. With tracked a, b, c and only b listed, the list grows from b to a, b and then c,
  // a, b.
  const std::vector<std::string> in_line = listed;
  for (const auto& name : tracked) {
    if (std::find(in_line.begin(), in_line.end(), name) == in_line.end()) listed.insert(listed.begin(), name);
  }
  return listed;
}

void set_resourcepack_file_order(const instance::MinecraftInstance& instance,
                                 const std::vector<std::string>& files) {
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<std::string> order;
  // File entries are dropped here and come back only through `files`, so a pack missing from that
  // list leaves the order. With vanilla, file/a, x stored and files b, a, the result is vanilla,
  // x, file/b, file/a.
  for (auto& entry : read_resourcepack_order(instance)) {
    if (!entry.starts_with(kFilePrefix)) order.push_back(std::move(entry));
  }
  for (const auto& name : files) order.push_back(std::string(kFilePrefix) + name);
  write_resourcepack_order(instance, order);
}

namespace {

// One finished rename. `change` is the index into the caller's list, and so into the outcomes;
// `from` and `to` are in the direction the file was moved, and undoing swaps them.
struct MovedFile {
  std::size_t change = 0;
  stdfs::path from;
  stdfs::path to;
};

struct PackChange {
  std::string file_name;
  bool enabled = true;
};

// What one run of changes keeps between its items.
struct ToggleRun {
  // Caches the guarded folders, so a batch does not build one again for each item.
  ContentFiles files;
  std::vector<stdfs::path> made;  // the disabled folders already created
  std::vector<MovedFile> moved;
  std::vector<PackChange> packs;
};

// Moves one item's file and sets its flag in `mods` (`by_id`: the first record of each id); throws
// CommandError.
void toggle_one(const instance::MinecraftInstance& instance, std::vector<InstalledMod>& mods,
                const std::unordered_map<std::string_view, std::size_t>& by_id, const ContentToggle& change,
                std::size_t index, ToggleRun& run) {
  const auto found = by_id.find(change.mod_id);
  // Nothing has been touched yet at this point or at the early return below, so neither adds to
  // `run`.
  if (found == by_id.end()) throw not_found_error("This mod");
  InstalledMod& mod = mods[found->second];
  if (mod.enabled == change.enabled) return;

  const stdfs::path off_folder = disabled_content_folder(instance.game_dir, mod.project_type, mod.world);
  const auto on_path = run.files.file(mod, true);
  const auto off_path = run.files.file(mod, false);
  // Both paths must be valid before anything moves, since one is the source and the other the
  // target.
  if (!on_path || !off_path) throw invalid_file_name_error();
  stdfs::path from = change.enabled ? *off_path : *on_path;
  stdfs::path to = change.enabled ? *on_path : *off_path;
  try {
    // The parent of `to` differs from the content or .disabled folder only when the file name
    // itself holds a separator. Folders already in `made` are skipped for the rest of the batch.
    for (const stdfs::path& folder : {off_folder, to.parent_path()}) {
      if (std::find(run.made.begin(), run.made.end(), folder) != run.made.end()) continue;
      fs::create_dirs(folder);
      run.made.push_back(folder);
    }
    rename_no_replace(from, to);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  // Set only after the rename succeeded, so a failed item keeps its flag and has no entry in
  // `moved` to undo.
  mod.enabled = change.enabled;
  run.moved.push_back({index, std::move(from), std::move(to)});
  if (mod.project_type == content::ProjectType::resourcepack)
    run.packs.push_back({mod.file_name, change.enabled});
}

// The options.txt order after the packs' changes, read and written once.
void apply_pack_changes(const instance::MinecraftInstance& instance, const std::vector<PackChange>& packs) {
  if (packs.empty()) return;
  try {
    std::vector<std::string> order = read_resourcepack_order(instance);
    for (const auto& pack : packs) {
      const std::string entry = std::string(kFilePrefix) + pack.file_name;
      // Applied one after the other to the same list, so turning a pack off and on again within a
      // batch puts it in front of the other file entries.
      if (!pack.enabled) {
        std::erase(order, entry);
      } else if (std::find(order.begin(), order.end(), entry) == order.end()) {
        order.insert(std::find_if(order.begin(), order.end(),
                                  [](const std::string& e) { return e.starts_with(kFilePrefix); }),
                     entry);
      }
    }
    // A CommandError here is only logged: the files have moved and the toggles stand even when the
    // order could not be updated.
    write_resourcepack_order(instance, order);
  } catch (const CommandError& e) {
    log::warn("content", "resource-pack order not updated: " + describe_failure(e));
  }
}

}  // namespace

std::vector<ToggleOutcome> set_contents_enabled(const instance::MinecraftInstance& instance,
                                                std::span<const ContentToggle> changes) {
  // Held across the whole batch. The hold inside modify_installed_mods ends when it throws, but
  // the moves back below still need the lock.
  auto lock = lock_game_dir(instance.game_dir);
  std::vector<ToggleOutcome> outcomes(changes.size());
  ToggleRun run{ContentFiles(instance.game_dir), {}, {}, {}};
  std::vector<MovedFile>& moved = run.moved;
  std::optional<std::vector<std::string>> order_before;
  try {
    modify_installed_mods(instance, [&](std::vector<InstalledMod>& mods) {
      std::unordered_map<std::string_view, std::size_t> by_id;
      by_id.reserve(mods.size());
      // emplace keeps the first record when an id occurs twice. The keys are views into the
      // records' ids, so `mods` must not be resized and no id changed while the map is in use.
      for (std::size_t n = 0; n < mods.size(); ++n) by_id.emplace(mods[n].id, n);
      for (std::size_t i = 0; i < changes.size(); ++i) {
        try {
          toggle_one(instance, mods, by_id, changes[i], i, run);
        } catch (const CommandError& e) {
          // The error stays with its item and the loop goes on with the next change.
          outcomes[i].error = e;
        }
      }
      // The order before the flags are saved: after a kill in between, the next read turns each flag to
      // where its file lies and orders the pack again.
      if (!run.packs.empty()) {
        try {
          order_before = read_resourcepack_order(instance);
        } catch (const CommandError& e) {
          log::warn("content", "resource-pack order not read: " + describe_failure(e));
        }
        if (order_before) apply_pack_changes(instance, run.packs);
      }
      // False skips the write of the records, for instance when each item failed or was already in
      // its wanted state.
      return !moved.empty();
    });
  } catch (...) {
    // The flags were not saved: the order as it was, then every file back where its record says it is, the
    // last moved first.
    if (order_before) {
      try {
        write_resourcepack_order(instance, *order_before);
      } catch (const CommandError& e) {
        log::warn("content", "resource-pack order not put back: " + describe_failure(e));
      }
    }
    // Backwards because one file may have moved twice: for changes off, on of the same item, the
    // second move has to be undone before the first one's target exists again.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      std::error_code ec;
      stdfs::rename(it->to, it->from, ec);
      if (ec)
        log::error("content",
                   "cannot move " + it->to.string() + " back after a failed save: " + ec.message());
    }
    // Rethrown to tell the types apart now that the files are back: a CommandError becomes
    // outcomes, anything else goes on to the caller.
    try {
      throw;
    } catch (const CommandError& e) {
      // Only moved items get this error; an item that had failed earlier keeps its own.
      for (const auto& file : moved) outcomes[file.change].error = e;
      return outcomes;
    }
  }
  for (const auto& file : moved) outcomes[file.change].changed = true;
  return outcomes;
}

void set_content_enabled(const instance::MinecraftInstance& instance, std::string_view mod_id, bool enabled) {
  const ContentToggle change{std::string(mod_id), enabled};
  auto outcomes = set_contents_enabled(instance, std::span(&change, 1));
  // One change gives exactly one outcome, so front() exists.
  if (outcomes.front().error) throw std::move(*outcomes.front().error);
}

std::vector<ContentToggle> content_toggles_from_json(const Json& value) {
  json::expect_array(value);
  std::vector<ContentToggle> changes;
  changes.reserve(value.size());
  for (const Json& item : value) {
    json::expect_object(item);
    changes.push_back(
        {json::as_string(json::require(item, "mod_id")), json::as_bool(json::require(item, "enabled"))});
  }
  return changes;
}

// Paired by index, so `outcomes` must have at least as many elements as `changes`, as
// set_contents_enabled returns them.
Json serialize_toggle_outcomes(std::span<const ContentToggle> changes,
                               const std::vector<ToggleOutcome>& outcomes) {
  Json out = Json::array();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Json item = Json::object();
    item["mod_id"] = changes[i].mod_id;
    item["error"] = outcomes[i].error ? serialize_command_error(*outcomes[i].error) : Json(nullptr);
    item["changed"] = outcomes[i].changed;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tolvar::mods
