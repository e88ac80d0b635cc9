/*
 * Turns version text into a SemVer and puts two of them in order. Parsing cuts the text from the
 * right, build part first, then pre-release, and what remains must be three numbers; any bad piece
 * refuses the whole text. Ordering compares the numbers, then the pre-release lists, and the full
 * order adds the build lists, with both kinds of list going through the same comparison.
 */
#include "util/semver.hpp"

#include <algorithm>

namespace tolvar {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit of 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Keeps empty parts: "1..2" gives three parts and an empty text gives one. Callers rely on this to
// refuse doubled, leading or trailing dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Identifiers of a pre-release (`numeric_strict`: numeric ones without leading zeros) or build part.
std::optional<std::vector<std::string>> read_identifiers(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  for (std::string_view id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
    if (numeric_strict && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
  }
  return out;
}

// Numeric identifiers by value (leading zeros of build parts: the shorter text first), below alphanumeric.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = is_digits(a);
  const bool bn = is_digits(b);
  if (an && bn) {
    // Compares digits as text, so identifiers too long for 64 bits still order by value. Without
    // leading zeros the longer one is larger: "10" beats "9" by length, and equal lengths compare
    // digit by digit. "007" and "7" both strip to "7", so their full lengths decide and "7" comes
    // first.
    const auto strip = [](const std::string& s) {
      const std::size_t nz = s.find_first_not_of('0');
      return std::string_view(s).substr(nz == std::string::npos ? s.size() : nz);
    };
    const std::string_view as = strip(a);
    const std::string_view bs = strip(b);
    if (as.size() != bs.size()) return as.size() <=> bs.size();
    if (auto c = as.compare(bs); c != 0) return c <=> 0;
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // All shared positions were equal, so the shorter list comes first: "alpha" is below "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part must come off before the search for a dash, because it may hold dashes itself:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = read_identifiers(rest.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash splits; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // pre-release "a-b".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = read_identifiers(rest.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = read_number(core[0]);
  const auto minor = read_number(core[1]);
  const auto patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release orders below its release.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Either both lists are empty, which compares equal, or both hold identifiers.
  return compare_lists(a.pre, b.pre);
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace tolvar
