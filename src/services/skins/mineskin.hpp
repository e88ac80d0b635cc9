// Uploading a saved skin of an offline profile to MineSkin, so offline play can show it, and keeping the
// answer as the skin's MineSkinRef. Blocking; one new client per upload; the API key is sent only as the
// bearer value and never appears in a message, log or file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/skins/skin_manifest.hpp"
#include "services/skins/skins_context.hpp"

namespace tolvar::skins {

// The key in use: the environment variable TOLVAR_MINESKIN_API_KEY when set and not blank, else the one
// built in (CMake option of the same name; empty by default).
std::string configured_mineskin_api_key();

// MineSkin's reply as a MineSkinRef, or its CommandError. No input or output.
MineSkinRef read_mineskin_response(std::uint16_t status, std::string_view body, std::string_view sent_variant,
                                   std::uint64_t uploaded_at);

// Answers the skin's stored MineSkinRef unless `force`, else uploads its PNG and stores the new reference.
// Throws CommandError.
MineSkinRef sync_skin_to_mineskin(SkinsContext& ctx, const std::string& profile_id,
                                  const std::string& skin_id, bool force);

}  // namespace tolvar::skins
