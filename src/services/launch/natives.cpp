/*
 * Rebuilds an instance's natives folder from the library archives of its version. extract_natives
 * gets the path from natives_dir_for, wipes and recreates the folder, then hands each applicable
 * archive found on disk to extract_archive, which copies the entries out through libzip. The
 * archives share one target folder, so a later one overwrites a file of the same name from an
 * earlier one.
 */
#include "services/launch/natives.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/paths.hpp"
#include "services/minecraft/libraries.hpp"
#include "util/command_error.hpp"
#include "util/path_guard.hpp"

namespace tolvar::launch {
namespace {

CommandError corrupted(std::string technical) {
  return CommandError(ErrorKind::parse, "A native library file is corrupted.", std::move(technical), false);
}

struct ZipCloser {
  // The archive is only read, so discarding it is enough: that frees the handle without writing
  // anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Call it right after the failing call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest_dir) {
  {
    // Opened and closed once just to tell an archive that can't be read, reported with its errno,
    // from one that libzip rejects, reported as corrupted.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw error_from_io(last_error(), archive.string());
    ::close(fd);
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw corrupted(text);
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) throw corrupted(zip_strerror(zip.get()));
    std::string_view name(raw);
    // Folder entries can be skipped because the parents of each file are created below:
    // "linux/x64/a.so" brings both of its folders along.
    if (name.starts_with("META-INF/") || name.ends_with("/")) continue;
    // An entry name for which join_within_base gives no path is skipped, and the rest of the
    // archive is still unpacked.
    auto target = join_within_base(dest_dir, name);
    if (!target) continue;
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry) throw corrupted(zip_strerror(zip.get()));
    std::error_code ec;
    std::filesystem::create_directories(target->parent_path(), ec);
    if (ec) throw error_from_io(ec, target->parent_path().string());
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target->c_str(), "wbe"));
    if (!out) throw error_from_io(last_error(), target->string());
    char buffer[65536];
    while (true) {
      zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
      if (n < 0) throw corrupted(zip_file_strerror(entry.get()));
      if (n == 0) break;
      if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
        throw error_from_io(last_error(), target->string());
    }
    // Buffered bytes may be written only at this close, so its result counts as much as that of
    // fwrite; release() keeps FileCloser from closing the file twice.
    if (std::fclose(out.release()) != 0) throw error_from_io(last_error(), target->string());
  }
}

}  // namespace

// The game folder must be given without a trailing slash: the parent of "/g/a/.natives-1.20.1" is
// "/g/a", which does not compare equal to "/g/a/", so that form is refused.
std::filesystem::path natives_dir_for(const instance::MinecraftInstance& instance) {
  const std::filesystem::path game_dir(instance.game_dir);
  const auto name = ".natives-" + sanitize_file_name(instance.minecraft_version);
  const auto dir = game_dir / name;
  // The folder is deleted before every launch: it must never be anything but a child of the game folder.
  if (name == "." || name == ".." || name.find('/') != std::string::npos || dir.parent_path() != game_dir ||
      instance.game_dir.empty())
    throw CommandError(ErrorKind::file, "A file operation failed.",
                       "natives folder outside the game folder: " + dir.string(), false);
  return dir;
}

std::filesystem::path extract_natives(const instance::MinecraftInstance& instance,
                                      const minecraft::VersionDetail& version,
                                      const std::filesystem::path& data_dir) {
  const auto dir = natives_dir_for(instance);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw error_from_io(ec, dir.string());
  const auto library_root = libraries_dir(data_dir);
  for (const auto& library : version.libraries) {
    if (!minecraft::library_applies(library)) continue;
    auto archive = minecraft::natives_classifier(library);
    if (!archive) continue;
    const auto path = library_root / archive->path;
    std::error_code missing;
    // A natives archive that is not on disk is passed over without an error.
    if (!std::filesystem::is_regular_file(path, missing)) continue;
    extract_archive(path, dir);
  }
  return dir;
}

}  // namespace tolvar::launch
