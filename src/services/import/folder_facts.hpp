// What the import asks of a path found in another launcher's folders: folder or file (following links), its
// text, its last component and parent read component by component. No writes; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::import {

// Metadata readable (following links) and a directory.
bool is_folder(const std::filesystem::path& path);
// Metadata readable (following links) and not a directory.
bool is_file(const std::filesystem::path& path);
// The path as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The last named component ("a/b/" → "b", "a/." → "a"); none for a root, an empty path or one ending in "..".
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path);
// The path without its last component ("instances" → ""); none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);
// A whole file of another launcher (a regular file of at most 64 MiB, opened without blocking); none, with a
// debug line naming `what`, when it cannot be read.
std::optional<std::string> read_foreign_file(const std::filesystem::path& path, std::string_view what);
// True when `path`, with every link resolved, lies inside `base` (itself resolved too) or is it; false when
// either cannot be resolved. A link inside another launcher's folder that leads out of it fails this.
bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& base);
// Equal component by component: repeated and trailing separators and "." do not count, letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvar::import
