// The asset index reader on arbitrary text: JsonError, or objects under distinct names whose places in a
// named-assets folder stay inside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "extract_check.hpp"
#include "services/minecraft/asset_index.hpp"
#include "util/json.hpp"
#include "util/path_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolvar::minecraft::AssetIndex index;
  try {
    index = tolvar::minecraft::parse_asset_index(text);
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
    return 0;
  }
  // Never created: the join meets no link on the way.
  static const std::filesystem::path folder = "/nonexistent-tolvar-fuzz/assets/virtual/legacy";
  std::unordered_set<std::string_view> names;
  for (const auto& [name, object] : index.objects) {
    if (!names.insert(name).second) __builtin_trap();
    const auto target = tolvar::join_within_base(folder, name);
    if (target && !fuzz::within(folder, *target)) __builtin_trap();
  }
  return 0;
}
