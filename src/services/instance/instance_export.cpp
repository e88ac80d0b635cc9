// Export of an instance's game folder as a ZIP archive, to an absolute path that is none of the launcher's
// own files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/folder_locks.hpp"
#include "base/paths.hpp"
#include "services/instance/instance_leftovers.hpp"
#include "services/instance/instance_service.hpp"
#include "util/command_error.hpp"
#include "util/folder_archive.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::instance {

namespace {

namespace stdfs = std::filesystem;

class ExportFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A destination the export never writes to.
class ExportRefused : public ExportFailed {
 public:
  using ExportFailed::ExportFailed;
};

bool is_launcher_record_name(const stdfs::path& name) {
  std::string lower = name.string();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("tolvar_") && lower.ends_with(".json");
}

// The launcher's own files are everything in the data folder outside the game folders kept there, and the
// top-level tolvar_*.json records of every game folder. `target` has a canonical parent.
void refuse_launcher_file(const InstanceStore& store, const stdfs::path& target) {
  std::vector<stdfs::path> game_dirs;
  for (const auto& instance : store.all()) {
    std::error_code ec;
    const stdfs::path dir = stdfs::weakly_canonical(instance.game_dir, ec);
    if (ec) continue;
    if (target.parent_path() == dir && is_launcher_record_name(target.filename()))
      throw ExportRefused("destination is a launcher record: " + target.string());
    game_dirs.push_back(dir);
  }
  std::error_code ec;
  const stdfs::path data = stdfs::weakly_canonical(store.data_dir(), ec);
  if (ec || !lexically_within(data, target)) return;
  for (const auto& dir : game_dirs) {
    if (dir != data && lexically_within(data, dir) && lexically_within(dir, target.parent_path())) return;
  }
  throw ExportRefused("destination is inside the launcher's data folder: " + target.string());
}

// The export's private folder beside its destination: ".<file name>.<uuid>.tmp". The archive is written
// inside it under the destination's file name and renamed onto the destination when complete.
constexpr std::string_view kTempTail = ".tmp";
constexpr std::size_t kUuidSize = 36;

struct ExportTempName {
  std::string_view archive;  // the destination's file name
  std::string_view id;       // the record's name
};

// The parts of `folder_name` when it is an export's private folder, in exactly the form ExportTemp makes.
std::optional<ExportTempName> parse_export_temp(std::string_view folder_name) {
  const std::size_t tail = 1 + kUuidSize + kTempTail.size();
  if (folder_name.size() <= 1 + tail || folder_name.front() != '.' || !folder_name.ends_with(kTempTail) ||
      folder_name[folder_name.size() - tail] != '.')
    return std::nullopt;
  const std::string_view id = folder_name.substr(folder_name.size() - tail + 1, kUuidSize);
  if (!is_uuid_v4_text(id)) return std::nullopt;
  return ExportTempName{folder_name.substr(1, folder_name.size() - 1 - tail), id};
}

// Removes the export's own files from its private folder (the archive, and the archive writer's unfinished
// files of it), then the folder, never following a link. False when something stays that a later start may
// still remove (an error other than the folder being gone or holding something else).
bool remove_export_temp(const stdfs::path& folder) {
  const std::string folder_name = folder.filename().native();
  const auto parsed = parse_export_temp(folder_name);
  if (!parsed) return true;
  const std::string_view name = parsed->archive;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int err = errno;
    if (err == ENOENT) return true;
    log::warn("instances", "cannot open the export folder " + folder.string() + ": " + std::strerror(err));
    return err == ENOTDIR || err == ELOOP;  // a link or file in its place is not the export's
  }
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    log::warn("instances", "cannot list the export folder " + folder.string() + ": " + std::strerror(errno));
    return false;
  }
  bool whole = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    const auto archive = archive_of_unfinished_name(entry_name);
    if (entry_name != name && (!archive || *archive != name)) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir, entry->d_name, 0) != 0) {
      log::warn("instances", "cannot remove an unfinished export file in " + folder.string() + ": " +
                                 std::strerror(errno));
      whole = false;
    }
  }
  ::closedir(listing);
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return whole;
  const int err = errno;
  log::warn("instances", "the export folder " + folder.string() + " stays: " + std::strerror(err));
  return whole && (err == ENOTEMPTY || err == EEXIST);  // what else it holds is not the export's
}

// An export's private folder, named in a record in the data folder before it is made, so a start after a
// kill removes it; gone with its record when this ends.
class ExportTemp {
 public:
  ExportTemp(const stdfs::path& data_dir, const stdfs::path& target) {
    const std::string id = random_uuid_v4();
    folder_ = target.parent_path() / ("." + target.filename().string() + "." + id + std::string(kTempTail));
    archive_ = folder_ / target.filename();
    const stdfs::path records = unfinished_exports_dir(data_dir);
    fs::create_dirs(records, 0700);
    record_ = records / id;
    fs::write_atomic(record_, folder_.native(), 0600);
    if (::mkdir(folder_.c_str(), 0700) != 0) {
      const int err = errno;
      remove_record();
      fs::throw_errno("cannot create the export's folder", folder_, err);
    }
  }
  ~ExportTemp() {
    if (remove_export_temp(folder_)) remove_record();
  }
  ExportTemp(const ExportTemp&) = delete;
  ExportTemp& operator=(const ExportTemp&) = delete;

  const stdfs::path& folder() const { return folder_; }
  const stdfs::path& archive() const { return archive_; }

 private:
  void remove_record() {
    std::error_code ec;
    stdfs::remove(record_, ec);
    if (ec)
      log::warn("instances", "cannot remove the export record " + record_.string() + ": " + ec.message());
  }

  stdfs::path folder_;
  stdfs::path archive_;
  stdfs::path record_;
};

}  // namespace

void export_instance(const InstanceStore& store, std::string_view id, const stdfs::path& dest) {
  MinecraftInstance instance = find_instance(store, id);
  try {
    if (dest.empty() || !dest.has_filename()) throw ExportFailed("no destination file");
    if (!dest.is_absolute()) throw ExportRefused("destination is not an absolute path: " + dest.string());
    // What start-up clears in the folder goes before the archive walks it.
    await_game_dir(instance.game_dir);
    stdfs::path root = stdfs::canonical(instance.game_dir);
    if (!stdfs::is_directory(root)) throw ExportFailed("instance folder is not a folder: " + root.string());
    if (!stdfs::is_directory(dest.parent_path()))
      throw ExportFailed("destination folder does not exist: " + dest.parent_path().string());
    // A link standing at the destination is replaced, never followed; links above it are resolved.
    const stdfs::path target = stdfs::canonical(dest.parent_path()) / dest.filename();
    if (target.filename() == "." || target.filename() == "..") throw ExportFailed("no destination file");
    refuse_launcher_file(store, target);
    const ExportTemp temp(store.data_dir(), target);
    // The archive may be written inside the game folder; it must not archive itself.
    FolderArchiveOptions options;
    options.skip = {target, temp.folder()};
    write_world_zip(root, temp.archive(), options);
    stdfs::rename(temp.archive(), target);
  } catch (const std::exception& e) {
    if (dynamic_cast<const CommandError*>(&e)) throw;  // the writer's own error, unchanged
    std::string technical = e.what();
    if (auto* fe = dynamic_cast<const stdfs::filesystem_error*>(&e)) technical = error_from_io(*fe).technical;
    const ErrorKind kind =
        dynamic_cast<const ExportRefused*>(&e) ? ErrorKind::invalid_input : ErrorKind::file;
    throw CommandError(kind, "Couldn't export this instance.", technical);
  }
}

std::size_t remove_unfinished_exports(const stdfs::path& data_dir) {
  const stdfs::path records = unfinished_exports_dir(data_dir);
  std::size_t removed = 0;
  std::error_code ec;
  for (stdfs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string record_name = it->path().filename().native();
    if (it->symlink_status(type_ec).type() != stdfs::file_type::regular || !is_uuid_v4_text(record_name))
      continue;
    stdfs::path folder;
    try {
      folder = fs::read_file(it->path(), 64 * 1024);
    } catch (const stdfs::filesystem_error& e) {
      log::warn("instances", "an export record could not be read: " + describe_failure(e));
      continue;
    }
    const std::string folder_name = folder.filename().native();
    const auto parsed = parse_export_temp(folder_name);
    // Only the folder this record's own export made: its name holds the record's name.
    if (!folder.is_absolute() || !parsed || parsed->id != record_name) {
      log::warn("instances", "an export record names no export folder: " + it->path().string());
    } else if (!remove_export_temp(folder)) {
      continue;  // tried again at the next start
    }
    std::error_code remove_ec;
    stdfs::remove(it->path(), remove_ec);
    if (remove_ec) {
      log::warn("instances", "cannot remove the export record " + it->path().string());
      continue;
    }
    log::info("instances", "cleared the unfinished export " + folder.string());
    ++removed;
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::warn("instances", "cannot list " + records.string() + ": " + ec.message());
  return removed;
}

}  // namespace tolvar::instance
