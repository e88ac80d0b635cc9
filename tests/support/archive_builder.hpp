// Builds ZIP and gzip-compressed tar archives for tests, including entries a well-behaved archiver would
// never write (traversal names, outside links, devices).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::test {

struct TarEntry {
  enum class Kind { file, dir, symlink, hardlink, chardev, fifo };
  std::string name;
  Kind kind = Kind::file;
  std::string data;      // file contents
  unsigned mode = 0644;  // permission bits, setuid/setgid included
  std::string link;      // symlink target, or the entry name a hard link refers to
  long long mtime = 1700000000;
};

void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

struct ZipEntry {
  std::string name;  // a trailing "/" makes a directory entry
  std::string data;
  unsigned unix_mode =
      0;                // when set, recorded as Unix attributes (a regular file unless type bits are given)
  bool stored = false;  // no compression, so tests can damage the data in place
};

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// SHA-256 of bytes as lower-case hexadecimal text.
std::string sha256_hex(const std::string& bytes);

}  // namespace tolvar::test
