#include "services/mods/content_intent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/stored_files.hpp"
#include "services/mods/content_toggle.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::mods {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLogArea = "content";
constexpr std::string_view kIntentFileName = "tolvar_content_intent.json";
constexpr std::string_view kStagingFileName = "tolvar_staging.json";

// When this run began, on the file system's clock: what a killed run staged changed before it.
const std::timespec kRunStart = fs::file_clock_now();

// Which file a change meant: a file put in its place since (by hand, or by another change) is another one,
// also when it got the freed inode. A rename keeps all four.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::uint64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

enum class IntentKind { install, uninstall, pack };

// A record a pack file's record replaces, and the file of it that goes once the new record is saved.
struct SupersededRecord {
  InstalledMod record;
  std::optional<FileId> file;
};

// One file of a pack's run: paths relative to the game folder; `file` the staged file.
struct PackIntentFile {
  std::string staged;
  std::string target;
  std::optional<FileId> file;
  std::optional<InstalledMod> record;
  std::vector<SupersededRecord> superseded;
};

// What a change is about to do. install: `record` is the new record, `file` the staged file `staged`, and
// `replaced` / `replaced_file` the record it replaces and that record's file. uninstall: `record` is the
// removed record and `file` its file where its flag put it. pack: `files`, the run of a pack's files.
struct Intent {
  IntentKind kind = IntentKind::install;
  InstalledMod record;
  std::optional<FileId> file;
  std::string staged;
  std::optional<InstalledMod> replaced;
  std::optional<FileId> replaced_file;
  std::vector<PackIntentFile> files;
};

Json file_id_json(const std::optional<FileId>& id) {
  if (!id) return nullptr;
  return Json{{"device", id->device}, {"inode", id->inode}, {"size", id->size}, {"mtime_ns", id->mtime_ns}};
}

std::optional<FileId> file_id_from(const Json& object, std::string_view key) {
  const Json& value = json::require(object, key);
  if (value.is_null()) return std::nullopt;
  json::expect_object(value);
  return FileId{json::as_u64(json::require(value, "device")), json::as_u64(json::require(value, "inode")),
                json::as_u64(json::require(value, "size")), json::as_i64(json::require(value, "mtime_ns"))};
}

std::string render_intent(const Intent& intent) {
  Json out = Json::object();
  if (intent.kind == IntentKind::pack) {
    out["operation"] = "pack";
    Json files = Json::array();
    for (const PackIntentFile& f : intent.files) {
      Json superseded = Json::array();
      for (const SupersededRecord& r : f.superseded)
        superseded.push_back({{"record", serialize_installed_mod(r.record)}, {"file", file_id_json(r.file)}});
      files.push_back({{"staged", f.staged},
                       {"target", f.target},
                       {"file", file_id_json(f.file)},
                       {"record", f.record ? serialize_installed_mod(*f.record) : Json(nullptr)},
                       {"superseded", std::move(superseded)}});
    }
    out["files"] = std::move(files);
    return json::dump_pretty(out);
  }
  out["operation"] = intent.kind == IntentKind::install ? "install" : "uninstall";
  out["record"] = serialize_installed_mod(intent.record);
  out["file"] = file_id_json(intent.file);
  out["staged"] = intent.staged;
  out["replaced"] = intent.replaced ? serialize_installed_mod(*intent.replaced) : Json(nullptr);
  out["replaced_file"] = file_id_json(intent.replaced_file);
  return json::dump_pretty(out);
}

// Throws JsonError.
Intent parse_intent(std::string_view text) {
  const Json doc = json::parse_strict(text);
  json::expect_object(doc);
  Intent intent;
  const std::string& operation = json::as_string(json::require(doc, "operation"));
  if (operation == "install") {
    intent.kind = IntentKind::install;
  } else if (operation == "uninstall") {
    intent.kind = IntentKind::uninstall;
  } else if (operation == "pack") {
    intent.kind = IntentKind::pack;
    const Json& files = json::require(doc, "files");
    json::expect_array(files);
    for (const Json& item : files) {
      json::expect_object(item);
      PackIntentFile f;
      f.staged = json::as_string(json::require(item, "staged"));
      f.target = json::as_string(json::require(item, "target"));
      f.file = file_id_from(item, "file");
      if (const Json& record = json::require(item, "record"); !record.is_null())
        f.record = installed_mod_from_json(record);
      const Json& superseded = json::require(item, "superseded");
      json::expect_array(superseded);
      for (const Json& r : superseded) {
        json::expect_object(r);
        f.superseded.push_back(
            {installed_mod_from_json(json::require(r, "record")), file_id_from(r, "file")});
      }
      intent.files.push_back(std::move(f));
    }
    return intent;
  } else {
    throw JsonError("unknown operation");
  }
  intent.record = installed_mod_from_json(json::require(doc, "record"));
  intent.file = file_id_from(doc, "file");
  intent.staged = json::as_string(json::require(doc, "staged"));
  if (const Json& replaced = json::require(doc, "replaced"); !replaced.is_null())
    intent.replaced = installed_mod_from_json(replaced);
  intent.replaced_file = file_id_from(doc, "replaced_file");
  return intent;
}

// The game folders whose intent this thread is carrying out: settling inside such a change must not take
// that intent for one a killed run left.
thread_local std::vector<std::string> live_intents;

bool intent_is_live(const stdfs::path& game_dir) {
  return std::find(live_intents.begin(), live_intents.end(), folder_lock_key(game_dir)) != live_intents.end();
}

void remove_intent_file(const stdfs::path& game_dir) {
  const stdfs::path path = content_intent_path(game_dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::warn(kLogArea, "cannot remove " + path.string() + ": " + std::strerror(errno));
}

// Written before the change's first step, removed once its last one is done; left on disk when the change
// fails half way, for the next read to settle.
class LiveIntent {
 public:
  LiveIntent(const stdfs::path& game_dir, const Intent& intent) : game_dir_(game_dir) {
    try {
      fs::write_atomic(content_intent_path(game_dir), render_intent(intent));
    } catch (const stdfs::filesystem_error& e) {
      throw error_from_io(e);
    }
    live_intents.push_back(folder_lock_key(game_dir));
  }
  ~LiveIntent() {
    const auto it = std::find(live_intents.begin(), live_intents.end(), folder_lock_key(game_dir_));
    if (it != live_intents.end()) live_intents.erase(it);
  }
  LiveIntent(const LiveIntent&) = delete;
  LiveIntent& operator=(const LiveIntent&) = delete;
  void done() { remove_intent_file(game_dir_); }

 private:
  stdfs::path game_dir_;
};

// ".<36 characters of a UUID>.part": the only name a stored intent may stage under.
bool is_staging_name(std::string_view name) {
  if (name.size() != 1 + 36 + 5 || name.front() != '.' || !name.ends_with(".part")) return false;
  const std::string_view uuid = name.substr(1, 36);
  return uuid.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

std::optional<stdfs::path> recorded_path(const stdfs::path& game_dir, const InstalledMod& mod, bool enabled) {
  const stdfs::path folder = enabled ? content_folder(game_dir, mod.project_type, mod.world)
                                     : disabled_content_folder(game_dir, mod.project_type, mod.world);
  return join_content_file(folder, mod.file_name);
}

bool lies_at(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

// Deletes `path` only while it is still the file `id` names.
void unlink_if_same(const stdfs::path& path, const std::optional<FileId>& id) {
  if (!id || file_id(path) != id) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::warn(kLogArea, "cannot delete " + path.string() + ": " + std::strerror(errno));
}

void order_quietly(const instance::MinecraftInstance& instance, const std::string& file_name, bool add) {
  try {
    if (add) {
      add_resourcepack_to_order(instance, file_name);
    } else {
      remove_resourcepack_from_order(instance, file_name);
    }
  } catch (const CommandError& e) {
    log::warn(kLogArea, "resource-pack order not updated: " + describe_failure(e));
  }
}

// The install's steps after its file is in place: record, then the replaced file and the order.
void finish_install(const instance::MinecraftInstance& instance, StoredMods& stored, const Intent& intent) {
  const InstalledMod& record = intent.record;
  std::erase_if(stored.mods, [&](const InstalledMod& m) {
    return m.project_id == record.project_id && m.world == record.world;
  });
  stored.mods.push_back(record);
  write_stored_mods(instance.game_dir, stored);

  const stdfs::path game_dir(instance.game_dir);
  if (intent.replaced) {
    const auto old_path = recorded_path(game_dir, *intent.replaced, intent.replaced->enabled);
    const auto new_path = recorded_path(game_dir, record, true);
    if (old_path && old_path != new_path) {
      unlink_if_same(*old_path, intent.replaced_file);
      if (intent.replaced->project_type == content::ProjectType::resourcepack &&
          intent.replaced->file_name != record.file_name)
        order_quietly(instance, intent.replaced->file_name, false);
    }
  }
  if (record.project_type == content::ProjectType::resourcepack)
    order_quietly(instance, record.file_name, true);
}

void finish_uninstall(const instance::MinecraftInstance& instance, StoredMods& stored, const Intent& intent) {
  const InstalledMod& record = intent.record;
  if (const auto path = recorded_path(instance.game_dir, record, record.enabled)) {
    unlink_if_same(*path, intent.file);
  } else {
    log::warn(kLogArea, "uninstall of " + record.id + " deletes no file: its file name is refused");
  }
  if (record.project_type == content::ProjectType::resourcepack)
    order_quietly(instance, record.file_name, false);
  const auto it = std::find_if(stored.mods.begin(), stored.mods.end(), [&](const InstalledMod& m) {
    return m.id == record.id && m.file_name == record.file_name && m.project_type == record.project_type &&
           m.world == record.world;
  });
  if (it == stored.mods.end()) return;
  stored.mods.erase(it);
  write_stored_mods(instance.game_dir, stored);
}

// A pack's placed files: each record in place of those of its project and world, one save, then the files
// of the records they replaced.
void finish_pack(const instance::MinecraftInstance& instance, StoredMods& stored,
                 std::span<const PackIntentFile* const> placed) {
  bool recorded = false;
  for (const PackIntentFile* f : placed) {
    if (!f->record) continue;
    const InstalledMod& record = *f->record;
    std::erase_if(stored.mods, [&](const InstalledMod& m) {
      return m.project_id == record.project_id && m.world == record.world;
    });
    stored.mods.push_back(record);
    recorded = true;
  }
  if (recorded) write_stored_mods(instance.game_dir, stored);
  for (const PackIntentFile* f : placed) {
    for (const SupersededRecord& old : f->superseded) {
      if (const auto path = recorded_path(instance.game_dir, old.record, old.record.enabled))
        unlink_if_same(*path, old.file);
    }
  }
}

// A pack's run a killed (or failed) run left: a file that stands at its target with the staged identity is
// finished, any other is undone (its staged file removed).
void settle_pack(const instance::MinecraftInstance& instance, StoredMods& stored, const Intent& intent) {
  const stdfs::path game_dir(instance.game_dir);
  std::vector<const PackIntentFile*> placed;
  std::size_t undone = 0;
  for (const PackIntentFile& f : intent.files) {
    const auto target = join_within_base(game_dir, f.target);
    if (target && *target != game_dir && f.file && file_id(*target) == f.file) {
      placed.push_back(&f);
      continue;
    }
    const auto staged = join_within_base(game_dir, f.staged);
    if (staged && is_staging_name(staged->filename().string())) unlink_if_same(*staged, f.file);
    ++undone;
  }
  finish_pack(instance, stored, placed);
  log::info(kLogArea, "settled the interrupted placing of pack files: " + std::to_string(placed.size()) +
                          " finished, " + std::to_string(undone) + " undone");
}

// An intent a killed (or failed) run left: an install is finished when its staged file reached its place,
// else undone; an uninstall is finished; a pack's run is settled file by file.
void settle_intent(const instance::MinecraftInstance& instance, StoredMods& stored, const Intent& intent) {
  const stdfs::path game_dir(instance.game_dir);
  if (intent.kind == IntentKind::pack) {
    settle_pack(instance, stored, intent);
    return;
  }
  if (intent.kind == IntentKind::uninstall) {
    finish_uninstall(instance, stored, intent);
    log::info(kLogArea, "finished the interrupted uninstall of " + intent.record.file_name);
    return;
  }
  const auto destination = recorded_path(game_dir, intent.record, true);
  if (destination && intent.file && file_id(*destination) == intent.file) {
    finish_install(instance, stored, intent);
    log::info(kLogArea, "finished the interrupted install of " + intent.record.file_name);
    return;
  }
  const stdfs::path folder = content_folder(game_dir, intent.record.project_type, intent.record.world);
  if (is_staging_name(intent.staged)) {
    if (const auto staged = join_content_file(folder, intent.staged)) unlink_if_same(*staged, intent.file);
  }
  log::info(kLogArea, "undid the interrupted install of " + intent.record.file_name);
}

// The error that kept a left intent from being settled (logged); it stays for the next read.
std::optional<CommandError> settle_left_intent(const instance::MinecraftInstance& instance,
                                               StoredMods& stored) {
  if (intent_is_live(instance.game_dir)) return std::nullopt;
  const stdfs::path path = content_intent_path(instance.game_dir);
  std::optional<Intent> intent;
  const RecordFileState state =
      read_record_file(path, kLogArea, false, [&](std::string_view text) { intent = parse_intent(text); });
  if (state == RecordFileState::missing) return std::nullopt;
  try {
    try {
      if (state == RecordFileState::damaged) {
        const auto kept = keep_file_aside(path);
        log::warn(kLogArea, "kept the unreadable " + path.string() + " as " + kept.string());
      } else {
        settle_intent(instance, stored, *intent);
      }
    } catch (const stdfs::filesystem_error& e) {
      throw error_from_io(e);
    }
    remove_intent_file(instance.game_dir);
    return std::nullopt;
  } catch (const CommandError& e) {
    log::warn(kLogArea, "the change in " + path.string() + " stays unsettled: " + describe_failure(e));
    return e;
  }
}

// Each flag follows its file: a file found only at the other of its record's two places turns it over.
void settle_flags(const instance::MinecraftInstance& instance, StoredMods& stored) {
  const stdfs::path game_dir(instance.game_dir);
  ContentFiles files(game_dir);
  std::vector<const InstalledMod*> turned;
  for (InstalledMod& mod : stored.mods) {
    const auto here = files.file(mod, mod.enabled);
    if (!here || lies_at(*here)) continue;
    const auto there = files.file(mod, !mod.enabled);
    if (!there || !lies_at(*there)) continue;
    mod.enabled = !mod.enabled;
    log::info(kLogArea, mod.file_name + " lies in its " + (mod.enabled ? "content" : ".disabled") +
                            " folder: its record now says " + (mod.enabled ? "on" : "off"));
    turned.push_back(&mod);
  }
  if (turned.empty()) return;
  // The order first: until the flags are saved, the next read turns them again and orders them again.
  for (const InstalledMod* mod : turned) {
    if (mod->project_type == content::ProjectType::resourcepack)
      order_quietly(instance, mod->file_name, mod->enabled);
  }
  try {
    write_stored_mods(game_dir, stored);
  } catch (const CommandError& e) {
    log::warn(kLogArea, "the settled flags were not saved: " + describe_failure(e));
  }
}

// The staging journals of StagingRuns of this process, by game-folder lock key: what the file holds while
// one of them runs. Changed under the game-folder lock (and this mutex).
struct LiveStaging {
  std::size_t runs = 0;
  std::int64_t since_ns = 0;
  std::set<std::string> folders;  // relative to the game folder, generic form
};
std::mutex live_staging_mutex;
std::map<std::string, LiveStaging> live_staging;

std::int64_t to_ns(const std::timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string render_staging(const LiveStaging& journal) {
  Json out = Json::object();
  out["since_ns"] = journal.since_ns;
  out["folders"] = journal.folders;
  return json::dump_pretty(out);
}

// Whether a file was made by the killed run whose journal began at `since_ns`: its status changed since
// then and before this run began.
bool changed_in_killed_run(const stdfs::path& path, std::int64_t since_ns) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::int64_t changed = to_ns(st.st_ctim);
  return changed >= since_ns && changed < to_ns(kRunStart);
}

// The journal a killed StagingRun left: in each folder it names, the staging-named files that run made go,
// then the journal. An unreadable journal is kept aside and acts on nothing.
void settle_left_staging(const instance::MinecraftInstance& instance) {
  const stdfs::path game_dir(instance.game_dir);
  const stdfs::path path = staging_journal_path(game_dir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // the common case, without a throw
  {
    // A run of this process writes the journal under the game-folder lock the caller holds.
    std::lock_guard guard(live_staging_mutex);
    if (live_staging.contains(folder_lock_key(game_dir))) return;
  }
  std::int64_t since_ns = 0;
  std::vector<std::string> folders;
  const RecordFileState state = read_record_file(path, kLogArea, false, [&](std::string_view text) {
    const Json doc = json::parse_strict(text);
    json::expect_object(doc);
    since_ns = json::as_i64(json::require(doc, "since_ns"));
    const Json& listed = json::require(doc, "folders");
    json::expect_array(listed);
    for (const Json& folder : listed) folders.push_back(json::as_string(folder));
  });
  if (state == RecordFileState::missing) return;
  if (state == RecordFileState::damaged) {
    try {
      const auto kept = keep_file_aside(path);
      log::warn(kLogArea, "kept the unreadable " + path.string() + " as " + kept.string());
    } catch (const stdfs::filesystem_error& e) {
      log::warn(kLogArea, "cannot keep the unreadable " + path.string() + " aside: " + e.code().message());
    }
    return;
  }
  std::size_t removed = 0;
  for (const std::string& relative : folders) {
    const auto folder = join_within_base(game_dir, relative);
    if (!folder) continue;
    for (const auto& entry : fs::list_folder_or_none(*folder, kLogArea)) {
      const stdfs::path file = *folder / entry.name;
      if (entry.type != stdfs::file_type::regular || !is_staging_name(entry.name) ||
          !changed_in_killed_run(file, since_ns))
        continue;
      if (::unlink(file.c_str()) == 0) {
        ++removed;
      } else if (errno != ENOENT) {
        log::warn(kLogArea, "cannot delete " + file.string() + ": " + std::strerror(errno));
      }
    }
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::warn(kLogArea, "cannot remove " + path.string() + ": " + std::strerror(errno));
  if (removed > 0)
    log::info(kLogArea, "removed " + std::to_string(removed) + " files an interrupted run staged in " +
                            game_dir.string());
}

}  // namespace

stdfs::path content_intent_path(const stdfs::path& game_dir) {
  return game_dir / kIntentFileName;
}

stdfs::path staging_journal_path(const stdfs::path& game_dir) {
  return game_dir / kStagingFileName;
}

void settle_installed_content(const instance::MinecraftInstance& instance, StoredMods& stored) {
  auto lock = lock_game_dir(instance.game_dir);
  settle_left_intent(instance, stored);
  settle_left_staging(instance);
  settle_flags(instance, stored);
}

StagingRun::StagingRun(const instance::MinecraftInstance& instance, const std::vector<stdfs::path>& folders,
                       const FolderHold& hold)
    : game_dir_(instance.game_dir) {
  const auto held = take_hold(hold);
  auto lock = lock_game_dir(game_dir_);
  settle_left_staging(instance);
  const std::string key = folder_lock_key(game_dir_);
  std::lock_guard guard(live_staging_mutex);
  LiveStaging journal = live_staging.contains(key) ? live_staging[key] : LiveStaging{};
  if (journal.runs == 0) journal.since_ns = to_ns(fs::file_clock_now());
  for (const auto& folder : folders)
    journal.folders.insert(folder.lexically_relative(game_dir_).generic_string());
  try {
    fs::write_atomic(staging_journal_path(game_dir_), render_staging(journal));
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  ++journal.runs;
  live_staging[key] = std::move(journal);
}

StagingRun::~StagingRun() {
  auto lock = lock_game_dir(game_dir_);
  std::lock_guard guard(live_staging_mutex);
  const auto it = live_staging.find(folder_lock_key(game_dir_));
  if (it == live_staging.end() || --it->second.runs > 0) return;
  live_staging.erase(it);
  const stdfs::path path = staging_journal_path(game_dir_);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::warn(kLogArea, "cannot remove " + path.string() + ": " + std::strerror(errno));
}

namespace {

// What a change that writes an intent reads first: a left intent it cannot settle is never overwritten, so
// the change fails with that error.
StoredMods read_settled_for_change(const instance::MinecraftInstance& instance) {
  StoredMods stored = read_stored_mods(instance.game_dir);
  if (auto error = settle_left_intent(instance, stored)) throw std::move(*error);
  settle_left_staging(instance);
  settle_flags(instance, stored);
  return stored;
}

}  // namespace

std::string new_staging_name() {
  return "." + random_uuid_v4() + ".part";
}

std::optional<InstalledMod> place_content(const instance::MinecraftInstance& instance,
                                          const stdfs::path& staged, InstalledMod& record) {
  const stdfs::path game_dir(instance.game_dir);
  // Until the file moves, a failure leaves nothing: the staged file goes with it.
  struct StagedFile {
    const stdfs::path& path;
    bool placed = false;
    ~StagedFile() {
      if (!placed) ::unlink(path.c_str());
    }
  } staged_file{staged};

  const auto destination = recorded_path(game_dir, record, true);
  if (!destination || !is_staging_name(staged.filename().string()) ||
      staged.parent_path() != content_folder(game_dir, record.project_type, record.world))
    throw invalid_file_name_error();
  record.enabled = true;
  auto lock = lock_game_dir(game_dir);
  StoredMods stored = read_settled_for_change(instance);
  const auto first = std::find_if(stored.mods.begin(), stored.mods.end(), [&](const InstalledMod& m) {
    return m.project_id == record.project_id && m.world == record.world;
  });
  Intent intent{IntentKind::install, record, file_id(staged), staged.filename().string(), std::nullopt,
                std::nullopt,        {}};
  if (first != stored.mods.end()) {
    record.id = first->id;
    intent.record.id = first->id;
    intent.replaced = *first;
    if (const auto old_path = recorded_path(game_dir, *first, first->enabled))
      intent.replaced_file = file_id(*old_path);
  }
  if (!intent.file) throw error_from_io(std::error_code(ENOENT, std::generic_category()), "staged file");

  LiveIntent live(game_dir, intent);
  std::error_code ec;
  stdfs::rename(staged, *destination, ec);
  if (ec) {
    live.done();
    throw error_from_io(
        stdfs::filesystem_error("cannot move the new file into place", staged, *destination, ec));
  }
  staged_file.placed = true;
  finish_install(instance, stored, intent);
  live.done();
  return intent.replaced;
}

PackPlacement place_pack_files(const instance::MinecraftInstance& instance, std::span<const PackFile> files,
                               const SupersededFilter& superseded) {
  const stdfs::path game_dir(instance.game_dir);
  auto lock = lock_game_dir(game_dir);
  StoredMods stored = read_settled_for_change(instance);
  Intent intent;
  intent.kind = IntentKind::pack;
  for (const PackFile& file : files) {
    PackIntentFile f{file.staged.lexically_relative(game_dir).generic_string(),
                     file.target.lexically_relative(game_dir).generic_string(),
                     file_id(file.staged),
                     file.record,
                     {}};
    if (file.record) {
      for (const InstalledMod& old : stored.mods) {
        if (old.project_id != file.record->project_id || old.world != file.record->world) continue;
        const auto path = recorded_path(game_dir, old, old.enabled);
        if (!path || !superseded || !superseded(old, *path)) continue;
        struct stat st {};
        if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        f.superseded.push_back({old, file_id(*path)});
      }
    }
    intent.files.push_back(std::move(f));
  }

  LiveIntent live(game_dir, intent);
  PackPlacement outcome;
  for (const PackFile& file : files) {
    if (::rename(file.staged.c_str(), file.target.c_str()) != 0) {
      outcome.error = error_from_io(std::error_code(errno, std::system_category()), file.target.string());
      break;
    }
    ++outcome.placed;
  }
  std::vector<const PackIntentFile*> placed;
  for (std::size_t i = 0; i < outcome.placed; ++i) placed.push_back(&intent.files[i]);
  try {
    try {
      finish_pack(instance, stored, placed);
    } catch (const stdfs::filesystem_error& e) {
      throw error_from_io(e);
    }
    live.done();
  } catch (const CommandError& e) {
    log::warn(kLogArea,
              "pack files placed but not recorded yet (the next read records them): " + describe_failure(e));
  }
  return outcome;
}

void uninstall_content(const instance::MinecraftInstance& instance, std::string_view mod_id) {
  auto lock = lock_game_dir(instance.game_dir);
  StoredMods stored = read_settled_for_change(instance);
  const auto it = std::find_if(stored.mods.begin(), stored.mods.end(),
                               [&](const InstalledMod& m) { return m.id == mod_id; });
  if (it == stored.mods.end()) throw not_found_error("This mod");
  Intent intent{IntentKind::uninstall, *it, std::nullopt, {}, std::nullopt, std::nullopt, {}};
  if (const auto path = recorded_path(instance.game_dir, *it, it->enabled)) intent.file = file_id(*path);
  LiveIntent live(instance.game_dir, intent);
  finish_uninstall(instance, stored, intent);
  live.done();
}

}  // namespace tolvar::mods
