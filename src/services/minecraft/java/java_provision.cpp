/*
 * Names the folder of a Java runtime by major version and finds the java binary below a folder,
 * testing bin/java at each level before going deeper.
 */
#include "services/minecraft/java/java_provision.hpp"

#include <sys/stat.h>

namespace tolvar {

namespace {

namespace stdfs = std::filesystem;

// stat follows symbolic links, so a link to a regular file is accepted.
bool is_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

stdfs::path java_runtime_dir(const stdfs::path& data_dir, std::uint32_t major) {
  return data_dir / "java" / std::to_string(major);
}

std::optional<stdfs::path> find_java(const stdfs::path& folder) {
  auto direct = folder / "bin" / "java";
  if (is_file(direct)) return direct;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Passing over linked folders keeps the recursion from circling through a link to a folder
    // above.
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    if (auto found = find_java(it->path())) return found;
  }
  return std::nullopt;
}

}  // namespace tolvar
