// An instance's screenshots folder: the PNG files listed newest first, and deletion of one file.
// Called from the screenshot commands on pool threads; blocking file work, nothing kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvar::screenshots {

struct ScreenshotInfo {
  std::string filename;
  std::string path;
  std::uint64_t taken_at = 0;  // Unix seconds of the last modification; 0 before 1970
  std::uint64_t size_bytes = 0;
};

// Entries of `folder` whose name ends in ".png" (any ASCII case, not a leading dot), by modification time
// newest first, ties in listing order. A folder that cannot be listed gives the empty list.
std::vector<ScreenshotInfo> scan_screenshots_blocking(const std::filesystem::path& folder);
std::vector<ScreenshotInfo> list_screenshots(const std::filesystem::path& game_dir);

Json serialize_screenshot_list(const std::vector<ScreenshotInfo>& shots);

// Removes screenshots/<filename> (sub-folders allowed, never outside). Throws CommandError "Invalid file
// name." for a refused name, "A file operation failed." for any removal failure.
void delete_screenshot(const std::filesystem::path& game_dir, std::string_view filename);

}  // namespace tolvar::screenshots
