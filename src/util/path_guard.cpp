#include "util/path_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "util/utf8.hpp"

namespace tolvar {
namespace {

bool is_forbidden_char(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Windows refuses these as a name's stem whatever the extension ("con.txt" included).
bool is_reserved_device_name(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (unsigned char c : stem) upper.push_back(static_cast<char>(std::toupper(c)));
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// True for an absolute path that lexically_normal leaves as it is: no empty, "." or ".." part and no
// trailing separator (the common case, answered without splitting the path).
bool is_plain_absolute(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  if (text.size() == 1) return true;
  if (text.back() == '/') return false;
  for (std::size_t start = 1; start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::filesystem::path lexically_normalised(const std::filesystem::path& p) {
  if (is_plain_absolute(p.native())) return p;
  std::filesystem::path out = p.lexically_normal();
  // "a/b/" normalises to "a/b/" with an empty last element; drop it so comparisons see components only.
  if (!out.empty() && out.filename().empty() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::string_view trim_matching_char(std::string_view text, char32_t c) {
  std::string encoded;
  utf8::append(encoded, c);
  while (!encoded.empty() && text.starts_with(encoded)) text.remove_prefix(encoded.size());
  while (!encoded.empty() && text.ends_with(encoded)) text.remove_suffix(encoded.size());
  return text;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(is_forbidden_char(c) ? '_' : static_cast<char>(c));
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && is_space(static_cast<unsigned char>(out[begin]))) ++begin;
  while (end > begin && is_space(static_cast<unsigned char>(out[end - 1]))) --end;
  // Windows drops trailing dots; a leading dot is part of a Linux name (".mcassetsroot", ".gitkeep").
  out = out.substr(begin, end - begin);
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.empty()) return "_";
  if (is_reserved_device_name(out)) out.insert(out.begin(), '_');
  return out;
}

bool lexically_within(const std::filesystem::path& base, const std::filesystem::path& path) {
  const auto b = lexically_normalised(base);
  const auto p = lexically_normalised(path);
  auto bi = b.begin();
  auto pi = p.begin();
  for (; bi != b.end(); ++bi, ++pi) {
    if (pi == p.end() || *bi != *pi) return false;
  }
  return true;
}

GuardedBase::GuardedBase(std::filesystem::path base) : base_(std::move(base)) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(base_, ec);
  if (!ec) resolved_ = std::move(resolved);
}

std::optional<std::filesystem::path> GuardedBase::join(std::string_view name) const {
  if (!resolved_) return std::nullopt;
  std::filesystem::path joined = base_;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = name.size();
    const std::string_view part = name.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    joined /= sanitize_file_name(part);
  }
  if (!lexically_within(base_, joined)) return std::nullopt;

  // Below the base only a link can lead elsewhere; each part is looked at in turn without following it (a
  // sanitised part holds no separator, so each one after the base ends at the next '/'). A part that is not
  // there ends the walk: nothing below it exists. A link, or a part that cannot be looked at, is judged as
  // join_within_base always judged: what exists resolved, compared with the resolved base.
  const std::string& text = joined.native();
  std::string probe;
  for (std::size_t end = base_.native().size(); end < text.size();) {
    end = std::min(text.find('/', end + 1), text.size());
    probe.assign(text, 0, end);
    struct stat st {};
    if (::lstat(probe.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) continue;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      break;
    }
    std::error_code ec;
    const auto real_joined = std::filesystem::weakly_canonical(joined, ec);
    if (ec || !lexically_within(*resolved_, real_joined)) return std::nullopt;
    break;
  }
  return joined;
}

std::optional<std::filesystem::path> join_within_base(const std::filesystem::path& base,
                                                      std::string_view name) {
  return GuardedBase(base).join(name);
}

}  // namespace tolvar
