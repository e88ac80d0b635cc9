// The one way a skin enters a profile's library: the 24-byte PNG header check, the new record and its file.
// Blocking; safe from any thread (the manifest change runs under the profile's lock).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/skins/skin_manifest.hpp"

namespace tolvar::skins {

// Throws CommandError unless `bytes` start with a PNG signature and an IHDR of 64×64 or 64×32.
void check_skin_png(std::string_view bytes);
// "slim" for exactly "slim", else "classic".
std::string stored_variant(std::string_view requested);
// The name as given when it holds something besides Unicode white space, else none.
std::optional<std::string> kept_name(const std::optional<std::string>& name);

// Checks the image, writes it as <new id>.png in the profile's folder and appends its record to the
// manifest. Throws CommandError; nothing is written when the image is refused.
SavedSkin store_new_saved_skin(const std::filesystem::path& data_dir, std::string_view profile_id,
                               std::string bytes, std::string_view variant,
                               const std::optional<std::string>& name);

// Compact JSON of a record: id, name, variant, added_at, favorite, mineskin.
std::string serialize_saved_skin(const SavedSkin& skin);

}  // namespace tolvar::skins
