// Export of an instance's game folder as a ZIP archive.
#include <random>
#include <stdexcept>

#include "services/instance/instance_service.hpp"
#include "util/command_error.hpp"
#include "util/folder_archive.hpp"

namespace tolvar::instance {

namespace {

namespace stdfs = std::filesystem;

class ExportFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

}  // namespace

void export_instance(const InstanceStore& store, std::string_view id, const stdfs::path& dest) {
  MinecraftInstance instance = find_instance(store, id);
  stdfs::path tmp;
  try {
    if (dest.empty() || !dest.has_filename()) throw ExportFailed("no destination file");
    stdfs::path target = stdfs::absolute(dest);
    stdfs::path root = stdfs::canonical(instance.game_dir);
    if (!stdfs::is_directory(root)) throw ExportFailed("instance folder is not a folder: " + root.string());
    if (!stdfs::is_directory(target.parent_path()))
      throw ExportFailed("destination folder does not exist: " + target.parent_path().string());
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
    throw CommandError(ErrorKind::file, "Couldn't export this instance.", technical);
  }
}

}  // namespace tolvar::instance
