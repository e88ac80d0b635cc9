/*
 * Lists the PNG entries of a game folder's screenshots directory, turns the list into JSON and
 * deletes single files. Listing reads the directory and its file data afresh on each call, so a
 * deletion shows in the next scan. Deletion works from a name, which is first resolved against the
 * same screenshots folder.
 */
#include "services/screenshots/screenshots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"

namespace tolvar::screenshots {

namespace {

namespace stdfs = std::filesystem;

// The last dot decides: "a.b.PNG" passes, while "png" has no dot and ".png" has nothing before it,
// so both fail.
bool is_png_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return utf8::iequals_ascii(name.substr(dot + 1), "png");
}

}  // namespace

std::vector<ScreenshotInfo> scan_screenshots_blocking(const stdfs::path& folder) {
  std::vector<ScreenshotInfo> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log::debug("screenshots", "folder not listed: " + folder.string());
    return out;
  }
  // This descriptor belongs to dir and is released by closedir; it must not be closed on its own.
  const int dir_fd = ::dirfd(dir);
  while (const dirent* de = ::readdir(dir)) {
    const std::string_view name = de->d_name;
    if (name == "." || name == ".." || !is_png_name(name)) continue;
    struct stat st {};
    // A symbolic link is described by its own time and size, not its target's. An entry that
    // vanished since readdir fails here and is skipped, leaving the rest of the list intact.
    if (::fstatat(dir_fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ScreenshotInfo info;
    info.filename = utf8::lossy(name);
    info.path = utf8::lossy((folder / de->d_name).native());
    // Without the clamp a time before 1970 would wrap to a huge unsigned number and sort as the
    // newest.
    info.taken_at = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    info.size_bytes = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(info));
  }
  ::closedir(dir);
  std::stable_sort(out.begin(), out.end(),
                   [](const ScreenshotInfo& a, const ScreenshotInfo& b) { return a.taken_at > b.taken_at; });
  return out;
}

std::vector<ScreenshotInfo> list_screenshots(const stdfs::path& game_dir) {
  return scan_screenshots_blocking(game_dir / "screenshots");
}

Json serialize_screenshot_list(const std::vector<ScreenshotInfo>& shots) {
  Json out = Json::array();
  for (const auto& s : shots) {
    Json item = Json::object();
    item["filename"] = s.filename;
    item["path"] = s.path;
    item["taken_at"] = s.taken_at;
    item["size_bytes"] = s.size_bytes;
    out.push_back(std::move(item));
  }
  return out;
}

void delete_screenshot(const stdfs::path& game_dir, std::string_view filename) {
  const auto file = join_within_base(game_dir / "screenshots", filename);
  if (!file) throw CommandError(ErrorKind::invalid_input, "Invalid file name.", "path traversal blocked");
  // unlink removes a symbolic link itself, not its target, and fails on a directory.
  if (::unlink(file->c_str()) != 0)
    throw error_from_io(std::error_code(errno, std::generic_category()), file->string());
}

}  // namespace tolvar::screenshots
