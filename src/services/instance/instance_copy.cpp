/*
 * Writes to disk what it is about to do before each change to the folders, so that the record
 * tells what to remove wherever the work stops. An UnfinishedCopy is constructed, filled by its
 * owner, then placed and stored in that order, and its destructor undoes it unless the store
 * succeeded. settle_unfinished_copies does the same clean-up from the record files alone, for a
 * process that ended without running destructors. Both ways share remove_tree and remove_placed,
 * the latter recognising a moved copy by device and inode rather than by path.
 */
#include "services/instance/instance_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/paths.hpp"
#include "services/instance/instance_service.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::instance {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kCopyPrefix = ".copy-";

// A rename within one file system keeps both numbers, so a folder noted before the move is still
// recognised after it.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

// The identity of the folder itself (a link is no folder).
std::optional<Identity> folder_identity(const stdfs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a link put at this path is not mistaken for the folder it
  // leads to.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// False when something that may still go stays (logged).
bool remove_tree(const stdfs::path& dir) {
  std::error_code ec;
  // A folder that is already gone is no error, so this also succeeds after the copy was moved
  // away.
  stdfs::remove_all(dir, ec);  // links met inside are removed, never followed
  if (!ec) return true;
  log::warn("instances", "cannot remove the unfinished copy " + dir.string() + ": " + ec.message());
  return false;
}

// The folder a copy was moved to, or the empty folder claimed for it: removed when it is one of those.
bool remove_placed(const stdfs::path& target, const Identity& copy) {
  const auto found = folder_identity(target);
  if (!found) return true;  // gone, or something else stands there
  // The same identity means the rename took place, so the whole tree is the copy's.
  if (found->device == copy.device && found->inode == copy.inode) return remove_tree(target);
  // Otherwise only an empty claim can be the copy's. rmdir refuses a folder with content, which
  // keeps another owner's files.
  if (::rmdir(target.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != ENOTEMPTY && errno != EEXIST)
    log::warn("instances", "cannot remove the folder claimed for a copy " + target.string());
  return errno == ENOTEMPTY || errno == EEXIST;  // what it holds is not the copy's
}

void remove_record(const stdfs::path& record) {
  std::error_code ec;
  stdfs::remove(record, ec);
  if (ec) log::warn("instances", "cannot remove the copy record " + record.string() + ": " + ec.message());
}

}  // namespace

// The constructor and settle_unfinished_copies both derive the folder from the record's name here,
// so an unreadable record still leads to its copy.
stdfs::path unfinished_copy_folder(const stdfs::path& data_dir, std::string_view record) {
  return instances_dir(data_dir) / (std::string(kCopyPrefix) + std::string(record));
}

UnfinishedCopy::UnfinishedCopy(const InstanceStore& store, std::string instance_id)
    : data_dir_(store.data_dir()), instance_id_(std::move(instance_id)) {
  // A start-up still settling the records of a killed run never meets this one.
  store.await_open();
  const std::string id = random_uuid_v4();
  const stdfs::path records = unfinished_copies_dir(data_dir_);
  fs::create_dirs(records, 0700);
  record_ = records / id;
  folder_ = unfinished_copy_folder(data_dir_, id);
  fs::create_dirs(instances_dir(data_dir_));
  // Written before the folder exists: a stop in between leaves a record with nothing to remove,
  // while the reverse order could leave a folder no record names.
  write_record(nullptr);
  // mkdir fails on an existing entry, so the folder is certain to be new.
  if (::mkdir(folder_.c_str(), 0755) != 0) {
    // Saved first because the clean-up calls can overwrite errno.
    const int err = errno;
    remove_record(record_);
    fs::throw_errno("cannot create the copy's folder", folder_, err);
  }
  const auto identity = folder_identity(folder_);
  if (!identity) {
    const int err = errno;
    // Called by hand, since the destructor does not run for an object whose constructor throws.
    undo();
    fs::throw_errno("cannot inspect the copy's folder", folder_, err);
  }
  device_ = identity->device;
  inode_ = identity->inode;
}

UnfinishedCopy::~UnfinishedCopy() {
  if (!stored_) undo();
}

void UnfinishedCopy::write_record(const stdfs::path* target) const {
  Json record = Json::object();
  record["instance_id"] = instance_id_;
  if (target) {
    record["target"] = target->string();
    record["device"] = static_cast<std::uint64_t>(device_);
    record["inode"] = static_cast<std::uint64_t>(inode_);
  }
  // Replaces the earlier record at the same path, so place() can add the target to it.
  fs::write_atomic(record_, json::dump_pretty(record), 0600);
}

stdfs::path UnfinishedCopy::place(std::string_view name) {
  // Goes round again only when the claimed folder was filled before the rename; each round claims
  // a new folder.
  for (;;) {
    // The claim keeps a creation of the same name from taking the folder meanwhile; the rename replaces it.
    const stdfs::path target = claim_instance_dir(data_dir_, name);
    try {
      // Must come before the rename, because afterwards the record is the only thing on disk that
      // ties the moved folder to this copy.
      write_record(&target);
    } catch (...) {
      ::rmdir(target.c_str());
      throw;
    }
    placed_ = target;
    // POSIX rename replaces an empty folder in one step and fails on one with content, so nothing
    // is overwritten.
    if (::rename(folder_.c_str(), target.c_str()) == 0) return target;
    const int err = errno;
    // The copy is still in folder_, so undo() must not look for it at the target.
    placed_.clear();
    ::rmdir(target.c_str());
    if (err != ENOTEMPTY && err != EEXIST) fs::throw_errno("cannot move the copy into place", target, err);
  }
}

void UnfinishedCopy::store(InstanceStore& store, const MinecraftInstance& instance) {
  upsert_instance(store, instance);
  // Set only after the upsert returned; if that throws, the destructor still undoes the copy.
  stored_ = true;
  // A stop just before this leaves a record whose instance is stored, which
  // settle_unfinished_copies clears without touching the placed folder.
  remove_record(record_);
}

void UnfinishedCopy::undo() const {
  bool whole = remove_tree(folder_);
  // The call stands left of && so that the placed folder is handled even when the first removal
  // failed.
  if (!placed_.empty()) whole = remove_placed(placed_, Identity{device_, inode_}) && whole;
  // Kept when something stayed behind, so that the next start can try again.
  if (whole) remove_record(record_);
}

namespace {

struct CopyRecord {
  std::string instance_id;
  std::optional<stdfs::path> target;
  // Has meaning only when target is set; otherwise both numbers stay zero.
  Identity identity;
};

// A record naming a target other than a folder directly in `instances` (where place() claims it) is
// refused, so nothing elsewhere is ever taken for the copy.
std::optional<CopyRecord> read_copy_record(const stdfs::path& file, const stdfs::path& instances) {
  try {
    const Json doc = json::parse_strict(fs::read_file(file, 64 * 1024));
    CopyRecord record;
    // at() throws for a missing member, and the handler below then treats the record as
    // unreadable.
    record.instance_id = doc.at("instance_id").get<std::string>();
    if (const auto it = doc.find("target"); it != doc.end()) {
      record.target = stdfs::path(it->get<std::string>());
      record.identity.device = static_cast<dev_t>(json::as_u64(doc.at("device")));
      record.identity.inode = static_cast<ino_t>(json::as_u64(doc.at("inode")));
      // Normalised first so that ".." cannot hide the real place: "/d/instances/x/../../y" becomes
      // "/d/y", whose parent is not "/d/instances", and is refused.
      const stdfs::path target = lexically_normalised(*record.target);
      if (!record.target->is_absolute() || target.parent_path() != lexically_normalised(instances) ||
          target.filename() == "..")
        throw JsonError("the target is no folder of the instances folder");
    }
    return record;
  } catch (const std::exception& e) {
    log::warn("instances", "the copy record " + file.string() + " is kept unread: " + describe_failure(e));
    return std::nullopt;
  }
}

}  // namespace

std::size_t settle_unfinished_copies(const stdfs::path& data_dir,
                                     const std::vector<MinecraftInstance>& stored,
                                     const std::function<bool(const stdfs::path& record)>& may_settle) {
  const stdfs::path records = unfinished_copies_dir(data_dir);
  const std::vector<fs::FolderEntry> entries = fs::list_folder_or_none(records, "instances");
  std::unordered_set<std::string> stored_ids;
  for (const auto& instance : stored) stored_ids.insert(instance.id);
  std::size_t settled = 0;
  for (const auto& entry : entries) {
    // The name becomes part of a path that is removed, so anything but a regular file named by a
    // UUID is left alone.
    if (entry.type != stdfs::file_type::regular || !is_uuid_v4_text(entry.name)) continue;
    const stdfs::path file = records / entry.name;
    // An empty function allows every record.
    if (may_settle && !may_settle(file)) continue;
    const stdfs::path folder = unfinished_copy_folder(data_dir, entry.name);
    // Done before the record is read, since this folder is known from the record's name and is not
    // needed even if the instance was stored.
    bool whole = !folder_identity(folder) || remove_tree(folder);
    const auto record = read_copy_record(file, instances_dir(data_dir));
    if (!record) continue;
    const bool done = stored_ids.contains(record->instance_id);
    // A stop between the rename and the store ends here: the id is not stored, the target has the
    // recorded identity, and the moved folder is removed.
    if (!done && record->target) whole = remove_placed(*record->target, record->identity) && whole;
    if (!whole) continue;  // tried again at the next start
    remove_record(file);
    log::info("instances", std::string(done ? "finished" : "undid") + " the interrupted copy of instance " +
                               record->instance_id);
    ++settled;
  }
  return settled;
}

}  // namespace tolvar::instance
