// The profile and skin answers on arbitrary text, the reader picked by the first byte: a session-server
// profile (its textures property), the account's skins and capes, a MineSkin reply under a status taken
// from the next two bytes. Each answers a value or its error (CommandError, or HttpError for the account
// profile), and the failure statuses map to a CommandError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "services/skins/account_skins.hpp"
#include "services/skins/mineskin.hpp"
#include "services/skins/profile_lookup.hpp"
#include "util/command_error.hpp"
#include "util/http_client.hpp"

namespace skins = tolvar::skins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input;
  if (!fuzz::split(data, size, input)) return 0;
  std::string_view body = input.rest;
  try {
    switch (input.selector % 3) {
      case 0: {
        const skins::CurrentSkin skin = skins::read_profile_skin(body);
        if (skin.variant != "slim" && skin.variant != "classic") __builtin_trap();
        (void)tolvar::json::dump_compact(skins::current_skin_json(skin));
        break;
      }
      case 1: {
        const skins::ProfileCapesResponse profile = skins::parse_profile_skins(body);
        for (const auto& skin : profile.skins) (void)tolvar::json::dump_compact(tolvar::Json(skin.url));
        break;
      }
      default: {
        if (body.size() < 2) return 0;
        const auto status = static_cast<std::uint16_t>(static_cast<unsigned char>(body[0]) << 8 |
                                                       static_cast<unsigned char>(body[1]));
        body.remove_prefix(2);
        const tolvar::CommandError mapped = skins::map_skin_api_status(status, body, "load your capes");
        (void)tolvar::json::dump_compact(tolvar::Json(mapped.technical));
        const skins::MineSkinRef ref = skins::read_mineskin_response(status, body, "slim", 7);
        if (status < 200 || status > 299 || ref.uploaded_at != 7) __builtin_trap();
        break;
      }
    }
  } catch (const tolvar::CommandError& e) {
    (void)tolvar::json::dump_compact(tolvar::Json(e.technical));
  } catch (const tolvar::HttpError&) {
  }
  return 0;
}
