// The one guard for names that come from outside (archive entries, server file names, instance and world
// names): clean a text into one file name, and join a relative name onto a base folder without leaving it.
// Pure functions apart from the link checks of join_within_base and GuardedBase; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// One name usable as a file or folder on Windows and Linux: `"*/:<>?\|` and control characters become `_`,
// white space is trimmed from both ends and then trailing dots (leading dots stay: "." and ".." give `_`),
// a reserved device name (CON, NUL, COM1, ...) gets a leading `_`, and an empty result becomes `_`.
std::string sanitize_file_name(std::string_view text);

// `text` without every leading and trailing `c`, compared as the character's whole UTF-8 sequence; inner
// ones stay.
std::string_view trim_matching_char(std::string_view text, char32_t c);

// `base` joined with `name` split at `/` and `\`: empty and "." parts are dropped, a ".." part refuses the
// whole name, every other part goes through sanitize_file_name. Refused (nullopt) when the result does not
// lie under `base` component by component, or when an existing link on the way leads out of `base`.
// Never throws.
std::optional<std::filesystem::path> join_within_base(const std::filesystem::path& base,
                                                      std::string_view name);

// A base folder resolved once, for joining many names onto it: join(name) answers what
// join_within_base(base, name) answers, looking at each part of the joined name without following it and
// resolving the rest only from a link it meets there, so a loop over many names resolves the base once. A
// base that changes into a link after it was made is not seen. Never throws; safe to share once made.
class GuardedBase {
 public:
  explicit GuardedBase(std::filesystem::path base);
  const std::filesystem::path& path() const { return base_; }
  std::optional<std::filesystem::path> join(std::string_view name) const;

 private:
  std::filesystem::path base_;
  std::optional<std::filesystem::path> resolved_;  // nothing when the base does not resolve: all refused
};

// `p` in the form lexically_within compares: lexically normal, without a trailing separator.
std::filesystem::path lexically_normalised(const std::filesystem::path& p);

// True when `path` lies under `base` (or is `base`) comparing normalised components; no file is touched.
bool lexically_within(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace tolvar
