// Export of an instance's game folder as a ZIP archive, to an absolute path that is none of the launcher's
// own files.
#include <cctype>
#include <random>
#include <stdexcept>

#include "services/instance/instance_service.hpp"
#include "util/command_error.hpp"
#include "util/folder_archive.hpp"
#include "util/path_guard.hpp"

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

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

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

}  // namespace

void export_instance(const InstanceStore& store, std::string_view id, const stdfs::path& dest) {
  MinecraftInstance instance = find_instance(store, id);
  stdfs::path tmp;
  try {
    if (dest.empty() || !dest.has_filename()) throw ExportFailed("no destination file");
    if (!dest.is_absolute()) throw ExportRefused("destination is not an absolute path: " + dest.string());
    stdfs::path root = stdfs::canonical(instance.game_dir);
    if (!stdfs::is_directory(root)) throw ExportFailed("instance folder is not a folder: " + root.string());
    if (!stdfs::is_directory(dest.parent_path()))
      throw ExportFailed("destination folder does not exist: " + dest.parent_path().string());
    // A link standing at the destination is replaced, never followed; links above it are resolved.
    const stdfs::path target = stdfs::canonical(dest.parent_path()) / dest.filename();
    if (target.filename() == "." || target.filename() == "..") throw ExportFailed("no destination file");
    refuse_launcher_file(store, target);
    tmp = target.parent_path() / ("." + target.filename().string() + "." + temp_suffix() + ".tmp");
    // The archive may be written inside the game folder; it must not archive itself.
    FolderArchiveOptions options;
    options.skip = {stdfs::weakly_canonical(target), stdfs::weakly_canonical(tmp)};
    write_world_zip(root, tmp, options);
    stdfs::rename(tmp, target);
  } catch (const std::exception& e) {
    if (!tmp.empty()) {
      std::error_code ec;
      stdfs::remove(tmp, ec);
    }
    if (dynamic_cast<const CommandError*>(&e)) throw;  // the writer's own error, unchanged
    std::string technical = e.what();
    if (auto* fe = dynamic_cast<const stdfs::filesystem_error*>(&e)) technical = error_from_io(*fe).technical;
    const ErrorKind kind =
        dynamic_cast<const ExportRefused*>(&e) ? ErrorKind::invalid_input : ErrorKind::file;
    throw CommandError(kind, "Couldn't export this instance.", technical);
  }
}

}  // namespace tolvar::instance
