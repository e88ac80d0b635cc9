// The manifest's entry in the response cache folder: {"cached_at": <unix seconds>, "data": <value>} in a file
// named by the SHA-1 of the key. Reads never fail (nothing instead); writes never fail (ignored).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/json.hpp"

namespace tolvar::minecraft {

std::optional<Json> read_cache_data(const std::filesystem::path& dir, std::string_view key,
                                    std::uint64_t max_age);
void write_cache_data(const std::filesystem::path& dir, std::string_view key, const Json& data);

}  // namespace tolvar::minecraft
