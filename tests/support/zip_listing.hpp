// Reads the central directory of a ZIP file the way an unpacker sees it, so archive tests can check names,
// methods, modes, times and flags of each entry without going through the writer's own library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::test {

struct ZipEntryInfo {
  std::string name;
  std::uint16_t flags = 0;   // general-purpose bits (bit 11: UTF-8 name)
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint8_t made_by_os = 0;  // 3: Unix
  std::uint32_t unix_mode = 0;  // external attributes >> 16
  std::uint64_t size = 0;
};

// Every central-directory entry in order; fails the test (ADD_FAILURE) and answers what it read when the
// file is not a well-formed archive.
std::vector<ZipEntryInfo> read_zip_listing(const std::filesystem::path& zip);

// Runs a shell command quietly; answers its exit status.
int run_quietly(const std::string& command);

}  // namespace tolvar::test
