/*
 * Answers the import's questions about paths in two ways. Folder, file and containment checks ask
 * the file system, follow links and treat a failed lookup as "no". Last component, parent and
 * equality work on the path's text alone, through one shared split into components, so they also
 * serve paths that do not exist.
 */
#include "services/import/folder_facts.hpp"

#include <system_error>
#include <vector>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;

namespace {

// The components that name something: empty elements and "." after the first are dropped.
std::vector<stdfs::path> components(const stdfs::path& path) {
  std::vector<stdfs::path> out;
  for (const auto& part : path) {
    if (part.empty()) continue;
    // A leading "." stays, so callers can recognise a bare "." and same_path tells "./a" from "a".
    // "a/./b//" gives a and b.
    if (part == "." && !out.empty()) continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

bool is_folder(const stdfs::path& path) {
  std::error_code ec;
  auto st = stdfs::status(path, ec);
  return !ec && st.type() == stdfs::file_type::directory;
}

bool is_file(const stdfs::path& path) {
  std::error_code ec;
  auto st = stdfs::status(path, ec);
  return !ec && st.type() != stdfs::file_type::not_found && st.type() != stdfs::file_type::directory;
}

std::string path_text(const stdfs::path& path) {
  return utf8::lossy(path.native());
}

std::optional<stdfs::path> last_component(const stdfs::path& path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const stdfs::path& last = parts.back();
  // For a relative path root_directory() is empty and cannot equal last, since empty components
  // were dropped.
  if (last == ".." || last == "." || last == path.root_directory()) return std::nullopt;
  return last;
}

std::optional<stdfs::path> parent_of(const stdfs::path& path) {
  auto parts = components(path);
  if (parts.empty() || (parts.size() == 1 && parts[0] == path.root_directory())) return std::nullopt;
  if (parts.size() == 1 && parts[0] == ".") return std::nullopt;
  stdfs::path out;
  // Joins all but the last component: "/a/b/" gives "/a", and "a/.." gives "a" because ".." is not
  // resolved.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out /= parts[i];
  return out;
}

std::optional<std::string> read_foreign_file(const stdfs::path& path, std::string_view what) {
  constexpr std::uint64_t kMaxBytes = 64ull * 1024 * 1024;
  try {
    fs::CappedFile file = fs::read_file_capped(path, kMaxBytes);
    if (file.status == fs::CappedFile::Status::ok) return std::move(file.bytes);
    log::debug("import", std::string(what) + " passed over: not a regular file of at most 64 MiB");
  } catch (const std::exception& e) {
    log::debug("import", std::string(what) + " passed over: " + describe_failure(e));
  }
  return std::nullopt;
}

bool resolves_within(const stdfs::path& path, const stdfs::path& base) {
  std::error_code ec;
  // Both sides are resolved: if base were itself reached through a link, its unresolved text would
  // not match its own sub-folders. canonical fails on a path that does not exist, which counts as
  // not within.
  const stdfs::path real_base = stdfs::canonical(base, ec);
  if (ec) return false;
  const stdfs::path real = stdfs::canonical(path, ec);
  return !ec && lexically_within(real_base, real);
}

bool same_path(const stdfs::path& a, const stdfs::path& b) {
  return components(a) == components(b);
}

}  // namespace tolvar::import
