// Instance icons: a picture recognised by its leading bytes, stored in the record as a data address.
// Called by the icon commands on pool threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/instance_store.hpp"

namespace tolvar::instance {

inline constexpr std::size_t kMaxIconBytes = 2'097'152;

// "image/png", "image/jpeg", "image/gif" or "image/webp" by signature; nothing for anything else.
std::optional<std::string_view> icon_media_type(std::string_view bytes);
// "data:<type>;base64,<data>".
std::string icon_data_address(std::string_view media_type, std::string_view bytes);

MinecraftInstance set_instance_icon(InstanceStore& store, std::string_view id,
                                    const std::filesystem::path& file);
MinecraftInstance set_instance_icon_bytes(InstanceStore& store, std::string_view id,
                                          const std::vector<std::uint8_t>& bytes);

}  // namespace tolvar::instance
