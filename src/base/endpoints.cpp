/*
 * Lays the service addresses of a JSON file over the compiled-in defaults. from_file checks each
 * value, then stores it through set, which strips trailing slashes and finds the field by its key
 * in the table of for_key. The values gather in a local Endpoints, so one bad entry throws and no
 * half-filled set reaches the caller.
 */
#include "base/endpoints.hpp"

#include <utility>

#include "util/http_client.hpp"
#include "util/json.hpp"

namespace tolvar {
namespace {

// "host:port" with a port of 1 to 65535.
bool server_address_allowed(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return false;
  unsigned long port = 0;
  for (char c : address.substr(colon + 1)) {
    // The limit is tested before the next digit is added, so port never passes 655359 and a long
    // run of digits cannot overflow: in 99999999 the sixth digit meets 99999 and fails.
    if (c < '0' || c > '9' || port > 65535) return false;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  return port >= 1 && port <= 65535;
}

template <typename F>
bool for_key(Endpoints& e, std::string_view key, F&& f) {
  // A field can be set only through its row here; without one, its name would count as unknown.
  std::pair<const char*, std::string*> table[] = {
      {"mojang_meta", &e.mojang_meta},
      {"mojang_resources", &e.mojang_resources},
      {"minecraft_services", &e.minecraft_services},
      {"session_server", &e.session_server},
      {"mojang_api", &e.mojang_api},
      {"microsoft_login", &e.microsoft_login},
      {"xbox_user_auth", &e.xbox_user_auth},
      {"xbox_xsts", &e.xbox_xsts},
      {"modrinth", &e.modrinth},
      {"modrinth_cdn", &e.modrinth_cdn},
      {"curseforge", &e.curseforge},
      {"fabric_meta", &e.fabric_meta},
      {"quilt_meta", &e.quilt_meta},
      {"forge_files", &e.forge_files},
      {"forge_maven", &e.forge_maven},
      {"neoforge_maven", &e.neoforge_maven},
      {"forgewrapper", &e.forgewrapper},
      {"adoptium", &e.adoptium},
      {"mineskin", &e.mineskin},
      {"player_heads", &e.player_heads},
      {"paste", &e.paste},
      {"connectivity_check", &e.connectivity_check},
      {"update_feed", &e.update_feed},
      {"launcher_site", &e.launcher_site},
      {"discord_cdn", &e.discord_cdn},
      {"featured_server", &e.featured_server},
  };
  for (auto& [name, field] : table) {
    if (key == name) {
      f(*field);
      return true;
    }
  }
  return false;
}

}  // namespace

bool Endpoints::set(std::string_view key, std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  return for_key(*this, key, [&](std::string& field) { field = std::move(value); });
}

Endpoints Endpoints::from_file(const std::filesystem::path& path) {
  const Json doc = json::parse_file_strict(path);
  json::expect_object(doc);
  Endpoints endpoints;
  for (const auto& [key, value] : doc.items()) {
    const std::string& address = json::as_string(value);
    if (key == "featured_server") {
      if (!server_address_allowed(address)) throw JsonError("endpoint `featured_server` must be host:port");
    } else if (!url_allowed(address)) {
      throw JsonError("endpoint `" + key + "` must be https or loopback http");
    }
    // Unknown keys are noticed after the address check, so one with a bad address is reported for
    // the address.
    if (!endpoints.set(key, address)) throw JsonError("unknown endpoint `" + key + "`");
  }
  return endpoints;
}

}  // namespace tolvar
