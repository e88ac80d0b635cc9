/*
 * Collects platform, architecture and version, where the distribution's version replaces the
 * kernel release if one is found.
 */
#include "platform/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace tolvar {

namespace {

std::string os_release_version(const std::filesystem::path& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Matches at the start of the line only, so commented-out entries are passed over.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    // Strips one matching pair of quotes: "24.04" in quotes becomes 24.04.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

OsFacts os_facts(const std::filesystem::path& os_release) {
  OsFacts facts;
  facts.platform = "linux";
  utsname names{};
  if (uname(&names) == 0) {
    facts.arch = names.machine;
    facts.version = names.release;
  }
  // A missing file or empty value keeps the kernel release.
  if (std::string version = os_release_version(os_release); !version.empty()) facts.version = version;
  return facts;
}

}  // namespace tolvar
