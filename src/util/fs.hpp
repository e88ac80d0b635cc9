// File helpers shared by every store: whole-file atomic writes and whole-file reads.
// Safe from any thread; callers serialise writes of one file through their store's lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar::fs {

// Writes `data` to a temporary file in the same folder, fsyncs it, sets `mode`, renames it over `path` and
// fsyncs the folder. On any failure the old file is left whole and std::filesystem::filesystem_error is
// thrown.
void write_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// Reads a whole file; throws std::filesystem::filesystem_error on failure.
std::string read_file(const std::filesystem::path& path);

// Creates `dir` and its parents with `mode` on the folders it creates.
void create_dirs(const std::filesystem::path& dir, unsigned mode = 0755);

// Throws a filesystem_error carrying errno's code for `what` on `path`.
[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path, int err);

}  // namespace tolvar::fs
