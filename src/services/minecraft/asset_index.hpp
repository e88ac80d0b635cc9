// The asset index file: every asset by name with the SHA-1 and size of its content. Parsed straight from the
// text (no document tree) because indexes list thousands of objects and are read on every installation.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar::minecraft {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

struct AssetIndex {
  // In file order; a name given twice keeps its first place and its later entry.
  std::vector<std::pair<std::string, AssetObject>> objects;
  // Older games find assets by name: below a virtual folder, or below the game folder's "resources".
  bool is_virtual = false;
  bool map_to_resources = false;
};

// Strict reader: "objects" required, "virtual" and "map_to_resources" read when true, other keys ignored, a
// repeated key of a record is an error, trailing text is an error. Throws JsonError.
AssetIndex parse_asset_index(std::string_view text);

}  // namespace tolvar::minecraft
