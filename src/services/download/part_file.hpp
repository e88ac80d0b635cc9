// A temporary download file: created (or truncated) for writing, through a 256 KiB buffer unless its writer
// already hands over large blocks; closed on finish, removed by discard or by the destructor unless it was
// kept. One thread at a time.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvar::download {

// True for the name every download is staged under beside its destination: "." + a UUID v4 + ".part".
bool is_part_file_name(std::string_view file_name);

class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() { discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

  std::error_code open(bool buffered = true);
  std::error_code write(std::string_view data);
  // Flushes the buffer and closes the file.
  std::error_code finish();
  // The file stays where it is (it was moved or is the caller's now).
  void keep() { kept_ = true; }
  // Closes and deletes the file; a failure to delete is ignored.
  void discard();

 private:
  std::error_code flush_buffer();

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  bool buffered_ = true;
  bool kept_ = false;
};

}  // namespace tolvar::download
