// A .mrpack archive opened from pack bytes held in memory (libzip over a buffer source, no copy of the
// bytes). Used by the manifest reader and the override extraction. One handle per thread.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/command_error.hpp"

namespace tolvar::modpack {

struct ZipArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipEntryDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using PackArchive = std::unique_ptr<zip_t, ZipArchiveDeleter>;
using PackEntry = std::unique_ptr<zip_file_t, ZipEntryDeleter>;

// Reads the central directory of `bytes` (which must outlive the handle). Throws CommandError "This modpack
// file is corrupted." with libzip's description.
PackArchive open_pack_archive(std::string_view bytes);

// The stored name of entry `index` (raw bytes), or nothing when libzip cannot give it.
std::optional<std::string> entry_name(zip_t* archive, std::uint64_t index);

// The whole pack file read into one buffer sized from the file's length first. Throws
// std::filesystem::filesystem_error.
std::string read_pack_bytes(const std::filesystem::path& path);

// "This modpack file is corrupted." (parse) with the archive reader's description.
CommandError corrupted_pack_error(std::string technical);
}  // namespace tolvar::modpack
