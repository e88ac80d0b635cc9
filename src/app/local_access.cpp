/*
 * Judges a target string from a page against a set of root folders and answers with a value to
 * use, or nothing. Web and mail addresses are judged by their form alone. Paths are first resolved
 * to their canonical form, then checked for kind, and last compared with the canonical roots. The
 * resolved path is what goes back to the caller, so it is the one that was checked.
 */
#include "app/local_access.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/app_state.hpp"
#include "app/deep_links.hpp"

namespace tolvar {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPictureTypes = {{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ico", "image/x-icon"},
}};

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Resolves links and dot segments. The path must exist, and any failure becomes an empty answer
// instead of an exception.
std::optional<std::filesystem::path> canonical_existing(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// True when `path` (canonical) is `root` itself or below it; `root` is canonicalised here.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (root.empty()) return false;
  const auto base = canonical_existing(root);
  if (!base) return false;
  auto p = path.begin();
  // Compares whole path components, not characters: with the root /home/u/data, the path
  // /home/u/data2/x fails at "data2", which a plain text prefix test would let through. A path
  // shorter than the root runs out first and fails too.
  for (auto r = base->begin(); r != base->end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Relative paths are refused because they would depend on the working directory, and an embedded
// NUL because system calls would end the path there.
bool has_text_path(std::string_view text) {
  return !text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos;
}

}  // namespace

LocalAccessRoots local_access_roots(const AppState& state) {
  LocalAccessRoots roots;
  roots.data_dir = state.data_dir;
  // The instances' game folders join here once the instance store is part of the state.
  return roots;
}

std::optional<ShellTarget> check_shell_open(std::string_view target, const LocalAccessRoots& roots) {
  if (const auto scheme = link_scheme(target)) {
    if (*scheme == "http" || *scheme == "https") {
      // An address with a host, not a bare "https:".
      if (target.substr(scheme->size()).rfind("://", 0) != 0 || target.size() <= scheme->size() + 3) {
        return std::nullopt;
      }
      return ShellTarget{ShellTarget::Kind::address, std::string(target)};
    }
    // "mailto:" alone is 7 characters, so at least one more must follow.
    if (*scheme == "mailto" && target.size() > 7) {
      return ShellTarget{ShellTarget::Kind::address, std::string(target)};
    }
    // A target with any other scheme ends here and is never tried as a path.
    return std::nullopt;
  }
  if (!has_text_path(target)) return std::nullopt;
  const auto folder = canonical_existing(std::filesystem::path(target));
  std::error_code ec;
  // With the error code given, a failed query counts as "not a directory" instead of throwing.
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return std::nullopt;
  bool allowed = inside(*folder, roots.data_dir);
  for (const auto& dir : roots.instance_dirs) allowed = allowed || inside(*folder, dir);
  if (!allowed) return std::nullopt;
  return ShellTarget{ShellTarget::Kind::folder, folder->string()};
}

std::optional<std::filesystem::path> check_asset_path(std::string_view path, const LocalAccessRoots& roots) {
  if (!has_text_path(path)) return std::nullopt;
  const auto file = canonical_existing(std::filesystem::path(path));
  std::error_code ec;
  if (!file || !std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
  // The extension is read from the resolved path, so a link named a.png that leads to notes.txt is
  // refused.
  if (asset_content_type(*file).empty()) return std::nullopt;
  bool allowed = inside(*file, roots.data_dir);
  for (const auto& dir : roots.instance_dirs) allowed = allowed || inside(*file, dir / "screenshots");
  if (!allowed) return std::nullopt;
  return file;
}

std::string_view asset_content_type(const std::filesystem::path& path) {
  // Lower-cased first, so "A.PNG" matches ".png"; an empty answer means the file is not a listed
  // picture.
  const std::string ext = lower_extension(path);
  for (const auto& [suffix, type] : kPictureTypes) {
    if (ext == suffix) return type;
  }
  return {};
}

}  // namespace tolvar
