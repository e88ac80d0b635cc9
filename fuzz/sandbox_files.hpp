// Shared by the harnesses that read files from a folder: writing a small tree into a sandbox base, and the
// checks on paths a reader answers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "extract_check.hpp"

namespace fuzz {

// Writes `bytes` to `path`, making its parent folders; aborts when the sandbox cannot be written.
inline void put_file(const stdfs::path& path, std::string_view bytes) {
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

inline void put_folder(const stdfs::path& path) {
  std::error_code ec;
  stdfs::create_directories(path, ec);
  if (ec) std::abort();
}

inline std::string read_whole(const stdfs::path& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// True when the path, taken as it is written (".." resolved without following links), stays inside `base`.
inline bool lexically_inside(const stdfs::path& base, const stdfs::path& path) {
  const stdfs::path normal = (path.is_absolute() ? path : base / path).lexically_normal();
  return within(base.lexically_normal(), normal);
}

// True when the existing path, every link followed, lies inside `base`.
inline bool really_inside(const stdfs::path& base, const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path resolved = stdfs::weakly_canonical(path, ec);
  return !ec && within(base, resolved);
}

}  // namespace fuzz
