// Public profile skins: the skin any profile wears (session server) and the import of another player's skin
// into a library by user name (user-name lookup, then the texture). Blocking; one new client per request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/endpoints.hpp"
#include "services/skins/skin_manifest.hpp"
#include "util/json.hpp"

namespace tolvar::skins {

struct CurrentSkin {
  std::optional<std::string> url;  // none: no custom skin
  std::string variant;             // "slim" or "classic"
};

// {url, variant}
Json current_skin_json(const CurrentSkin& skin);

// A session-server profile reply: its first "textures" property decoded (base64, then JSON). Throws
// CommandError.
CurrentSkin read_profile_skin(std::string_view body);
// GET <session server>/session/minecraft/profile/<id>. Throws CommandError.
CurrentSkin fetch_profile_skin(const Endpoints& endpoints, std::string_view profile_id);

// Looks `username` up, fetches that player's skin texture and stores it in `profile_id`'s library under the
// user name. Throws CommandError; nothing is written before the texture has arrived.
SavedSkin import_skin_by_username(const Endpoints& endpoints, const std::filesystem::path& data_dir,
                                  const std::string& profile_id, const std::string& username);

}  // namespace tolvar::skins
