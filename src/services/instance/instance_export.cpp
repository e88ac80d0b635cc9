// Export of an instance's game folder as a ZIP archive.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "services/instance/instance_service.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/path_guard.hpp"

namespace tolvar::instance {

namespace {

namespace stdfs = std::filesystem;

struct ZipItem {
  std::string name;    // relative, "/" separated; folders end in "/"
  stdfs::path source;  // file to read; empty for folders
};

class ExportFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

// Everything below `root`, sorted by name. Links are never followed as folders; a link to a file is taken
// only when its target lies inside the game folder, so nothing outside it leaks into the archive.
std::vector<ZipItem> collect(const stdfs::path& root, const std::vector<stdfs::path>& skip) {
  std::vector<ZipItem> items;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    const stdfs::path& path = it->path();
    if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
    std::string name = path.lexically_relative(root).generic_string();
    auto type = it->symlink_status().type();
    if (type == stdfs::file_type::directory) {
      items.push_back({name + "/", {}});
    } else if (type == stdfs::file_type::regular) {
      items.push_back({name, path});
    } else if (type == stdfs::file_type::symlink) {
      std::error_code ec;
      stdfs::path target = stdfs::canonical(path, ec);
      if (!ec && lexically_within(root, target) && stdfs::is_regular_file(target, ec))
        items.push_back({name, target});
    }
  }
  std::sort(items.begin(), items.end(), [](const ZipItem& a, const ZipItem& b) { return a.name < b.name; });
  return items;
}

std::string zip_error_text(zip_t* za) {
  return zip_strerror(za);
}

void write_zip(const stdfs::path& file, const std::vector<ZipItem>& items) {
  if (items.empty()) {
    // libzip deletes an archive with no entries on close; an empty archive is just its end record.
    fs::write_atomic(file, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  int error = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ExportFailed("cannot create archive " + file.string() + ": " + text);
  }
  for (const auto& item : items) {
    zip_int64_t index;
    if (item.source.empty()) {
      index = zip_dir_add(za, item.name.c_str(), 0);
    } else {
      zip_source_t* src = zip_source_file(za, item.source.c_str(), 0, -1);
      index = src ? zip_file_add(za, item.name.c_str(), src, 0) : -1;
      if (src && index < 0) zip_source_free(src);
      if (index >= 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    if (index < 0) {
      std::string text = zip_error_text(za);
      zip_discard(za);
      throw ExportFailed("cannot add " + item.name + ": " + text);
    }
  }
  if (zip_close(za) != 0) {
    std::string text = zip_error_text(za);
    zip_discard(za);
    throw ExportFailed("cannot write archive: " + text);
  }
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
    tmp = target.parent_path() / ("." + target.filename().string() + "." + temp_suffix() + ".tmp");
    // The archive may be written inside the game folder; it must not archive itself.
    std::vector<stdfs::path> skip = {stdfs::weakly_canonical(target), stdfs::weakly_canonical(tmp)};
    write_zip(tmp, collect(root, skip));
    stdfs::rename(tmp, target);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    if (!tmp.empty()) {
      std::error_code ec;
      stdfs::remove(tmp, ec);
    }
    std::string technical = e.what();
    if (auto* fe = dynamic_cast<const stdfs::filesystem_error*>(&e)) technical = error_from_io(*fe).technical;
    throw CommandError(ErrorKind::file, "Couldn't export this instance.", technical);
  }
}

}  // namespace tolvar::instance
