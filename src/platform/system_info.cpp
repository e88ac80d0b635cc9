/*
 * Turns the kernel's text tables under a given proc root into byte counts. Both readers load the
 * whole file into a string first and pick out fields afterwards, so parsing works on one copy in
 * memory. For disks, the mount table yields paths, and each path goes to a space function that the
 * caller may replace. An unreadable file gives zeros or an empty list, not an exception.
 */
#include "platform/system_info.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/log.hpp"

namespace tolvar {
namespace {

// Streams to the end without asking for the size first, since proc files report a size of 0. A
// readable but empty file gives an empty string, not nullopt.
std::optional<std::string> read_system_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes blank, tab, newline and backslash in mount points as \ooo.
std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits behind
    // it is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

SystemMemory system_memory(const std::filesystem::path& proc_root) {
  SystemMemory memory;
  auto text = read_system_file(proc_root / "meminfo");
  if (!text) {
    log::debug("system", "meminfo unreadable under " + proc_root.string());
    return memory;
  }
  std::istringstream in(*text);
  std::string line;
  bool has_available = false;
  std::uint64_t reclaimable = 0;  // MemFree + Buffers + Cached, for kernels without MemAvailable
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // Skips lines with no number after the key. "MemTotal: 2048 kB" gives the key "MemTotal:",
    // colon included, and 2048, which becomes 2048 << 10 = 2097152 bytes.
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") memory.total_bytes = kib << 10;
    if (key == "MemAvailable:") {
      memory.available_bytes = kib << 10;
      has_available = true;
    }
    if (key == "MemFree:" || key == "Buffers:" || key == "Cached:") reclaimable += kib << 10;
  }
  // The flag decides, not a test for zero, so a reported MemAvailable of 0 is kept.
  if (!has_available) memory.available_bytes = reclaimable;
  return memory;
}

std::vector<std::string> parse_mount_points(std::string_view mountinfo) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::size_t pos = 0;
    std::string_view field;
    // After five rounds `field` holds the fifth field; on a shorter line `pos` stops at the end
    // and `field` comes out empty.
    for (int index = 0; index < 5; ++index) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      std::size_t stop = line.find(' ', pos);
      if (stop == std::string_view::npos) stop = line.size();
      field = line.substr(pos, stop - pos);
      pos = stop;
    }
    // Decoding has to follow the split: an escaped blank decoded earlier would cut the path in
    // two.
    if (!field.empty()) out.push_back(decode_octal_escapes(field));
  }
  return out;
}

std::optional<std::uint64_t> available_space(const std::string& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) {
    log::debug("system", "statvfs failed for a mount point: " + std::string(std::strerror(errno)));
    return std::nullopt;
  }
  // f_bavail counts units of f_frsize; both are widened first so that the product is computed in
  // 64 bits.
  return static_cast<std::uint64_t>(figures.f_bavail) * static_cast<std::uint64_t>(figures.f_frsize);
}

std::vector<DiskInfo> list_disks(
    const std::filesystem::path& proc_root,
    const std::function<std::optional<std::uint64_t>(const std::string&)>& space) {
  auto text = read_system_file(proc_root / "self" / "mountinfo");
  if (!text) {
    log::debug("system", "mountinfo unreadable under " + proc_root.string());
    return {};
  }
  std::vector<DiskInfo> disks;
  for (auto& mount_point : parse_mount_points(*text)) {
    if (auto bytes = space(mount_point)) disks.push_back({std::move(mount_point), *bytes});
  }
  return disks;
}

}  // namespace tolvar
