// Facts about the operating system that the pages show in their debug text: platform, version, architecture.
// Read once per call from uname and os-release; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tolvar {

struct OsFacts {
  std::string platform;  // "linux"
  std::string version;   // the distribution's VERSION_ID, else the kernel release
  std::string arch;      // "x86_64", "aarch64", ...
};

OsFacts os_facts(const std::filesystem::path& os_release = "/etc/os-release");

}  // namespace tolvar
