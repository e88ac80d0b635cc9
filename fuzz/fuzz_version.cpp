// The version-file reader and the inheritance merge on arbitrary pairs of files (child, then parent,
// separated by a NUL byte): each file either reads or throws JsonError, and any two that read merge.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/version_detail.hpp"
#include "util/json.hpp"

namespace {

bool read(std::string_view text, tolvar::minecraft::VersionDetail& out) {
  try {
    out = tolvar::minecraft::deserialize_version_detail(text);
    return true;
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  tolvar::minecraft::VersionDetail child;
  if (!read(input.substr(0, split), child) || split == std::string_view::npos) return 0;
  tolvar::minecraft::VersionDetail parent;
  if (!read(input.substr(split + 1), parent)) return 0;
  const std::size_t libraries = child.libraries.size() + parent.libraries.size();
  const auto merged = tolvar::minecraft::merge_parent_version(std::move(parent), std::move(child));
  if (merged.inherits_from || merged.libraries.size() != libraries) __builtin_trap();
  return 0;
}
