// Texts the launcher reads from the system: the first byte picks a Java runtime's "-version" output, a
// mountinfo file or a meminfo file (the last two placed in a sandboxed proc folder). Nothing throws; a
// version line is one line of the output; every mount point is one decoded field of its line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proc_stats.hpp"
#include "platform/system_info.hpp"
#include "sandbox_files.hpp"
#include "services/instance/instance_service.hpp"
#include "services/java/java_probe.hpp"
#include "util/utf8.hpp"

namespace {

void java_output(std::string_view text) {
  const auto line = tolvar::java::java_version_line(text);
  if (line) {
    if (line->empty() || line->find('\n') != std::string::npos) __builtin_trap();
    if (tolvar::utf8::lossy(text).find(*line) == std::string::npos) __builtin_trap();
    (void)tolvar::java::parse_java_major(*line);
  }
  (void)tolvar::java::parse_java_major(text);
  (void)tolvar::java::is_blank(text);
}

void mountinfo(std::string_view text, const fuzz::stdfs::path& proc) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  const auto points = tolvar::parse_mount_points(text);
  if (points.size() > lines + 1) __builtin_trap();
  for (const auto& p : points)
    if (p.empty() || p.size() > text.size()) __builtin_trap();
  fuzz::put_file(proc / "self" / "mountinfo", text);
  std::size_t asked = 0;
  const auto disks = tolvar::list_disks(proc, [&](const std::string& point) -> std::optional<std::uint64_t> {
    if (asked >= points.size() || point != points[asked++]) __builtin_trap();
    if (point.size() % 2) return std::nullopt;
    return point.size();
  });
  if (asked != points.size() || disks.size() > points.size()) __builtin_trap();
}

void meminfo(std::string_view text, const fuzz::stdfs::path& proc) {
  fuzz::put_file(proc / "meminfo", text);
  (void)tolvar::system_memory(proc);
  (void)tolvar::total_memory_mb(proc);
  (void)tolvar::instance::default_memory_mb_for(tolvar::instance::parse_meminfo_total(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      java_output(text);
      break;
    case 1: {
      fuzz::Sandbox sandbox;
      mountinfo(text, sandbox.base());
      sandbox.check();
      break;
    }
    default: {
      fuzz::Sandbox sandbox;
      meminfo(text, sandbox.base());
      sandbox.check();
      break;
    }
  }
  return 0;
}
