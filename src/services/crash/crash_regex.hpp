// The compiled crash patterns (PCRE2, UTF + UCP, a dot stops only at a line feed, JIT) and one search step
// over a subject. The table is built once on first use and shared read-only; match data is per thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvar::crash {

enum class Pattern : std::size_t {
  missing_mod,
  required_mod,
  wrong_version,
  forge_dependency,
  incompatible_mod,
  duplicate_mod,
  class_file_version,
  mixin_failure,
  entrypoint_failure,
  mod_load_failure,
  gpu_driver_library,
  corrupt_jar,
  jar_name,
  name_id_pair,
  java_number,
  crash_report_path,
  // Helpers of the matcher: the three quoted-name patterns anchored at the search offset, and the end of a
  // mod-load failure (" (id) has failed ..."), which fixes where such a match can end.
  missing_mod_at,
  wrong_version_at,
  incompatible_mod_at,
  mod_load_failure_tail,
  count_
};

// The pattern text exactly as compiled (for the catalogue's users, the bench among them).
std::string_view pattern_text(Pattern pattern);

struct RegexMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<std::optional<std::string_view>, 8> groups{};  // [0] the whole match; absent: took no part
  std::optional<std::string_view> group(std::size_t i) const {
    return i < groups.size() ? groups[i] : std::nullopt;
  }
};

// The leftmost match in subject[0, subject.size()) starting at or after `offset`. ^ and look-behind see the
// whole subject.
std::optional<RegexMatch> regex_search(Pattern pattern, std::string_view subject, std::size_t offset = 0);

}  // namespace tolvar::crash
