// Strict Semantic Versioning 2.0.0 versions: the reader (no leading "v", no blanks, no leading zeros in
// numbers) and the order (precedence, then build parts for versions of equal precedence). Pure; thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  // The canonical text: MAJOR.MINOR.PATCH[-pre][+build].
  std::string text() const;
};

// nullopt unless `text` is exactly one strict version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence only (build parts ignored), as the standard defines it.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);
// Precedence, then the build parts: none first, then identifier by identifier (numeric ones by value and
// below alphanumeric ones, alphanumeric ones by their bytes), a shorter list first when it is a prefix.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) {
  return (a <=> b) == std::strong_ordering::equal;
}

}  // namespace tolvar
