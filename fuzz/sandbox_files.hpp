// Shared by the harnesses that read files from a folder: writing a small tree into a sandbox base, and the
// checks on paths a reader answers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

namespace fuzz {

// What a record names a file by: device, inode, size and modification time, as lstat answers them.
struct Stamp {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

inline Stamp stamp_of(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A record's text with the placeholders for what only the run knows put in: "@b" is the sandbox base, and
// "@d<k>", "@i<k>", "@s<k>", "@m<k>" (k one digit) the device, inode, size and modification time of the
// k-th of `named`, so that seeds and their mutations can name the layout's real files as the launcher's
// records do. Any other "@", and a token of a file not there, stays as it is.
inline std::string expand_tokens(std::string_view text, const stdfs::path& base,
                                 const std::vector<Stamp>& named) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char what = text[i + 1];
    if (what == 'b') {
      out += base.native();
      ++i;
      continue;
    }
    const bool digit = i + 2 < text.size() && text[i + 2] >= '0' && text[i + 2] <= '9';
    const std::size_t k = digit ? static_cast<std::size_t>(text[i + 2] - '0') : named.size();
    if (k >= named.size() || !named[k].present ||
        std::string_view("dism").find(what) == std::string_view::npos) {
      out += text[i];
      continue;
    }
    const Stamp& s = named[k];
    out += what == 'd'   ? std::to_string(s.device)
           : what == 'i' ? std::to_string(s.inode)
           : what == 's' ? std::to_string(s.size)
                         : std::to_string(s.mtime_ns);
    i += 2;
  }
  return out;
}

// Whether the text names the k-th file's inode, the one field every record that removes a file by its
// identity holds.
inline bool names_inode(std::string_view text, std::size_t k) {
  const char token[] = {'@', 'i', static_cast<char>('0' + k), '\0'};
  return text.find(token) != std::string_view::npos;
}

// Every entry below `dir` (links not followed), relative to it, with a file's bytes or "<dir>" / "<link>".
inline std::map<std::string, std::string> tree_of(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(dir).generic_string();
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    out[relative] = type == stdfs::file_type::directory ? "<dir>"
                    : type == stdfs::file_type::symlink ? "<link>"
                                                        : read_whole(it->path());
  }
  return out;
}

}  // namespace fuzz
